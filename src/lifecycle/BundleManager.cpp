#include "BundleManager.h"

#include "Bundle.h"
#include "CaseFolding.h"
#include "LibraryLoadCache.h"
#include "StartLog.h"
#include "VersionPattern.h"
#include "VersionSelector.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QThread>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

BundleManager::BundleManager(IServiceRegistration *registry, SharedObjectMap *sharedMap)
    : sharedMap(sharedMap)
    , registry(registry)
{
}

BundleManager::~BundleManager()
{
    // Only the records go: libraries stay loaded and activators alive.
    qDeleteAll(bundles);
    qDeleteAll(invalidBundles);
}

void BundleManager::start(const QStringList &paths, const QString &path,
                          QList<IBundleActivator *> activators, const SelectionOptions &options)
{
    hostActivators.append(activators);
    prepareStart(paths, path, options);
    activateBundles();
    if (lcStart().isDebugEnabled()) {
        int active = 0;
        int failed = 0;
        for (const Bundle *bundle : qAsConst(startList)) {
            active += bundle->getState() == Active ? 1 : 0;
            failed += bundle->getState() == LoadFailed ? 1 : 0;
        }
        qCDebug(lcStart).nospace()
            << "activateBundles: " << active << " active, " << failed << " failed to load, "
            << startList.size() - active - failed << " initialized without an activator";
    }
}

void BundleManager::prepareStart(const QStringList &paths, const QString &path,
                                 const SelectionOptions &options)
{
    selectionOptions = options;
    recordPath = path;
    manifestPaths.append(paths);
    qCDebug(lcStart).nospace() << "start: " << manifestPaths.size() << " manifests, "
                               << hostActivators.size() << " host activators, record "
                               << (recordPath.isEmpty() ? QStringLiteral("(none)") : recordPath);
    loadBundles();
    qCDebug(lcStart).nospace() << "loadBundles: " << bundles.size() << " valid, "
                               << manifestPaths.size() - bundles.size() << " invalid";
    resolveDependencies();
    qCDebug(lcStart).nospace() << "resolveDependencies: " << resolvedBundles.size() << " resolved, "
                               << bundles.size() - resolvedBundles.size() << " unresolved";
    selectVersions();
    qCDebug(lcStart).nospace() << "selectVersions: " << startList.size() << " chosen, "
                               << resolvedBundles.size() - startList.size() << " left out";
    const int chosen = startList.size();
    orderStartList();
    qCDebug(lcStart).nospace() << "orderStartList: " << startList.size() << " in start order, "
                               << chosen - startList.size() << " left out";
}

QStringList BundleManager::getManifestPaths() const
{
    return manifestPaths;
}

QList<Bundle *> BundleManager::getBundles() const
{
    return bundles;
}

QList<Bundle *> BundleManager::getResolvedBundles() const
{
    return resolvedBundles;
}

QList<Bundle *> BundleManager::getStartList() const
{
    return startList;
}

QList<Bundle *> BundleManager::getInvalidBundles() const
{
    return invalidBundles;
}

bool BundleManager::hasRequiredCycle() const
{
    return requiredCycle;
}

RecordOutcome BundleManager::getRecordOutcome() const
{
    return recordOutcome;
}

QList<RecordEntry> BundleManager::getRecordEntries() const
{
    return recordEntries;
}

QList<IBundleActivator *> BundleManager::getHostActivators() const
{
    return hostActivators;
}

QString BundleManager::getRecordPath() const
{
    return recordPath;
}

void BundleManager::setManifestPaths(const QStringList &paths)
{
    manifestPaths = paths;
}

void BundleManager::setRecordPath(const QString &path)
{
    recordPath = path;
}

// ---------------------------------------------------------------------------------------------
// Building the bundles

namespace {

// Reading a manifest touches nothing but its own file and its own new bundle, so manifests are
// read on several threads at once; each bundle lands at its path's index, which keeps the
// bundle list in path order whatever the threads' timing. Paths are handed out in runs, so
// neighbouring files (mostly in one folder) go to one thread.
constexpr int manifestsPerClaim = 64;
// Below this many manifests per thread, starting a thread costs more than it saves.
constexpr int manifestsPerThread = 1024;
constexpr int maximumReadingThreads = 16;

void readManifests(const QStringList &paths, QVector<Bundle *> &read)
{
    const int count = paths.size();
    std::atomic<int> next { 0 };
    const auto work = [&paths, &read, &next, count]() {
        for (;;) {
            const int first = next.fetch_add(manifestsPerClaim, std::memory_order_relaxed);
            if (first >= count)
                return;
            const int last = std::min(count, first + manifestsPerClaim);
            for (int i = first; i < last; ++i) {
                Bundle *bundle = new Bundle;
                bundle->loadManifest(paths.at(i));
                read[i] = bundle;
            }
        }
    };

    const int threads = std::min(
        { QThread::idealThreadCount(), count / manifestsPerThread, maximumReadingThreads });
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(std::max(threads - 1, 0)));
    for (int i = 1; i < threads; ++i) {
        // Without another thread the calling thread simply reads more of the manifests.
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace

ReadBundles StartStage::read(const QStringList &paths, int firstPosition)
{
    QVector<Bundle *> read(paths.size(), nullptr);
    readManifests(paths, read);
    ReadBundles result;
    result.valid.reserve(paths.size());
    for (int i = 0; i < read.size(); ++i) {
        Bundle *bundle = read.at(i);
        bundle->setPosition(firstPosition + i);
        if (bundle->getState() != Invalid)
            result.valid.append(bundle);
        else
            result.invalid.append(bundle);
    }
    return result;
}

void BundleManager::loadBundles()
{
    // Every manifest is read again, so the facts start afresh.
    startFacts = StartFacts();
    startFacts.resize(manifestPaths.size());
    ReadBundles read = StartStage::read(manifestPaths, 0);
    bundles.append(read.valid);
    invalidBundles.append(read.invalid);
}

void BundleManager::resolveDependencies()
{
    resolvedBundles.append(StartStage::resolve(bundles, &startFacts));
}

// ---------------------------------------------------------------------------------------------
// Dependency resolution

namespace {

typedef QVarLengthArray<ushort, 64> FoldedText;

quint64 mixLanes(quint64 hash, quint64 word)
{
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9u;
    return hash ^ (hash >> 31);
}

// The characters of the name's lower-case form, as the case-insensitive comparison sees it, and
// their hash. ASCII-only names (nearly all of them) are folded four units at a time, which gives
// what toLower() gives without building a string; any other name goes through toLower().
quint32 foldName(const QString &name, FoldedText &folded)
{
    const int size = name.size();
    const ushort *chars = reinterpret_cast<const ushort *>(name.constData());
    folded.resize(size);
    ushort *out = folded.data();
    quint64 seen = 0;
    quint64 hash = quint64(size) * 0x9E3779B97F4A7C15u;
    int i = 0;
    for (; i + 4 <= size; i += 4) {
        quint64 word;
        std::memcpy(&word, chars + i, sizeof word);
        seen |= word;
        word = CaseFolding::foldAsciiWord(word);
        std::memcpy(out + i, &word, sizeof word);
        hash = mixLanes(hash, word);
    }
    if (i < size) {
        quint64 word = CaseFolding::loadUnits(chars + i, size - i);
        seen |= word;
        word = CaseFolding::foldAsciiWord(word);
        std::memcpy(out + i, &word, size_t(size - i) * sizeof(ushort));
        hash = mixLanes(hash, word);
    }
    if (!(seen & CaseFolding::nonAsciiBits))
        return quint32(hash ^ (hash >> 32));

    const QString lower = name.toLower();
    const int length = lower.size();
    folded.resize(length);
    std::memcpy(folded.data(), lower.constData(), size_t(length) * sizeof(ushort));
    hash = quint64(length) * 0x9E3779B97F4A7C15u;
    for (i = 0; i + 4 <= length; i += 4) {
        quint64 word;
        std::memcpy(&word, folded.constData() + i, sizeof word);
        hash = mixLanes(hash, word);
    }
    if (i < length)
        hash = mixLanes(hash, CaseFolding::loadUnits(folded.constData() + i, length - i));
    return quint32(hash ^ (hash >> 32));
}

// A name folded and hashed ahead of its lookup.
struct NameKey
{
    FoldedText folded;
    quint32 hash = 0;
};

// At a hundred thousand bundles nearly every text, bundle and table slot that resolution reads
// is a cache miss, and work between the reads keeps the processor from overlapping them. So the
// bundles are taken in blocks: a short loop first reads what the block will need (each read
// independent of the others, so that their misses overlap), then the block is worked through
// with its data at hand. The loaded values go to this sink, so that the loads are kept; an
// atomic, since managers on different threads may warm at the same time.
const int blockSize = 32;
std::atomic<quint32> warmSink { 0 };

quint32 warmText(const QString &text)
{
    return text.isEmpty()
        ? 0u
        : text.constData()[0].unicode() + text.constData()[text.size() - 1].unicode();
}

// Smallest power of two that keeps an open-addressing table at most half full.
int tableSize(int entries)
{
    int size = 16;
    while (size < 2 * entries)
        size *= 2;
    return size;
}

// The bundles that can satisfy a dependency, found without scanning the whole list. For each
// lower-cased name it keeps the first bundle of that name, which is what the any-version pattern
// picks, and the first bundle of each major number, which is what every other pattern picks:
// "first in list order" survives because only the first of each key is stored.
//
// The layout is about cache misses: a small open-addressing table of (hash, record) pairs, and
// one flat buffer of records, each holding a name's first bundle, that bundle's major number and
// the name's folded characters, which is all that most lookups read. Only names installed under
// several major numbers have entries in the second table.
class CandidateIndex
{
public:
    explicit CandidateIndex(const QList<Bundle *> &candidates)
    {
        const int count = candidates.size();
        nameSlots.fill(NameSlot(), tableSize(count));
        records.reserve(count * 8);
        struct OtherMajor
        {
            int record;
            qint32 major;
            int candidate;
        };
        QVector<OtherMajor> otherMajors;
        QVector<NameKey> keys(blockSize);
        qint32 majors[blockSize];
        for (int begin = 0; begin < count; begin += blockSize) {
            const int end = qMin(count, begin + blockSize);
            quint32 sum = 0;
            for (int i = end; i < qMin(count, end + blockSize); ++i)
                sum += quint32(candidates.at(i)->getState());
            for (int i = begin; i < end; ++i)
                sum += warmText(candidates.at(i)->nameRef())
                    + warmText(candidates.at(i)->versionRef());
            for (int i = begin; i < end; ++i) {
                NameKey &key = keys[i - begin];
                key.hash = foldName(candidates.at(i)->nameRef(), key.folded);
                majors[i - begin] = majorNumber(candidates.at(i)->versionRef());
            }
            for (int i = begin; i < end; ++i)
                sum += warm(keys.at(i - begin));
            warmSink.store(sum, std::memory_order_relaxed);

            for (int i = begin; i < end; ++i) {
                const NameKey &key = keys.at(i - begin);
                const qint32 major = majors[i - begin];
                NameSlot &slot = nameSlots[findName(key)];
                if (slot.record < 0) {
                    slot = NameSlot { key.hash, appendRecord(i, major, key.folded) };
                } else if (major != qint32(records.at(slot.record + firstMajorField))) {
                    otherMajors.append(OtherMajor { slot.record, major, i });
                }
            }
        }
        majorSlots.fill(MajorSlot(), tableSize(otherMajors.size()));
        for (const OtherMajor &other : qAsConst(otherMajors)) {
            MajorSlot &slot = majorSlots[findMajor(other.record, other.major)];
            if (slot.candidate < 0)
                slot = MajorSlot { other.record, other.major, other.candidate };
        }
    }

    // Reads the slot and the record that a lookup of the key is most likely to read.
    quint32 warm(const NameKey &key) const
    {
        const NameSlot &slot = nameSlots.at(int(key.hash) & (nameSlots.size() - 1));
        return slot.record < 0 ? slot.hash : slot.hash + records.at(slot.record);
    }

    // The position of the first candidate that satisfies the dependency, or -1. The key is the
    // dependency's name, folded.
    int firstMatch(const NameKey &key, const DependencySpec &dependency) const
    {
        const int record = nameSlots.at(findName(key)).record;
        if (record < 0)
            return -1;
        const int first = int(records.at(record + firstField));
        if (dependency.version == QLatin1String(anyVersionPattern))
            return first;
        const qint32 major = majorNumber(dependency.version);
        if (major == qint32(records.at(record + firstMajorField)))
            return first;
        return majorSlots.at(findMajor(record, major)).candidate;
    }

private:
    struct NameSlot
    {
        quint32 hash = 0;
        int record = -1; // -1: an empty slot
    };
    struct MajorSlot
    {
        int record = -1;
        qint32 major = 0;
        int candidate = -1; // -1: an empty slot
    };
    // A record: these three words, then the folded characters, two to a word.
    enum { firstField, firstMajorField, sizeField, headerWords };

    int appendRecord(int first, qint32 major, const FoldedText &folded)
    {
        const int at = records.size();
        records.resize(at + headerWords + (folded.size() + 1) / 2);
        records[at + firstField] = quint32(first);
        records[at + firstMajorField] = quint32(major);
        records[at + sizeField] = quint32(folded.size());
        std::memcpy(records.data() + at + headerWords, folded.constData(),
                    size_t(folded.size()) * sizeof(ushort));
        return at;
    }

    // The slot that holds the name, or the empty slot where it belongs.
    int findName(const NameKey &key) const
    {
        const int mask = nameSlots.size() - 1;
        const int size = key.folded.size();
        for (int slot = int(key.hash) & mask;; slot = (slot + 1) & mask) {
            const NameSlot &entry = nameSlots.at(slot);
            if (entry.record < 0)
                return slot;
            if (entry.hash == key.hash && int(records.at(entry.record + sizeField)) == size
                && std::memcmp(records.constData() + entry.record + headerWords,
                               key.folded.constData(), size_t(size) * sizeof(ushort))
                    == 0)
                return slot;
        }
    }

    int findMajor(int record, qint32 major) const
    {
        const int mask = majorSlots.size() - 1;
        quint32 hash = quint32(record) * 0x9E3779B1u ^ quint32(major) * 0x85EBCA77u;
        hash ^= hash >> 16;
        for (int slot = int(hash) & mask;; slot = (slot + 1) & mask) {
            const MajorSlot &entry = majorSlots.at(slot);
            if (entry.candidate < 0 || (entry.record == record && entry.major == major))
                return slot;
        }
    }

    QVector<NameSlot> nameSlots;
    QVector<quint32> records;
    QVector<MajorSlot> majorSlots;
};

// The spread of failure when the bundles already carried links before this resolution (a second
// start): the links are then read back from the usedBy lists, which hold both runs' links.
void spreadThroughUsedBy(const QList<Bundle *> &all, QVector<int> &failed, QVector<char> &isFailed,
                         StartFacts *facts)
{
    QHash<Bundle *, int> position;
    position.reserve(all.size());
    for (int i = 0; i < all.size(); ++i)
        position.insert(all.at(i), i);
    QVector<int> batch;
    for (int next = 0; next < failed.size(); ++next) {
        const QList<Bundle *> users = all.at(failed.at(next))->getUsedBy();
        batch.clear();
        for (Bundle *user : users) {
            const auto it = position.constFind(user);
            if (it == position.constEnd() || isFailed.at(it.value()))
                continue;
            isFailed[it.value()] = 1;
            user->setState(Unresolved);
            batch.append(it.value());
            if (BundleFacts *fact = facts ? facts->of(user) : nullptr) {
                fact->resolution = ResolutionFact::ThroughUnresolved;
                fact->cause = all.at(failed.at(next))->getPosition();
            }
        }
        std::sort(batch.begin(), batch.end());
        failed += batch;
    }
}

} // namespace

QList<Bundle *> StartStage::resolve(const QList<Bundle *> &all, StartFacts *facts)
{
    const int count = all.size();
    const CandidateIndex index(all);

    // Each bundle's own lists are filled as soon as its dependencies are matched; the lists of
    // the bundles it links to wait until every bundle has been matched and are then filled one
    // bundle after another. Every list is allocated once at its final size, and no bundle is
    // visited at random once per link.
    QVector<int> linkTargets;
    QVector<qint32> linkKinds;
    linkTargets.reserve(count * 3);
    linkKinds.reserve(count * 3);
    QVector<int> firstLink(count + 1, 0);
    QVector<int> failed;
    QVector<char> isFailed(count, 0);
    bool hadLinks = false;
    QVector<const DependencySpec *> wanted;
    QVector<int> firstWanted(blockSize + 1);
    QVector<NameKey> keys;
    QVector<int> matches;
    QVector<Bundle *> targets;
    for (int begin = 0; begin < count; begin += blockSize) {
        const int end = qMin(count, begin + blockSize);
        wanted.clear();
        quint32 sum = 0;
        for (int i = end; i < qMin(count, end + blockSize); ++i)
            sum += quint32(all.at(i)->dependenciesRef().size());
        for (int i = begin; i < end; ++i) {
            firstWanted[i - begin] = wanted.size();
            for (const DependencySpec &dependency : all.at(i)->dependenciesRef())
                wanted.append(&dependency);
        }
        firstWanted[end - begin] = wanted.size();
        const int wantedCount = wanted.size();
        if (keys.size() < wantedCount) {
            keys.resize(wantedCount);
            matches.resize(wantedCount);
            targets.resize(wantedCount);
        }
        for (int w = 0; w < wantedCount; ++w)
            sum += warmText(wanted.at(w)->name) + warmText(wanted.at(w)->version);
        for (int w = 0; w < wantedCount; ++w)
            keys[w].hash = foldName(wanted.at(w)->name, keys[w].folded);
        for (int w = 0; w < wantedCount; ++w)
            sum += index.warm(keys.at(w));
        for (int w = 0; w < wantedCount; ++w)
            matches[w] = index.firstMatch(keys.at(w), *wanted.at(w));
        for (int w = 0; w < wantedCount; ++w)
            targets[w] = matches.at(w) < 0 ? nullptr : all.at(matches.at(w));
        warmSink.store(sum, std::memory_order_relaxed);

        for (int i = begin; i < end; ++i) {
            Bundle *bundle = all.at(i);
            hadLinks = hadLinks || !bundle->getDependsOn().isEmpty();
            bool satisfied = true;
            int required = 0;
            for (int w = firstWanted.at(i - begin); w < firstWanted.at(i - begin + 1); ++w) {
                if (matches.at(w) < 0) {
                    satisfied = false;
                    break;
                }
                linkTargets.append(matches.at(w));
                linkKinds.append(wanted.at(w)->kind);
                required += wanted.at(w)->kind == Required ? 1 : 0;
            }
            firstLink[i + 1] = linkTargets.size();
            bundle->reserveDependencies(firstLink.at(i + 1) - firstLink.at(i), required);
            for (int w = firstWanted.at(i - begin), k = firstLink.at(i); k < firstLink.at(i + 1);
                 ++w, ++k)
                bundle->appendDependency(targets.at(w), linkKinds.at(k));
            bundle->setState(satisfied ? Resolved : Unresolved);
            if (!satisfied) {
                isFailed[i] = 1;
                failed.append(i);
                if (BundleFacts *fact = facts ? facts->of(bundle) : nullptr) {
                    fact->resolution = ResolutionFact::MissingDependency;
                    fact->cause = firstLink.at(i + 1) - firstLink.at(i);
                }
            }
        }
    }

    // The users of each bundle, in link order, which is list order.
    const int linkCount = linkTargets.size();
    QVector<int> firstUser(count + 1, 0);
    for (int k = 0; k < linkCount; ++k)
        ++firstUser[linkTargets.at(k) + 1];
    for (int i = 0; i < count; ++i)
        firstUser[i + 1] += firstUser[i];
    QVector<int> users(linkCount);
    QVector<Bundle *> userBundles(linkCount);
    QVector<qint32> userKinds(linkCount);
    {
        QVector<int> fill = firstUser;
        for (int i = 0; i < count; ++i) {
            for (int k = firstLink.at(i); k < firstLink.at(i + 1); ++k) {
                const int at = fill[linkTargets.at(k)]++;
                users[at] = i;
                userBundles[at] = all.at(i);
                userKinds[at] = linkKinds.at(k);
            }
        }
    }
    for (int begin = 0; begin < count; begin += blockSize) {
        const int end = qMin(count, begin + blockSize);
        quint32 sum = 0;
        for (int i = begin; i < end; ++i)
            sum += firstUser.at(i) == firstUser.at(i + 1) ? 0u : quint32(all.at(i)->getState());
        warmSink.store(sum, std::memory_order_relaxed);
        for (int i = begin; i < end; ++i) {
            if (firstUser.at(i) == firstUser.at(i + 1))
                continue;
            Bundle *bundle = all.at(i);
            const int required
                = int(std::count(userKinds.cbegin() + firstUser.at(i),
                                 userKinds.cbegin() + firstUser.at(i + 1), Required));
            bundle->reserveUsers(firstUser.at(i + 1) - firstUser.at(i), required);
            for (int u = firstUser.at(i); u < firstUser.at(i + 1); ++u)
                bundle->appendUser(userBundles.at(u), userKinds.at(u));
        }
    }

    // The bundles whose dependsOn holds F are exactly F's users, since links are made in pairs.
    // Each batch of newly failed users joins in list order, as a scan of the whole list for F
    // would add them; the flags keep cycles (and self-links) from re-queueing anyone.
    if (hadLinks) {
        spreadThroughUsedBy(all, failed, isFailed, facts);
    } else {
        for (int next = 0; next < failed.size(); ++next) {
            const int bundle = failed.at(next);
            for (int u = firstUser.at(bundle); u < firstUser.at(bundle + 1); ++u) {
                const int user = users.at(u);
                if (isFailed.at(user))
                    continue;
                isFailed[user] = 1;
                all.at(user)->setState(Unresolved);
                failed.append(user);
                if (BundleFacts *fact = facts ? facts->of(all.at(user)) : nullptr) {
                    fact->resolution = ResolutionFact::ThroughUnresolved;
                    fact->cause = all.at(bundle)->getPosition();
                }
            }
        }
    }

    QList<Bundle *> resolved;
    resolved.reserve(count - failed.size());
    for (int i = 0; i < count; ++i) {
        if (!isFailed.at(i))
            resolved.append(all.at(i));
    }
    return resolved;
}

// ---------------------------------------------------------------------------------------------
// Version selection

Selection StartStage::select(const QList<Bundle *> &resolved, const QString &recordPath,
                             const SelectionOptions &options, StartFacts *facts)
{
    VersionSelector selector(recordPath);
    selector.setFacts(facts);
    selector.setWritesRecord(options.writeRecord);
    selector.setKeepsRecordEntries(options.keepRecordEntries);
    Selection result;
    result.chosen = selector.selectBundles(resolved);
    result.record = selector.getRecordOutcome();
    result.recordEntries = selector.takeRecordEntries();
    return result;
}

void BundleManager::selectVersions()
{
    Selection result
        = StartStage::select(resolvedBundles, recordPath, selectionOptions, &startFacts);
    startList = std::move(result.chosen);
    recordOutcome = result.record;
    recordEntries = std::move(result.recordEntries);
}

// ---------------------------------------------------------------------------------------------
// Start ordering

namespace {

// The bundles that ordering looks at, numbered in the order they are first met, and the Required
// links that go out of the resolved and the chosen ones. Each bundle object is read once, in one
// pass over each list; the cycle check and the levels then run on flat arrays of numbers. The
// links into a bundle are those out of the others, so the requiredBy lists are never read: every
// link stands in both lists.
class RequiredGraph
{
public:
    // The cycle check covers the links out of `resolved`; `start`, when given, is the list to
    // order.
    RequiredGraph(const QList<Bundle *> &resolved, const QList<Bundle *> *start)
    {
        // The start list is mostly made of resolved bundles: the table grows if it is not.
        addressSlots.fill(AddressSlot(), tableSize(resolved.size()));
        nodes.reserve(resolved.size());
        resolvedNodes.reserve(resolved.size());
        readList(resolved, InResolved);
        if (start)
            readList(*start, InStart);
        linkIncoming();
    }

    // True when no Required link out of a resolved bundle leads into a cycle. Kahn's algorithm:
    // repeatedly take away the bundles that require nothing left, and with them the links that
    // point to them. A link that never goes leads, along Required links, into a cycle.
    bool acyclic() const
    {
        const int nodeCount = nodes.size();
        QVector<int> remaining(nodeCount, 0);
        int links = 0;
        QVector<int> ready;
        ready.reserve(nodeCount);
        for (int node = 0; node < nodeCount; ++node) {
            if (flags.at(node) & InResolved) {
                remaining[node] = outCount.at(node);
                links += outCount.at(node);
            }
            if (remaining.at(node) == 0)
                ready.append(node);
        }
        int removed = 0;
        for (int next = 0; next < ready.size(); ++next) {
            const int node = ready.at(next);
            for (int i = firstIn.at(node); i < firstIn.at(node + 1); ++i) {
                const int dependent = incoming.at(i);
                if (!(flags.at(dependent) & InResolved))
                    continue;
                ++removed;
                if (--remaining[dependent] == 0)
                    ready.append(dependent);
            }
        }
        return removed == links;
    }

    // The chosen bundles level by level, as emitReadyLevels gives them for a map that holds each
    // chosen bundle with the size of its requiredBundles: first those that require nothing, then
    // those whose required bundles all lie in the levels before, each level in address order.
    // Bundles whose counts can never reach zero are left out.
    // `emitted`, when given, receives a flag per node: in the result.
    QList<Bundle *> startOrder(QVector<char> *emitted = nullptr) const
    {
        const int nodeCount = nodes.size();
        QVector<int> pending(nodeCount, 0);
        QVector<int> order;
        order.reserve(nodeCount);
        for (int node = 0; node < nodeCount; ++node) {
            if (!(flags.at(node) & InStart))
                continue;
            pending[node] = outCount.at(node);
            if (pending.at(node) == 0)
                order.append(node);
        }
        // Each level is gathered at the end of the order while the one before it is walked: a
        // bundle whose count falls to zero during a level waits for the next.
        QList<Bundle *> result;
        result.reserve(order.size());
        QVector<std::pair<quintptr, int>> byAddress;
        int levelBegin = 0;
        while (levelBegin < order.size()) {
            const int levelEnd = order.size();
            sortByAddress(order, levelBegin, levelEnd, byAddress, result);
            for (int next = levelBegin; next < levelEnd; ++next) {
                const int node = order.at(next);
                for (int i = firstIn.at(node); i < firstIn.at(node + 1); ++i) {
                    const int dependent = incoming.at(i);
                    if ((flags.at(dependent) & InStart) && --pending[dependent] == 0)
                        order.append(dependent);
                }
            }
            levelBegin = levelEnd;
        }
        if (emitted) {
            emitted->fill(0, nodeCount);
            for (const int node : qAsConst(order))
                (*emitted)[node] = 1;
        }
        return result;
    }

    // For every bundle of the start list that startOrder left out: the first bundle it requires
    // that is not in the start list, or else the left-out bundle through which it was reached
    // first, walking from those bundles to the bundles that require them, breadth first, from the
    // resolved list's order.
    void recordLeftOut(const QList<Bundle *> &resolved, int ordered, const QVector<char> &emitted,
                       StartFacts &facts) const
    {
        int inStart = 0;
        for (const quint8 flag : flags)
            inStart += (flag & InStart) ? 1 : 0;
        if (ordered >= inStart)
            return;
        QVector<char> traced(nodes.size(), 0);
        QVector<int> queue;
        for (int r = 0; r < resolved.size(); ++r) {
            const int node = resolvedNodes.at(r);
            if (!(flags.at(node) & InStart) || emitted.at(node) || traced.at(node))
                continue;
            for (int i = firstOut.at(node); i < firstOut.at(node) + outCount.at(node); ++i) {
                const int target = linkTargets.at(i);
                if (flags.at(target) & InStart)
                    continue;
                traced[node] = 1;
                queue.append(node);
                if (BundleFacts *fact = facts.atPosition(positionOf(node))) {
                    fact->ordering = OrderingFact::RequiresUnchosen;
                    fact->cause = positionOf(target);
                }
                break;
            }
        }
        for (int next = 0; next < queue.size(); ++next) {
            const int cause = queue.at(next);
            for (int i = firstIn.at(cause); i < firstIn.at(cause + 1); ++i) {
                const int node = incoming.at(i);
                if (!(flags.at(node) & InStart) || emitted.at(node) || traced.at(node))
                    continue;
                traced[node] = 1;
                queue.append(node);
                if (BundleFacts *fact = facts.atPosition(positionOf(node))) {
                    fact->ordering = OrderingFact::RequiresLeftOut;
                    fact->cause = positionOf(cause);
                }
            }
        }
    }

    // Marks the resolved bundles that lie on a cycle of Required links among the resolved
    // bundles, with the number of their strongly connected component. Tarjan's algorithm on an
    // explicit stack, so that a long chain cannot exhaust the call stack.
    void recordCycles(StartFacts &facts) const
    {
        const int nodeCount = nodes.size();
        QVector<int> order(nodeCount, -1);
        QVector<int> low(nodeCount, 0);
        QVector<char> onStack(nodeCount, 0);
        QVector<int> stack;
        struct Frame
        {
            int node;
            int next;
        };
        QVector<Frame> frames;
        int counter = 0;
        int components = 0;
        for (int root = 0; root < nodeCount; ++root) {
            if (!(flags.at(root) & InResolved) || order.at(root) >= 0)
                continue;
            const auto enter = [&](int node) {
                order[node] = low[node] = counter++;
                stack.append(node);
                onStack[node] = 1;
                frames.append({ node, firstOut.at(node) });
            };
            enter(root);
            while (!frames.isEmpty()) {
                Frame &frame = frames.last();
                if (frame.next < firstOut.at(frame.node) + outCount.at(frame.node)) {
                    const int target = linkTargets.at(frame.next++);
                    if (!(flags.at(target) & InResolved))
                        continue;
                    if (order.at(target) < 0)
                        enter(target);
                    else if (onStack.at(target))
                        low[frame.node] = qMin(low.at(frame.node), order.at(target));
                    continue;
                }
                const int node = frame.node;
                frames.removeLast();
                if (!frames.isEmpty())
                    low[frames.last().node] = qMin(low.at(frames.last().node), low.at(node));
                if (low.at(node) != order.at(node))
                    continue;
                const int top = stack.size();
                int bottom = top;
                do {
                    --bottom;
                    onStack[stack.at(bottom)] = 0;
                } while (stack.at(bottom) != node);
                bool selfLink = false;
                for (int i = firstOut.at(node); i < firstOut.at(node) + outCount.at(node); ++i)
                    selfLink = selfLink || linkTargets.at(i) == node;
                if (top - bottom > 1 || selfLink) {
                    for (int k = bottom; k < top; ++k) {
                        if (BundleFacts *fact = facts.atPosition(positionOf(stack.at(k)))) {
                            fact->ordering = OrderingFact::InCycle;
                            fact->cause = components;
                        }
                    }
                }
                ++components;
                stack.resize(bottom);
            }
        }
    }

private:
    enum Flag : quint8 { InResolved = 1, InStart = 2, LinksRead = 4 };

    // Read only for the few bundles that facts are recorded for: another field of every bundle
    // read while the graph is built would cost a cache miss per bundle.
    qint32 positionOf(int node) const { return nodes.at(node)->getPosition(); }

    int find(const Bundle *bundle) const
    {
        const int mask = addressSlots.size() - 1;
        for (int slot = slotOf(bundle);; slot = (slot + 1) & mask) {
            const AddressSlot &entry = addressSlots.at(slot);
            if (entry.node < 0)
                return -1;
            if (entry.bundle == bundle)
                return entry.node;
        }
    }

    int slotOf(const Bundle *bundle) const
    {
        const quint64 hash = quint64(reinterpret_cast<quintptr>(bundle)) * 0x9E3779B97F4A7C15u;
        return int(hash >> 32) & (addressSlots.size() - 1);
    }

    // The bundle's number, given on first sight.
    int nodeOf(Bundle *bundle)
    {
        if (nodes.size() * 2 >= addressSlots.size())
            grow();
        const int mask = addressSlots.size() - 1;
        for (int slot = slotOf(bundle);; slot = (slot + 1) & mask) {
            const AddressSlot &entry = addressSlots.at(slot);
            if (entry.node >= 0 && entry.bundle == bundle)
                return entry.node;
            if (entry.node >= 0)
                continue;
            addressSlots[slot] = AddressSlot { bundle, nodes.size() };
            nodes.append(bundle);
            flags.append(0);
            firstOut.append(0);
            outCount.append(0);
            return nodes.size() - 1;
        }
    }

    void grow()
    {
        addressSlots.fill(AddressSlot(), addressSlots.size() * 2);
        const int mask = addressSlots.size() - 1;
        for (int node = 0; node < nodes.size(); ++node) {
            int slot = slotOf(nodes.at(node));
            while (addressSlots.at(slot).node >= 0)
                slot = (slot + 1) & mask;
            addressSlots[slot] = AddressSlot { nodes.at(node), node };
        }
    }

    // Numbers every bundle of the list and its required bundles, and records each listed
    // bundle's links once. As in resolution, a short loop first reads what a block of bundles
    // needs, so that the cache misses overlap.
    void readList(const QList<Bundle *> &list, quint8 flag)
    {
        const int blockSize = 32;
        for (int begin = 0; begin < list.size(); begin += blockSize) {
            const int end = qMin(list.size(), begin + blockSize);
            quint32 sum = 0;
            for (int i = begin; i < end; ++i)
                sum += quint32(addressSlots.at(slotOf(list.at(i))).node);
            if (flag == InResolved) {
                for (int i = begin; i < end; ++i)
                    sum += quint32(list.at(i)->requiredBundlesRef().size());
                for (int i = begin; i < end; ++i) {
                    for (const Bundle *target : list.at(i)->requiredBundlesRef())
                        sum += quint32(addressSlots.at(slotOf(target)).node);
                }
            }
            warmSink.store(sum, std::memory_order_relaxed);
            for (int i = begin; i < end; ++i) {
                Bundle *bundle = list.at(i);
                const int node = nodeOf(bundle);
                if (flag == InResolved)
                    resolvedNodes.append(node);
                flags[node] |= flag;
                if (flags.at(node) & LinksRead)
                    continue;
                flags[node] |= LinksRead;
                const QList<Bundle *> &required = bundle->requiredBundlesRef();
                firstOut[node] = linkTargets.size();
                outCount[node] = required.size();
                for (Bundle *target : required)
                    linkTargets.append(nodeOf(target));
            }
        }
    }

    void linkIncoming()
    {
        const int nodeCount = nodes.size();
        firstIn.fill(0, nodeCount + 1);
        for (const int target : qAsConst(linkTargets))
            ++firstIn[target + 1];
        for (int node = 0; node < nodeCount; ++node)
            firstIn[node + 1] += firstIn[node];
        incoming.resize(linkTargets.size());
        QVector<int> fill = firstIn;
        for (int node = 0; node < nodeCount; ++node) {
            for (int i = firstOut.at(node); i < firstOut.at(node) + outCount.at(node); ++i)
                incoming[fill[linkTargets.at(i)]++] = node;
        }
    }

    // Puts the level order[begin, end) in address order and appends its bundles to result.
    void sortByAddress(QVector<int> &order, int begin, int end,
                       QVector<std::pair<quintptr, int>> &scratch, QList<Bundle *> &result) const
    {
        if (end - begin == 1) {
            result.append(nodes.at(order.at(begin)));
            return;
        }
        scratch.clear();
        for (int i = begin; i < end; ++i)
            scratch.append({ reinterpret_cast<quintptr>(nodes.at(order.at(i))), order.at(i) });
        std::sort(scratch.begin(), scratch.end());
        for (int i = begin; i < end; ++i) {
            order[i] = scratch.at(i - begin).second;
            result.append(reinterpret_cast<Bundle *>(scratch.at(i - begin).first));
        }
    }

    struct AddressSlot
    {
        const Bundle *bundle = nullptr;
        int node = -1; // -1: an empty slot
    };
    QVector<AddressSlot> addressSlots; // open addressing over the bundle addresses
    QVector<Bundle *> nodes;
    QVector<int> resolvedNodes; // the node of each bundle of the resolved list, in its order
    QVector<quint8> flags;
    QVector<int> firstOut; // links out of each bundle, as positions into linkTargets
    QVector<int> outCount;
    QVector<int> linkTargets; // per link: the required bundle, grouped by dependent
    QVector<int> firstIn; // links into each bundle, as positions into incoming
    QVector<int> incoming; // per link into a bundle: the dependent
};

} // namespace

StartOrder StartStage::order(const QList<Bundle *> &resolved, const QList<Bundle *> &chosen,
                             StartFacts *facts)
{
    const RequiredGraph graph(resolved, &chosen);
    StartOrder result;
    result.cycle = !graph.acyclic();
    if (result.cycle) {
        if (facts)
            graph.recordCycles(*facts);
        return result;
    }
    QVector<char> emitted;
    result.order = graph.startOrder(facts ? &emitted : nullptr);
    if (facts)
        graph.recordLeftOut(resolved, result.order.size(), emitted, *facts);
    return result;
}

void BundleManager::orderStartList()
{
    StartOrder result = StartStage::order(resolvedBundles, startList, &startFacts);
    startList = std::move(result.order);
    requiredCycle = result.cycle;
}

// ---------------------------------------------------------------------------------------------
// Library loading and activation

void BundleManager::activateBundles()
{
    startFacts.addLoadFailures(
        StartStage::activate(startList, hostActivators, registry, sharedMap));
}

QVector<LoadFailure> StartStage::activate(const QList<Bundle *> &startList,
                                          const QList<IBundleActivator *> &hostActivators,
                                          IServiceRegistration *registry,
                                          SharedObjectMap *sharedMap)
{
    // Each pass iterates a copy taken when it begins. Null host activators are kept in the list
    // but never called.
    const QList<Bundle *> loadPass = startList;
    // What this start finds out about the library files; the next start looks at them afresh.
    LibraryLoadCache libraryCache;
    for (Bundle *bundle : loadPass)
        bundle->loadLibraries(registry, sharedMap, &libraryCache);

    const QList<IBundleActivator *> initializePass = hostActivators;
    for (IBundleActivator *activator : initializePass) {
        if (activator)
            activator->initialize(registry, sharedMap);
    }

    const QList<Bundle *> startPass = startList;
    for (Bundle *bundle : startPass)
        bundle->startActivator();

    const QList<IBundleActivator *> hostStartPass = hostActivators;
    for (IBundleActivator *activator : hostStartPass) {
        if (activator)
            activator->start();
    }
    return std::move(libraryCache.failures);
}
