#ifndef BUNDLEMANAGER_H
#define BUNDLEMANAGER_H

#include "StartRun.h"

// The start sequence as a manager of lists: start() runs the stages in their fixed order and
// keeps what they made in one StartRun, which owns the bundles; each stage method runs one stage
// over the lists the stage before left. The framework itself runs runStart directly; this face
// keeps the manager's own interface for whoever drives the stages one by one. The registry, the
// shared object map and the host's activators belong to others.
class BundleManager
{
public:
    BundleManager(IServiceRegistration *registry, SharedObjectMap *sharedMap);

    BundleManager(const BundleManager &) = delete;
    BundleManager &operator=(const BundleManager &) = delete;

    // The whole start sequence: load, resolve, select, order, activate (runStart). Run once.
    void start(const QStringList &manifestPaths, const QString &recordPath,
               QList<IBundleActivator *> hostActivators);

    // The stages, in the order start() runs them, each over what the one before left.
    void loadBundles();
    void resolveDependencies();
    void selectVersions();
    void orderStartList();
    void activateBundles();

    const StartRun &getRun() const { return run; }
    QStringList getManifestPaths() const { return run.manifestPaths; }
    QList<Bundle *> getBundles() const { return run.bundles; }
    QList<Bundle *> getResolvedBundles() const { return run.resolvedBundles; }
    QList<Bundle *> getStartList() const { return run.startList; }
    QList<IBundleActivator *> getHostActivators() const { return run.hostActivators; }
    QString getRecordPath() const { return run.recordPath; }

private:
    StartRun run;
    SharedObjectMap *sharedMap = nullptr;
    IServiceRegistration *registry = nullptr;
};

#endif // BUNDLEMANAGER_H
