#ifndef FRAMEWORK_H
#define FRAMEWORK_H

#include "IKVXFacade.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class BundleManager;
class ServiceRegistration;

// Something under a bundle folder that discovery could not look at. The framework says nothing
// about these; a tool tells the user.
enum class SkipReason : quint8 {
    NameNotRepresentable, // a name that is not valid in the file system's encoding: Qt's file
                          // functions cannot name it
    PathTooLong, // longer than the system allows for a path or a name
    Unlistable // a folder whose entries cannot be read
};

struct SkippedEntry
{
    QString path; // as far as Qt can spell it
    SkipReason reason;
};

// The first stage of a start: every manifest under the folders, and what was skipped.
struct Discovery
{
    QStringList manifestPaths; // absolute, in walk order
    QVector<SkippedEntry> skipped; // in walk order
};

// Whether discovery looks for what Qt's listings pass over. The framework itself says nothing
// about it, so its own start does not pay for the look.
enum class DiscoveryFacts { PathsOnly, WithSkipped };

namespace StartStage {
// Walks each folder depth first, as FrameWork::start does.
Discovery discover(const QStringList &folders, DiscoveryFacts facts = DiscoveryFacts::PathsOnly);
} // namespace StartStage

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
