#include "BundleManager.h"

#include "Bundle.h"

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
    recordPath = path;
    manifestPaths.append(paths);
    hostActivators.append(activators);
    loadBundles();
    resolveDependencies();
    selectVersions();
    orderStartList();
    activateBundles();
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

void BundleManager::resolveDependencies()
{
}

// ---------------------------------------------------------------------------------------------
// Version selection

void BundleManager::selectVersions()
{
}

// ---------------------------------------------------------------------------------------------
// Start ordering

void BundleManager::orderStartList()
{
}

bool BundleManager::requiredLinksAcyclic() const
{
    return true;
}

void BundleManager::emitReadyLevels(QMap<Bundle *, qint32> &pendingCounts,
                                    QList<Bundle *> &result) const
{
    Q_UNUSED(pendingCounts);
    Q_UNUSED(result);
}

// ---------------------------------------------------------------------------------------------
// Library loading and activation

void BundleManager::activateBundles()
{
    // Each pass iterates a copy taken when it begins. Null host activators are kept in the list
    // but never called.
    const QList<Bundle *> loadPass = startList;
    for (Bundle *bundle : loadPass)
        bundle->loadLibraries(registry, sharedMap);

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
