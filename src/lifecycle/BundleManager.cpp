#include "BundleManager.h"

#include "Bundle.h"
#include "StartLog.h"
#include "VersionPattern.h"
#include "VersionSelector.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>

BundleManager::BundleManager(IServiceRegistration *registry, SharedObjectMap *sharedMap)
    : sharedMap(sharedMap)
    , registry(registry)
{
}

BundleManager::~BundleManager()
{
    // Only the records go: libraries stay loaded and activators alive.
    qDeleteAll(bundles);
}

void BundleManager::start(const QStringList &paths, const QString &path,
                          QList<IBundleActivator *> activators)
{
    hostActivators.append(activators);
    prepareStart(paths, path);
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

void BundleManager::prepareStart(const QStringList &paths, const QString &path)
{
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

void BundleManager::setStartList(const QList<Bundle *> &list)
{
    startList = list;
}

void BundleManager::setResolvedBundles(const QList<Bundle *> &list)
{
    resolvedBundles = list;
}

// ---------------------------------------------------------------------------------------------
// Building the bundles

void BundleManager::loadBundles()
{
    const QStringList paths = manifestPaths;
    bundles.reserve(bundles.size() + paths.size());
    for (const QString &path : paths) {
        Bundle *bundle = new Bundle;
        bundle->loadManifest(path);
        if (bundle->getState() != Invalid)
            bundles.append(bundle);
        else
            delete bundle;
    }
}

// ---------------------------------------------------------------------------------------------
// Dependency resolution

namespace {

typedef QVarLengthArray<ushort, 64> FoldedText;

// The characters of the name's lower-case form, as the case-insensitive comparison sees it, and
// their hash. ASCII-only names (nearly all of them) are folded character by character, which gives
// what toLower() gives without building a string; any other name goes through toLower().
quint32 foldName(const QString &name, FoldedText &folded)
{
    const int size = name.size();
    const QChar *chars = name.constData();
    folded.resize(size);
    bool ascii = true;
    for (int i = 0; i < size; ++i) {
        const ushort c = chars[i].unicode();
        ascii = ascii && c < 0x80;
        folded[i] = ushort(c - 'A') < 26 ? ushort(c + ('a' - 'A')) : c;
    }
    if (!ascii) {
        const QString lower = name.toLower();
        folded.resize(lower.size());
        std::copy_n(reinterpret_cast<const ushort *>(lower.constData()), lower.size(),
                    folded.data());
    }
    quint32 hash = 2166136261u;
    for (const ushort c : folded)
        hash = (hash ^ c) * 16777619u;
    return hash ^ (hash >> 15);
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
// At a hundred thousand bundles every lookup is a few cache misses, so the layout is about them:
// one open-addressing table whose slot holds a name's hash, the place of its folded characters
// in one flat buffer, its first bundle and that bundle's major number, which is all most lookups
// read. Only names installed under several major numbers have entries in the second table.
class CandidateIndex
{
public:
    explicit CandidateIndex(const QList<Bundle *> &candidates)
    {
        const int count = candidates.size();
        nameSlots.resize(tableSize(count));
        struct OtherMajor
        {
            int name;
            qint32 major;
            int candidate;
        };
        QVector<OtherMajor> otherMajors;
        FoldedText folded;
        for (int i = 0; i < count; ++i) {
            const Bundle *candidate = candidates.at(i);
            const quint32 hash = foldName(candidate->getName(), folded);
            const qint32 major = majorNumber(candidate->getVersion());
            const int slot = findName(hash, folded);
            NameSlot &entry = nameSlots[slot];
            if (entry.first < 0) {
                entry = NameSlot { hash, folded.size(), characters.size(), i, major };
                characters.resize(characters.size() + folded.size());
                std::copy(folded.cbegin(), folded.cend(), characters.end() - folded.size());
            } else if (major != entry.firstMajor) {
                entry.otherMajors = true;
                otherMajors.append(OtherMajor { slot, major, i });
            }
        }
        majorSlots.resize(tableSize(otherMajors.size()));
        for (const OtherMajor &other : qAsConst(otherMajors)) {
            MajorSlot &entry = majorSlots[findMajor(other.name, other.major)];
            if (entry.candidate < 0)
                entry = MajorSlot { other.name, other.major, other.candidate };
        }
    }

    // The position of the first candidate that satisfies the dependency, or -1.
    int firstMatch(const DependencySpec &dependency) const
    {
        FoldedText folded;
        const NameSlot &entry = nameSlots.at(findName(foldName(dependency.name, folded), folded));
        if (entry.first < 0 || dependency.version == QLatin1String(anyVersionPattern))
            return entry.first;
        const qint32 major = majorNumber(dependency.version);
        if (major == entry.firstMajor)
            return entry.first;
        if (!entry.otherMajors)
            return -1;
        return majorSlots.at(findMajor(int(&entry - nameSlots.constData()), major)).candidate;
    }

private:
    struct NameSlot
    {
        quint32 hash = 0;
        int size = 0;
        int offset = 0;
        int first = -1; // -1: an empty slot
        qint32 firstMajor = 0;
        bool otherMajors = false;
    };
    struct MajorSlot
    {
        int name = -1;
        qint32 major = 0;
        int candidate = -1; // -1: an empty slot
    };

    // The slot that holds the name, or the empty slot where it belongs.
    int findName(quint32 hash, const FoldedText &folded) const
    {
        const int mask = nameSlots.size() - 1;
        for (int slot = int(hash) & mask;; slot = (slot + 1) & mask) {
            const NameSlot &entry = nameSlots.at(slot);
            if (entry.first < 0)
                return slot;
            if (entry.hash == hash && entry.size == folded.size()
                && std::equal(folded.cbegin(), folded.cend(), characters.cbegin() + entry.offset))
                return slot;
        }
    }

    int findMajor(int name, qint32 major) const
    {
        const int mask = majorSlots.size() - 1;
        quint32 hash = quint32(name) * 0x9E3779B1u ^ quint32(major) * 0x85EBCA77u;
        hash ^= hash >> 16;
        for (int slot = int(hash) & mask;; slot = (slot + 1) & mask) {
            const MajorSlot &entry = majorSlots.at(slot);
            if (entry.candidate < 0 || (entry.name == name && entry.major == major))
                return slot;
        }
    }

    QVector<NameSlot> nameSlots;
    QVector<ushort> characters;
    QVector<MajorSlot> majorSlots;
};

// The spread of failure when the bundles already carried links before this resolution (a second
// start): the links are then read back from the usedBy lists, which hold both runs' links.
void spreadThroughUsedBy(const QList<Bundle *> &all, QVector<int> &failed, QVector<char> &isFailed)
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
        }
        std::sort(batch.begin(), batch.end());
        failed += batch;
    }
}

} // namespace

void BundleManager::resolveDependencies()
{
    const QList<Bundle *> all = bundles;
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
    QVector<int> firstUser(count + 1, 0);
    QVector<int> requiredUsers(count, 0);
    QVector<int> failed;
    QVector<char> isFailed(count, 0);
    bool hadLinks = false;
    for (int i = 0; i < count; ++i) {
        Bundle *bundle = all.at(i);
        hadLinks = hadLinks || !bundle->getDependsOn().isEmpty();
        const QVector<DependencySpec> dependencies = bundle->getDependencies();
        bool satisfied = true;
        int required = 0;
        for (const DependencySpec &dependency : dependencies) {
            const int target = index.firstMatch(dependency);
            if (target < 0) {
                satisfied = false;
                break;
            }
            linkTargets.append(target);
            linkKinds.append(dependency.kind);
            ++firstUser[target + 1];
            if (dependency.kind == Required) {
                ++required;
                ++requiredUsers[target];
            }
        }
        firstLink[i + 1] = linkTargets.size();
        bundle->reserveDependencies(firstLink.at(i + 1) - firstLink.at(i), required);
        for (int k = firstLink.at(i); k < firstLink.at(i + 1); ++k)
            bundle->appendDependency(all.at(linkTargets.at(k)), linkKinds.at(k));
        bundle->setState(satisfied ? Resolved : Unresolved);
        if (!satisfied) {
            isFailed[i] = 1;
            failed.append(i);
        }
    }

    // The users of each bundle, in link order, which is list order.
    const int linkCount = linkTargets.size();
    for (int i = 0; i < count; ++i)
        firstUser[i + 1] += firstUser[i];
    QVector<int> users(linkCount);
    QVector<qint32> userKinds(linkCount);
    {
        QVector<int> fill = firstUser;
        for (int i = 0; i < count; ++i) {
            for (int k = firstLink.at(i); k < firstLink.at(i + 1); ++k) {
                const int at = fill[linkTargets.at(k)]++;
                users[at] = i;
                userKinds[at] = linkKinds.at(k);
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        if (firstUser.at(i) == firstUser.at(i + 1))
            continue;
        Bundle *bundle = all.at(i);
        bundle->reserveUsers(firstUser.at(i + 1) - firstUser.at(i), requiredUsers.at(i));
        for (int u = firstUser.at(i); u < firstUser.at(i + 1); ++u)
            bundle->appendUser(all.at(users.at(u)), userKinds.at(u));
    }

    // The bundles whose dependsOn holds F are exactly F's users, since links are made in pairs.
    // Each batch of newly failed users joins in list order, as a scan of the whole list for F
    // would add them; the flags keep cycles (and self-links) from re-queueing anyone.
    if (hadLinks) {
        spreadThroughUsedBy(all, failed, isFailed);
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
            }
        }
    }

    resolvedBundles.reserve(resolvedBundles.size() + count - failed.size());
    for (int i = 0; i < count; ++i) {
        if (!isFailed.at(i))
            resolvedBundles.append(all.at(i));
    }
}

// ---------------------------------------------------------------------------------------------
// Version selection

void BundleManager::selectVersions()
{
    VersionSelector selector(recordPath);
    startList = selector.selectBundles(resolvedBundles);
}

// ---------------------------------------------------------------------------------------------
// Start ordering

namespace {

// Inside a level bundles stand in ascending address order, as a map keyed by the pointer would
// hold them; the order means nothing beyond being stable for one run.
bool precedesByAddress(const Bundle *left, const Bundle *right)
{
    return reinterpret_cast<quintptr>(left) < reinterpret_cast<quintptr>(right);
}

} // namespace

void BundleManager::orderStartList()
{
    if (!requiredLinksAcyclic())
        startList.clear();

    QMap<Bundle *, qint32> pendingCounts;
    for (Bundle *bundle : qAsConst(startList))
        pendingCounts.insert(bundle, bundle->getRequiredBundles().size());

    QList<Bundle *> result;
    emitReadyLevels(pendingCounts, result);
    startList = result;
}

bool BundleManager::requiredLinksAcyclic() const
{
    // Kahn's algorithm over the Required links of every resolved bundle: repeatedly take away the
    // bundles that require nothing left, and with them the links that point to them. A link that
    // never goes leads, along Required links, into a cycle.
    QHash<Bundle *, int> index;
    const auto indexOf = [&index](Bundle *bundle) {
        auto it = index.find(bundle);
        if (it == index.end())
            it = index.insert(bundle, index.size());
        return it.value();
    };

    QVector<QPair<int, int>> links; // (dependent, required)
    QSet<Bundle *> seen;
    for (Bundle *bundle : resolvedBundles) {
        // A bundle listed twice adds the same links twice, which changes nothing in the answer.
        if (seen.contains(bundle))
            continue;
        seen.insert(bundle);
        const QList<Bundle *> required = bundle->getRequiredBundles();
        if (required.isEmpty())
            continue;
        const int dependent = indexOf(bundle);
        for (Bundle *target : required)
            links.append(qMakePair(dependent, indexOf(target)));
    }
    if (links.isEmpty())
        return true;

    const int nodeCount = index.size();
    QVector<int> remaining(nodeCount, 0); // links still going out of each bundle
    QVector<int> firstIncoming(nodeCount + 1, 0);
    for (const auto &link : qAsConst(links)) {
        ++remaining[link.first];
        ++firstIncoming[link.second + 1];
    }
    for (int node = 0; node < nodeCount; ++node)
        firstIncoming[node + 1] += firstIncoming[node];
    QVector<int> incoming(links.size());
    QVector<int> fill = firstIncoming;
    for (const auto &link : qAsConst(links))
        incoming[fill[link.second]++] = link.first;

    QVector<int> ready;
    ready.reserve(nodeCount);
    for (int node = 0; node < nodeCount; ++node) {
        if (remaining[node] == 0)
            ready.append(node);
    }
    int removedLinks = 0;
    for (int next = 0; next < ready.size(); ++next) {
        const int node = ready[next];
        for (int i = firstIncoming[node]; i < firstIncoming[node + 1]; ++i) {
            ++removedLinks;
            if (--remaining[incoming[i]] == 0)
                ready.append(incoming[i]);
        }
    }
    return removedLinks == links.size();
}

void BundleManager::emitReadyLevels(QMap<Bundle *, qint32> &pendingCounts,
                                    QList<Bundle *> &result) const
{
    // The map is walked once for the first level; after that a bundle can only become ready
    // through a bundle of the level before, so each level is gathered from the links of that one.
    QVector<Bundle *> level;
    for (auto it = pendingCounts.cbegin(); it != pendingCounts.cend(); ++it) {
        if (it.value() == 0)
            level.append(it.key());
    }

    // Ends when no bundle is ready. Keys still in the map then require, directly or not, a
    // bundle that is not being started: they are left out of the result.
    while (!level.isEmpty()) {
        QVector<Bundle *> nextLevel;
        for (Bundle *ready : qAsConst(level)) {
            const QList<Bundle *> dependents = ready->getRequiredBy();
            for (Bundle *dependent : dependents) {
                // Bundles outside the map are not being started; their links do not count.
                const auto it = pendingCounts.find(dependent);
                if (it != pendingCounts.end() && --it.value() == 0)
                    nextLevel.append(dependent);
            }
            result.append(ready);
            pendingCounts.remove(ready);
        }
        std::sort(nextLevel.begin(), nextLevel.end(), precedesByAddress);
        level.swap(nextLevel);
    }
}

// ---------------------------------------------------------------------------------------------
// Library loading and activation

void BundleManager::activateBundles()
{
    // Each pass iterates a copy taken when it begins. Null host activators are kept in the list
    // but never called.
    const QList<Bundle *> loadPass = startList;
    // One start's record of the text each library path is loaded by; the next start looks at
    // the files afresh.
    QHash<QString, QString> loadPaths;
    for (Bundle *bundle : loadPass)
        bundle->loadLibraries(registry, sharedMap, &loadPaths);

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
}
