#ifndef FRAMEWORK_H
#define FRAMEWORK_H

#include "Discovery.h"
#include "IKVXFacade.h"
#include "StartRun.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class ServiceRegistration;

// The framework object behind IKVXFacade, and the root of ownership: it owns the shared object
// map (and the objects left in it), the service registry and what its start made (the bundles
// among it). Activators, services and loaded libraries are never released by it.
class FrameWork : public IKVXFacade
{
public:
    FrameWork();

    void addBundleFolders(const QStringList &directories) override;
    // A host's start: start(StartOptions()).
    void start() override;
    void addActivator(IBundleActivator *activator) override;
    void setRecordPath(const QString &path) override;

    virtual ~FrameWork();

    // Runs the start sequence once over the manifests that discovery of the bundle folders
    // found, as far as the options reach, and keeps what it made (getRun, getSkipped); a repeated
    // call does nothing, since a second run would rebuild every bundle and initialise every
    // activator again. Tools and tests use the options for a dry run, and discover themselves
    // where they must know what discovery found before the start.
    void start(const StartOptions &options, Discovery found);
    // The same over what discovery finds under the bundle folders now.
    void start(const StartOptions &options);

    // The absolute path of every manifest file under the bundle folders, in walk order: each
    // folder depth first, entries in ascending order of their lower-cased names, directories and
    // files mixed.
    QStringList findManifests() const;

    QStringList getBundleFolders() const;
    QList<IBundleActivator *> getHostActivators() const;
    QString getRecordPath() const;
    SharedObjectMap *getSharedMap() const;
    ServiceRegistration *getRegistry() const;
    // What the start made, with the manifest paths discovery found; empty before start.
    const StartRun &getRun() const;
    // What discovery could not look at, when the start asked to be told.
    const QVector<SkippedEntry> &getSkipped() const;

private:
    QStringList bundleFolders;
    SharedObjectMap *sharedMap = nullptr;
    ServiceRegistration *registry = nullptr;
    QList<IBundleActivator *> hostActivators;
    QString recordPath;
    StartRun run;
    QVector<SkippedEntry> skipped;
    bool started = false;
};

#endif // FRAMEWORK_H
