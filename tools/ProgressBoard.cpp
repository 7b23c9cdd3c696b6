/*
 * Keeps a file-backed record of a running start that another process can read however the first
 * one ended. The file holds a fixed header, then one state byte per manifest, then a log of
 * entries. create() sizes and maps the file and must succeed before the other writers have an
 * effect; the observer calls then store into the mapping, and append() has it grown when the log
 * is full. finish() adds the closing entry and sets its flag, and markReported() comes after it.
 * read() takes the file as plain bytes, checks the header and the sizes, and rebuilds the facts.
 */
#include "ProgressBoard.h"

#include "ServiceRegistration.h"
#include "StartRun.h"

#include <QDataStream>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <functional>

namespace {

const char marker[8] = { 'k', 'v', 'x', 'b', 'o', 'a', 'r', 'd' };
constexpr quint32 layout = 3;
// A settled bundle's byte holds its state in the low seven bits and the activator flag in the top
// one: state 5 with an activator is 0x85, without one 0x05. A state must stay below 0x7f, as 0x7f
// with the flag would read as unsettled.
constexpr uchar unsettled = 0xff;
constexpr uchar hasActivator = 0x80;
// Room for the log at first; it doubles when it runs out.
constexpr qint64 firstLogRoom = 64 * 1024;

// The board's start. Every field is written by the start's process only, as plain stores.
struct Header
{
    char marker[8];
    quint32 layout;
    quint32 manifests;
    quint32 finished;
    quint32 reported;
    quint32 inCall;
    quint32 call;
    qint32 position;
    qint32 hostActivator;
    qint32 library;
    quint64 logSize; // the bytes of whole entries in the log
};

// The log's entries, each its kind, its length and its fields.
enum Entry : quint8 { NotLoaded = 1, Threw, Registration, Finished };

// The stores before a call into bundle code must be made before it: a crash in that code is
// what the board is for.
void keepOrder()
{
    // The fence binds the compiler alone and costs no instruction. That is enough here: the stores
    // go to a shared file mapping, whose pages the system keeps when the process dies.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The fields and their order must match the reading operator below, since the stream carries no
// names or tags.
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

QByteArray entryOf(Entry kind, const std::function<void(QDataStream &)> &fields)
{
    // Five bytes are held back for the kind and the length, which is known only once the fields
    // are streamed behind them. The length is copied in the machine's own byte order, unlike the
    // stream's fields, and does not count these five bytes.
    QByteArray entry(5, '\0');
    {
        QDataStream out(&entry, QIODevice::WriteOnly | QIODevice::Append);
        fields(out);
    }
    entry[0] = char(kind);
    const quint32 length = quint32(entry.size() - 5);
    std::memcpy(entry.data() + 1, &length, sizeof(length));
    return entry;
}

} // namespace

ProgressBoard::~ProgressBoard()
{
    if (map)
        file.unmap(map);
}

bool ProgressBoard::create(const QString &path, int count)
{
    // kvx made the file, empty, in a folder of its own: anything else at the path is not used.
    const QFileInfo made(path);
    if (!made.isFile() || made.isSymLink() || made.size() != 0)
        return false;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    manifests = qMax(count, 0);
    if (!grow(qint64(sizeof(Header)) + manifests + firstLogRoom))
        return false;
    Header header {};
    std::memcpy(header.marker, marker, sizeof(marker));
    header.layout = layout;
    header.manifests = quint32(manifests);
    header.position = -1;
    header.hostActivator = -1;
    std::memcpy(map, &header, sizeof(header));
    // No bundle is settled yet. The log needs no clearing, since a logSize of 0 says that nothing
    // is in it.
    std::memset(map + sizeof(Header), unsettled, size_t(manifests));
    keepOrder();
    return true;
}

bool ProgressBoard::grow(qint64 size)
{
    // The old mapping goes before the resize, and pointers into it with it. While map is null,
    // append() and the observer calls store nothing, so after a failed resize or map later entries
    // are dropped.
    if (map && !file.unmap(map))
        return false;
    map = nullptr;
    if (!file.resize(size))
        return false;
    map = file.map(0, size);
    mapped = map ? size : 0;
    return map != nullptr;
}

void ProgressBoard::append(const QByteArray &entry)
{
    if (!map)
        return;
    Header *header = reinterpret_cast<Header *>(map);
    const qint64 at = qint64(sizeof(Header)) + manifests + qint64(header->logSize);
    // The mapping at least doubles, so that many small entries cost few remappings; an entry too
    // big even for that gets exactly the size it needs.
    if (at + entry.size() > mapped && !grow(qMax(2 * mapped, at + entry.size())))
        return;
    // grow() may have mapped the file at another address, so the header is looked up again. The
    // bytes go in before logSize counts them; the other order could count an entry that is half
    // written.
    header = reinterpret_cast<Header *>(map);
    std::memcpy(map + at, entry.constData(), size_t(entry.size()));
    keepOrder();
    header->logSize += quint64(entry.size());
    keepOrder();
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
    // Only the flag is cleared: the site stays in the header, so a reader still learns which call
    // was the last.
    reinterpret_cast<Header *>(map)->inCall = 0;
    keepOrder();
}

void ProgressBoard::notLoaded(const CallSite &site, const QString &error)
{
    append(entryOf(NotLoaded, [&](QDataStream &out) { out << site << error; }));
}

void ProgressBoard::threw(const CallFailure &failure)
{
    append(entryOf(
        Threw, [&](QDataStream &out) { out << failure.site << failure.standard << failure.what; }));
}

void ProgressBoard::registration(const QString &name, RegistryEvent event, const CallSite *site)
{
    // One per service a bundle registers: made without a stream, as its reader reads it.
    const qint32 position = site ? site->position : -1;
    const qint32 hostActivator = site ? site->hostActivator : -1;
    const quint32 units = quint32(name.size());
    // Five bytes of kind and length, one for the event, three numbers of four, then the UTF-16
    // units: a name of 3 units makes 5 + 13 + 6 = 24 bytes with a length of 19. readRegistration()
    // relies on these offsets.
    QByteArray entry(int(5 + 1 + 4 + 4 + 4 + units * 2), Qt::Uninitialized);
    char *at = entry.data();
    const quint32 length = quint32(entry.size() - 5);
    *at++ = char(Registration);
    std::memcpy(at, &length, 4);
    at += 4;
    *at++ = char(event);
    std::memcpy(at, &position, 4);
    std::memcpy(at + 4, &hostActivator, 4);
    std::memcpy(at + 8, &units, 4);
    std::memcpy(at + 12, name.constData(), units * 2);
    append(entry);
}

void ProgressBoard::settled(qint32 position, BundleState state, bool activator)
{
    if (!map || position < 0 || position >= manifests)
        return;
    reinterpret_cast<Header *>(map)->inCall = 0;
    map[sizeof(Header) + size_t(position)] = uchar(state) | (activator ? hasActivator : 0);
    keepOrder();
}

bool ProgressBoard::finish(const StartRun &run, const ServiceRegistration &registry)
{
    if (!map)
        return false;
    QVector<qint32> order;
    for (const Bundle *bundle : run.startList)
        order.append(bundle->getPosition());
    append(entryOf(Finished, [&](QDataStream &out) {
        out << order << quint8(run.recordOutcome) << registry.getServiceNames();
    }));
    Header *header = reinterpret_cast<Header *>(map);
    header->inCall = 0;
    keepOrder();
    // Set after the Finished entry is in the log, with a fence between, so that the flag does not
    // get ahead of the entry it vouches for.
    header->finished = 1;
    keepOrder();
    return true;
}

void ProgressBoard::markReported()
{
    if (!map)
        return;
    reinterpret_cast<Header *>(map)->reported = 1;
    keepOrder();
}

namespace {

// A registration, from its plain fields: event, position, host activator, the name's length in
// UTF-16 units and the units. False when the fields are cut short.
bool readRegistration(const char *fields, quint32 length, ServiceFact &fact)
{
    quint32 units = 0;
    if (length < 13)
        return false;
    fact.event = RegistryEvent(quint8(fields[0]));
    std::memcpy(&fact.position, fields + 1, 4);
    std::memcpy(&fact.hostActivator, fields + 5, 4);
    std::memcpy(&units, fields + 9, 4);
    // Widened before doubling: 0x80000000 units would wrap to 0 in 32 bits and pass the test.
    if (quint64(units) * 2 + 13 > length)
        return false;
    fact.name = QString(reinterpret_cast<const QChar *>(fields + 13), int(units));
    return true;
}

// The entries of the log, which starts at logAt and is logSize bytes long, into the reading; an
// entry cut short ends it. True when the log holds a whole Finished entry.
bool readLog(const QByteArray &bytes, qint64 logAt, qint64 logSize, ProgressBoard::Reading &reading)
{
    bool finishedEntry = false;
    for (qint64 at = logAt; at + 5 <= logAt + logSize;) {
        const Entry kind = Entry(quint8(bytes.at(int(at))));
        quint32 length = 0;
        std::memcpy(&length, bytes.constData() + at + 1, sizeof(length));
        if (at + 5 + qint64(length) > logAt + logSize)
            break;
        const QByteArray fieldBytes
            = kind == Registration ? QByteArray() : bytes.mid(int(at + 5), int(length));
        QDataStream in(fieldBytes);
        // Moved past the entry before its kind is looked at, so a kind without a case is skipped
        // too. A registration's fields then start at at - length: an entry at 100 of length 19
        // moves at to 124, and 124 - 19 = 105 is just past its five leading bytes.
        at += 5 + qint64(length);
        switch (kind) {
        case NotLoaded: {
            CallSite site;
            LoadFailure failure {};
            in >> site >> failure.error;
            failure.position = site.position;
            failure.library = site.library;
            reading.activation.loadFailures.append(failure);
            break;
        }
        case Threw: {
            CallFailure failure;
            in >> failure.site >> failure.standard >> failure.what;
            reading.activation.callFailures.append(failure);
            break;
        }
        case Registration: {
            ServiceFact fact;
            if (readRegistration(bytes.constData() + at - qint64(length), length, fact))
                reading.activation.services.append(fact);
            break;
        }
        case Finished: {
            quint8 record = 0;
            in >> reading.order >> record >> reading.services;
            reading.record = RecordOutcome(record);
            // Only a stream whose status is still Ok held all three parts, so an entry with too
            // few fields does not count as finished.
            finishedEntry = in.status() == QDataStream::Ok;
            break;
        }
        }
    }
    return finishedEntry;
}

} // namespace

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
    const qint64 logAt = qint64(sizeof(Header)) + qint64(header.manifests);
    // A file shorter than its header claims is refused whole, and the reading goes back with valid
    // still false.
    if (std::memcmp(header.marker, marker, sizeof(marker)) != 0 || header.layout != layout
        || qint64(bytes.size()) < logAt + qint64(header.logSize))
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

    const bool finishedEntry = readLog(bytes, logAt, qint64(header.logSize), reading);
    // The flag and the entry must both be there, and reported counts only on top of them.
    reading.finished = header.finished != 0 && finishedEntry;
    reading.reported = reading.finished && header.reported != 0;
    return reading;
}
