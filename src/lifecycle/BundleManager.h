#ifndef BUNDLEMANAGER_H
#define BUNDLEMANAGER_H

#include "IBundleActivator.h"
#include "IServiceRegistration.h"
#include "SharedObjectMap.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class Bundle;

// Holds the lists of the start sequence and runs it in its fixed order. Owns the bundles in
// `bundles` (and deletes them when it is destroyed); every other list only points. The registry,
// the shared object map and the host's activators belong to others.
class BundleManager
{
public:
    BundleManager(IServiceRegistration *registry, SharedObjectMap *sharedMap);
    ~BundleManager();

    BundleManager(const BundleManager &) = delete;
    BundleManager &operator=(const BundleManager &) = delete;

    // The whole start sequence: load, resolve, select, order, activate.
    void start(const QStringList &manifestPaths, const QString &recordPath,
               QList<IBundleActivator *> hostActivators);
    // The start sequence up to the start order, with nothing loaded or called: what start() does
    // before activateBundles(). Tools and tests use it for a dry run.
    void prepareStart(const QStringList &manifestPaths, const QString &recordPath);

    // The stages, in the order start() runs them. Public so that tools can run a dry start.
    void loadBundles();
    void resolveDependencies();
    void selectVersions();
    void orderStartList();
    void activateBundles();

    // True when the Required links among resolvedBundles form no cycle.
    bool requiredLinksAcyclic() const;
    // Emits the bundles of pendingCounts level by level into result, each bundle after the bundles
    // it requires, a level in ascending address order. Bundles whose counts can never reach zero
    // (they require, directly or not, a bundle that is not a key) are left out of result and stay
    // in the map.
    void emitReadyLevels(QMap<Bundle *, qint32> &pendingCounts, QList<Bundle *> &result) const;

    QStringList getManifestPaths() const;
    QList<Bundle *> getBundles() const;
    QList<Bundle *> getResolvedBundles() const;
    QList<Bundle *> getStartList() const;
    QList<IBundleActivator *> getHostActivators() const;
    QString getRecordPath() const;

    // For a dry run and for tests: the stages read these as start() would have set them.
    void setManifestPaths(const QStringList &paths);
    void setRecordPath(const QString &path);
    void setStartList(const QList<Bundle *> &list);
    void setResolvedBundles(const QList<Bundle *> &list);

private:
    QStringList manifestPaths;
    QList<Bundle *> bundles;
    QList<Bundle *> resolvedBundles;
    QList<Bundle *> startList;
    QList<IBundleActivator *> hostActivators;
    QString recordPath;
    SharedObjectMap *sharedMap = nullptr;
    IServiceRegistration *registry = nullptr;
};

#endif // BUNDLEMANAGER_H
