#ifndef FRAMEWORK_H
#define FRAMEWORK_H

#include "Discovery.h"
#include "IKVXFacade.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class BundleManager;
class ServiceRegistration;

// The framework object behind IKVXFacade, and the root of ownership: it owns the shared object
// map (and the objects left in it), the service registry and the bundle manager. Activators,
// services and loaded libraries are never released by it.
class FrameWork : public IKVXFacade
{
public:
    FrameWork();

    void addBundleFolders(const QStringList &directories) override;
    // Runs discovery and the start sequence once; a repeated call does nothing, since a second
    // run would rebuild every bundle and initialise every activator again.
    void start() override;
    void addActivator(IBundleActivator *activator) override;
    void setRecordPath(const QString &path) override;

    virtual ~FrameWork();

    // Appends to manifestPaths the absolute path of every manifest file under bundleFolders, in
    // walk order.
    void findManifests();
    // Walks one directory depth first; entries in ascending order of their lower-cased names,
    // directories and files mixed.
    void searchDir(const QString &directory);

    QStringList getBundleFolders() const;
    QStringList getManifestPaths() const;

    QList<IBundleActivator *> getHostActivators() const;
    QString getRecordPath() const;
    SharedObjectMap *getSharedMap() const;
    ServiceRegistration *getRegistry() const;
    BundleManager *getManager() const;

private:
    QStringList bundleFolders;
    QStringList manifestPaths;
    SharedObjectMap *sharedMap = nullptr;
    ServiceRegistration *registry = nullptr;
    QList<IBundleActivator *> hostActivators;
    QString recordPath;
    BundleManager *manager = nullptr;
    bool started = false;
};

#endif // FRAMEWORK_H
