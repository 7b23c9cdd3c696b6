#include "FrameWork.h"

#include "BundleManager.h"
#include "ServiceRegistration.h"

FrameWork::FrameWork()
    : sharedMap(new SharedObjectMap)
    , registry(new ServiceRegistration)
    , manager(new BundleManager(registry, sharedMap))
{
}

FrameWork::~FrameWork()
{
    if (sharedMap) {
        for (ISharedObject *object : qAsConst(*sharedMap))
            delete object;
        sharedMap->clear();
        delete sharedMap;
        sharedMap = nullptr;
    }
    // The manager goes before the registry it points to. It deletes its bundles; their libraries
    // stay loaded and their activators alive.
    delete manager;
    manager = nullptr;
    delete registry;
    registry = nullptr;
}

void FrameWork::addBundleFolders(const QStringList &directories)
{
    bundleFolders.append(directories);
}

void FrameWork::start()
{
    if (started)
        return;
    started = true;
    findManifests();
    const QList<IBundleActivator *> activators = hostActivators;
    manager->start(manifestPaths, recordPath, activators);
}

void FrameWork::addActivator(IBundleActivator *activator)
{
    hostActivators.append(activator);
}

void FrameWork::setRecordPath(const QString &path)
{
    recordPath = path;
}

QStringList FrameWork::getBundleFolders() const
{
    return bundleFolders;
}

QStringList FrameWork::getManifestPaths() const
{
    return manifestPaths;
}

QList<IBundleActivator *> FrameWork::getHostActivators() const
{
    return hostActivators;
}

QString FrameWork::getRecordPath() const
{
    return recordPath;
}

SharedObjectMap *FrameWork::getSharedMap() const
{
    return sharedMap;
}

ServiceRegistration *FrameWork::getRegistry() const
{
    return registry;
}

BundleManager *FrameWork::getManager() const
{
    return manager;
}

// ---------------------------------------------------------------------------------------------
// Manifest discovery

void FrameWork::findManifests()
{
    for (const QString &folder : qAsConst(bundleFolders))
        searchDir(folder);
}

void FrameWork::searchDir(const QString &directory)
{
    manifestPaths.append(StartStage::discover(QStringList { directory }).manifestPaths);
}
