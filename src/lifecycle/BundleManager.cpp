#include "BundleManager.h"

#include "Bundle.h"
#include "LibraryLoadCache.h"
#include "StartLog.h"
#include "VersionPattern.h"
#include "VersionSelector.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <atomic>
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

void BundleManager::loadBundles()
{
    const QStringList paths = manifestPaths;
    QVector<Bundle *> read(paths.size(), nullptr);
    readManifests(paths, read);
    bundles.reserve(bundles.size() + paths.size());
    for (Bundle *bundle : qAsConst(read)) {
        if (bundle->getState() != Invalid)
            bundles.append(bundle);
        else
            delete bundle;
    }
}

// ---------------------------------------------------------------------------------------------
// Dependency resolution

namespace {

// The bundles that can satisfy a dependency, found without scanning the whole list. For each
// lower-cased name it keeps the first bundle of that name, which is what the any-version pattern
// picks, and the first bundle of each major number, which is what every other pattern picks:
// "first in list order" survives because only the first of each key is stored.
class CandidateIndex
{
public:
    explicit CandidateIndex(const QList<Bundle *> &candidates)
    {
        // Two flat tables rather than a table per name: a hundred thousand small hashes cost
        // more to build and free than the lookups they serve.
        firstByName.reserve(candidates.size());
        firstByMajor.reserve(candidates.size());
        for (Bundle *candidate : candidates) {
            const QString name = candidate->getName().toLower();
            if (!firstByName.contains(name))
                firstByName.insert(name, candidate);
            const NameAndMajor key(name, majorNumber(candidate->getVersion()));
            if (!firstByMajor.contains(key))
                firstByMajor.insert(key, candidate);
        }
    }

    Bundle *firstMatch(const DependencySpec &dependency) const
    {
        const QString name = dependency.name.toLower();
        if (dependency.version == QLatin1String(anyVersionPattern))
            return firstByName.value(name, nullptr);
        return firstByMajor.value(NameAndMajor(name, majorNumber(dependency.version)), nullptr);
    }

private:
    typedef QPair<QString, qint32> NameAndMajor;
    QHash<QString, Bundle *> firstByName;
    QHash<NameAndMajor, Bundle *> firstByMajor;
};

// Bundle::linkDependencies with the candidate scan replaced by the index; same links, same
// order, same early stop at the first dependency that nothing satisfies.
bool linkThroughIndex(Bundle *bundle, const CandidateIndex &index)
{
    const QVector<DependencySpec> dependencies = bundle->getDependencies();
    for (const DependencySpec &dependency : dependencies) {
        Bundle *found = index.firstMatch(dependency);
        if (!found)
            return false;
        bundle->linkTo(found, dependency.kind);
    }
    return true;
}

} // namespace

void BundleManager::resolveDependencies()
{
    const QList<Bundle *> all = bundles;
    const CandidateIndex index(all);

    QList<Bundle *> failed;
    QSet<Bundle *> inFailed;
    for (Bundle *bundle : all) {
        if (linkThroughIndex(bundle, index)) {
            bundle->setState(Resolved);
        } else {
            bundle->setState(Unresolved);
            if (!inFailed.contains(bundle)) {
                inFailed.insert(bundle);
                failed.append(bundle);
            }
        }
    }

    // The bundles whose dependsOn holds F are exactly F's usedBy entries, since links are made in
    // pairs. Sorting each batch by list position keeps the failed list in the order a scan of
    // the whole list would give; the set keeps cycles (and self-links) from re-queueing anyone.
    QHash<Bundle *, int> position;
    if (!failed.isEmpty()) {
        position.reserve(all.size());
        for (int i = 0; i < all.size(); ++i)
            position.insert(all.at(i), i);
    }
    QVector<QPair<int, Bundle *>> batch;
    for (int next = 0; next < failed.size(); ++next) {
        const QList<Bundle *> users = failed.at(next)->getUsedBy();
        batch.clear();
        for (Bundle *user : users) {
            const auto it = position.constFind(user);
            if (it == position.constEnd())
                continue;
            user->setState(Unresolved);
            if (!inFailed.contains(user)) {
                inFailed.insert(user);
                batch.append(qMakePair(it.value(), user));
            }
        }
        std::sort(batch.begin(), batch.end());
        for (const auto &entry : qAsConst(batch))
            failed.append(entry.second);
    }

    for (Bundle *bundle : all) {
        if (bundle->getState() == Resolved)
            resolvedBundles.append(bundle);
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
}
