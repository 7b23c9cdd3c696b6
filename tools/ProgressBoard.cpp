#include "ProgressBoard.h"

#include "BundleManager.h"
#include "ServiceRegistration.h"

#include <QDataStream>

#include <atomic>
#include <cstring>

namespace {

const char marker[8] = { 'k', 'v', 'x', 'b', 'o', 'a', 'r', 'd' };
constexpr quint32 layout = 1;
constexpr uchar unsettled = 0xff;
constexpr uchar hasActivator = 0x80;

// The board's start. Every field is written by the start's process only, as plain stores.
struct Header
{
    char marker[8];
    quint32 layout;
    quint32 manifests;
    quint32 finished;
    quint32 inCall;
    quint32 call;
    qint32 position;
    qint32 hostActivator;
    qint32 library;
    quint64 tailSize;
};

// The stores before a call into bundle code must be made before it: a crash in that code is
// what the board is for.
void keepOrder()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

QDataStream &operator<<(QDataStream &out, const CallSite &site)
{
    return out << quint8(site.call) << site.position << site.hostActivator << site.library;
}

QDataStream &operator>>(QDataStream &in, CallSite &site)
{
    quint8 call = 0;
    in >> call >> site.position >> site.hostActivator >> site.library;
    site.call = ForeignCall(call);
    return in;
}

} // namespace

ProgressBoard::~ProgressBoard()
{
    if (map)
        file.unmap(map);
}

bool ProgressBoard::create(const QString &path, int count)
{
    file.setFileName(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    manifests = qMax(count, 0);
    const qint64 size = qint64(sizeof(Header)) + manifests;
    if (!file.resize(size))
        return false;
    map = file.map(0, size);
    if (!map)
        return false;
    Header header {};
    std::memcpy(header.marker, marker, sizeof(marker));
    header.layout = layout;
    header.manifests = quint32(manifests);
    header.position = -1;
    header.hostActivator = -1;
    std::memcpy(map, &header, sizeof(header));
    std::memset(map + sizeof(Header), unsettled, size_t(manifests));
    keepOrder();
    return true;
}

void ProgressBoard::calling(const CallSite &site)
{
    if (!map)
        return;
    Header *header = reinterpret_cast<Header *>(map);
    header->call = quint32(site.call);
    header->position = site.position;
    header->hostActivator = site.hostActivator;
    header->library = site.library;
    header->inCall = 1;
    keepOrder();
}

void ProgressBoard::returned(const CallSite &)
{
    if (!map)
        return;
    reinterpret_cast<Header *>(map)->inCall = 0;
    keepOrder();
}

void ProgressBoard::settled(qint32 position, BundleState state, bool activator)
{
    if (!map || position < 0 || position >= manifests)
        return;
    reinterpret_cast<Header *>(map)->inCall = 0;
    map[sizeof(Header) + size_t(position)] = uchar(state) | (activator ? hasActivator : 0);
    keepOrder();
}

bool ProgressBoard::finish(const BundleManager &manager, const ServiceRegistration &registry)
{
    if (!map)
        return false;
    QByteArray tail;
    {
        QDataStream out(&tail, QIODevice::WriteOnly);
        QVector<qint32> order;
        for (const Bundle *bundle : manager.getStartList())
            order.append(bundle->getPosition());
        out << order << quint8(manager.getRecordOutcome());
        const StartFacts &facts = manager.facts();
        out << qint32(facts.loadFailures().size());
        for (const LoadFailure &failure : facts.loadFailures())
            out << failure.position << failure.library << failure.error;
        out << qint32(facts.callFailures().size());
        for (const CallFailure &failure : facts.callFailures())
            out << failure.site << failure.standard << failure.what;
        out << qint32(facts.services().size());
        for (const ServiceFact &fact : facts.services())
            out << fact.name << quint8(fact.event) << fact.position << fact.hostActivator;
        out << registry.getServiceNames();
    }
    const qint64 at = qint64(sizeof(Header)) + manifests;
    if (!file.seek(at) || file.write(tail) != tail.size() || !file.flush())
        return false;
    Header *header = reinterpret_cast<Header *>(map);
    header->tailSize = quint64(tail.size());
    header->inCall = 0;
    keepOrder();
    header->finished = 1;
    keepOrder();
    return true;
}

ProgressBoard::Reading ProgressBoard::read(const QString &path)
{
    Reading reading;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return reading;
    const QByteArray bytes = file.readAll();
    Header header {};
    if (bytes.size() < int(sizeof(Header)))
        return reading;
    std::memcpy(&header, bytes.constData(), sizeof(header));
    if (std::memcmp(header.marker, marker, sizeof(marker)) != 0 || header.layout != layout
        || qint64(bytes.size()) < qint64(sizeof(Header)) + qint64(header.manifests))
        return reading;
    reading.valid = true;
    reading.manifests = int(header.manifests);
    reading.inCall = header.inCall != 0;
    reading.call.call = ForeignCall(header.call);
    reading.call.position = header.position;
    reading.call.hostActivator = header.hostActivator;
    reading.call.library = header.library;
    reading.states.resize(reading.manifests);
    reading.activators.resize(reading.manifests);
    const uchar *states = reinterpret_cast<const uchar *>(bytes.constData()) + sizeof(Header);
    for (int i = 0; i < reading.manifests; ++i) {
        reading.states[i] = states[i] == unsettled ? -1 : qint32(states[i] & ~hasActivator);
        reading.activators[i] = states[i] != unsettled && (states[i] & hasActivator) ? 1 : 0;
    }
    const qint64 tailAt = qint64(sizeof(Header)) + reading.manifests;
    if (!header.finished || qint64(bytes.size()) < tailAt + qint64(header.tailSize))
        return reading;
    QDataStream in(bytes.mid(int(tailAt), int(header.tailSize)));
    quint8 record = 0;
    in >> reading.order >> record;
    reading.record = RecordOutcome(record);
    qint32 count = 0;
    in >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        LoadFailure failure {};
        in >> failure.position >> failure.library >> failure.error;
        reading.activation.loadFailures.append(failure);
    }
    in >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        CallFailure failure;
        in >> failure.site >> failure.standard >> failure.what;
        reading.activation.callFailures.append(failure);
    }
    in >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        ServiceFact fact;
        quint8 event = 0;
        in >> fact.name >> event >> fact.position >> fact.hostActivator;
        fact.event = ServiceFact::Event(event);
        reading.activation.services.append(fact);
    }
    in >> reading.services;
    reading.finished = in.status() == QDataStream::Ok;
    return reading;
}
