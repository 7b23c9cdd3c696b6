#include "BundleManager.h"

#include "Bundle.h"
#include "StartLog.h"

BundleManager::BundleManager(IServiceRegistration *registry, SharedObjectMap *sharedMap)
    : sharedMap(sharedMap)
    , registry(registry)
{
}

BundleManager::~BundleManager()
{
    // Only the bundle objects go: libraries stay loaded and activators alive.
    qDeleteAll(bundles);
    qDeleteAll(invalidBundles);
}

void BundleManager::start(const QStringList &paths, const QString &path,
                          QList<IBundleActivator *> activators, const StartOptions &options)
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
                                 const StartOptions &options)
{
    startOptions = options;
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

void BundleManager::loadBundles()
{
    // Every manifest is read again, so the facts start afresh.
    startFacts = StartFacts();
    startFacts.resize(manifestPaths.size());
    ReadBundles read = StartStage::read(manifestPaths, 0, startOptions.keepManifestNotes);
    startFacts.addUnreadManifests(read.unread);
    manifestNotes = std::move(read.notes);
    bundles.append(read.valid);
    if (startOptions.keepInvalidBundles)
        invalidBundles.append(read.invalid);
    else
        qDeleteAll(read.invalid);
}

void BundleManager::resolveDependencies()
{
    resolvedBundles.append(StartStage::resolve(bundles, &startFacts));
}

void BundleManager::selectVersions()
{
    Selection result
        = StartStage::select(resolvedBundles, recordPath, startOptions.selection, &startFacts);
    startList = std::move(result.chosen);
    recordOutcome = result.record;
    recordEntries = std::move(result.recordEntries);
}

void BundleManager::orderStartList()
{
    StartOrder result = StartStage::order(resolvedBundles, startList, &startFacts);
    startList = std::move(result.order);
    requiredCycle = result.cycle;
}

void BundleManager::activateBundles()
{
    startFacts.addActivation(StartStage::activate(startList, hostActivators, registry, sharedMap,
                                                  startOptions.observer));
}

void BundleManager::predictLoads()
{
    startFacts.addPredictions(StartStage::predict(startList));
}

void BundleManager::addActivationFacts(const Activation &activation)
{
    startFacts.addActivation(activation);
}
