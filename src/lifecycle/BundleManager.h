#ifndef BUNDLEMANAGER_H
#define BUNDLEMANAGER_H

#include "IBundleActivator.h"
#include "IServiceRegistration.h"
#include "ManifestReader.h"
#include "SharedObjectMap.h"
#include "StartFacts.h"
#include "VersionSelector.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class Bundle;

// The stages of a start, each taking what the stage before produced and returning its result.
// BundleManager::start runs them in order; a dry run is the same stages without activation and
// with the record only read. Given facts, each stage records why it decided as it did for every
// bundle it touched (see StartFacts); the bundles' own state changes as the stages go.
struct ReadBundles
{
    QList<Bundle *> valid; // Parsed, in manifest order
    QList<Bundle *> invalid; // every manifest that gave no valid bundle, in manifest order
    QVector<UnreadManifest> unread; // the manifests whose file could not be read, in order
    // When asked for: by the path's place in the list, what the reading learnt of each manifest
    // beside its bundle (the keys the reader does not take, who may change the file).
    QVector<ManifestNotes> notes;
};

struct SelectionOptions
{
    bool writeRecord = true; // false: a dry run, which only reads the record
    bool keepRecordEntries = false; // the entries read, for whoever explains the selection
    const FileAccess::WriteObserver *recordObserver = nullptr; // told of the record's write
};

// How a start of the manager runs. The defaults are a host's start.
struct StartOptions
{
    SelectionOptions selection;
    // Keep the bundles of invalid manifests (owned by the manager, see getInvalidBundles) for
    // whoever explains the start; a host's start deletes each one as soon as it is read.
    bool keepInvalidBundles = false;
    // Told of activation as it goes (not owned); null for a host's start.
    ActivationObserver *observer = nullptr;
    // Keep what the reading learns of each manifest beside its bundle (see getManifestNotes).
    bool keepManifestNotes = false;
};

struct Selection
{
    QList<Bundle *> chosen;
    RecordOutcome record = RecordOutcome::NoRecord;
    QList<RecordEntry> recordEntries; // only when asked for
};

struct StartOrder
{
    QList<Bundle *> order; // empty when there is a cycle
    bool cycle = false; // the Required links among the resolved bundles form a cycle
};

namespace StartStage {
// Reads every manifest into a new bundle (the caller owns them all) whose position is
// firstPosition plus the path's place in the list; with keepNotes, keeps what the reading learns
// of each manifest beside its bundle.
ReadBundles read(const QStringList &manifestPaths, int firstPosition, bool keepNotes = false);
// Links the bundles' dependencies and sets Resolved or Unresolved; returns the resolved bundles
// in list order.
QList<Bundle *> resolve(const QList<Bundle *> &bundles, StartFacts *facts);
Selection select(const QList<Bundle *> &resolved, const QString &recordPath,
                 const SelectionOptions &options, StartFacts *facts);
StartOrder order(const QList<Bundle *> &resolved, const QList<Bundle *> &chosen, StartFacts *facts);
// Loads the libraries of the ordered bundles and calls their activators and the host's; returns
// the bundles whose library did not load, the calls that threw and, for the framework's own
// registry, who registered what. What a bundle's or the host's code throws never leaves: the
// call is recorded and the start goes on. A host activator whose initialize threw is not
// started.
Activation activate(const QList<Bundle *> &order, const QList<IBundleActivator *> &hostActivators,
                    IServiceRegistration *registry, SharedObjectMap *sharedMap,
                    ActivationObserver *observer = nullptr);
// What activation of the ordered bundles would meet, told without loading anything: for each
// bundle whose library the files show would not load (missing, not a library for this system,
// built for another Qt, a library it needs nowhere the loader looks) or, for an "initialize"
// bundle, would export no "getbundle". For a dry run; a start never asks.
QVector<LoadPrediction> predict(const QList<Bundle *> &order);
} // namespace StartStage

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
               QList<IBundleActivator *> hostActivators,
               const StartOptions &options = StartOptions());
    // The start sequence up to the start order, with nothing loaded or called: what start() does
    // before activateBundles(). Tools and tests use it for a dry run; with writeRecord false in
    // the selection options, the record is only read.
    void prepareStart(const QStringList &manifestPaths, const QString &recordPath,
                      const StartOptions &options = StartOptions());

    // The stages, in the order start() runs them. Public so that tools can run a dry start.
    void loadBundles();
    void resolveDependencies();
    void selectVersions();
    void orderStartList();
    void activateBundles();
    // For a dry run, in place of activateBundles: what activation would meet, into the facts.
    void predictLoads();
    // For a tool that ran the same start's activation elsewhere (in a process of its own): what
    // that activation found out, into these facts as activateBundles puts its own.
    void addActivationFacts(const Activation &activation);

    QStringList getManifestPaths() const;
    QList<Bundle *> getBundles() const;
    // The bundles of the manifests that were not valid (or not there), owned like the others;
    // empty unless the options asked to keep them.
    QList<Bundle *> getInvalidBundles() const;
    bool hasRequiredCycle() const;
    RecordOutcome getRecordOutcome() const;
    // The record's entries as selection read them, when the options asked to keep them.
    QList<RecordEntry> getRecordEntries() const;
    // By position, what the reading learnt of each manifest beside its bundle, when the options
    // asked to keep it; empty otherwise.
    const QVector<ManifestNotes> &getManifestNotes() const { return manifestNotes; }
    // Why each bundle of the last start ended as it did, by position.
    const StartFacts &facts() const { return startFacts; }
    QList<Bundle *> getResolvedBundles() const;
    QList<Bundle *> getStartList() const;
    QList<IBundleActivator *> getHostActivators() const;
    QString getRecordPath() const;

    // For a dry run and for tests: the stages read these as start() would have set them.
    void setManifestPaths(const QStringList &paths);
    void setRecordPath(const QString &path);

private:
    QStringList manifestPaths;
    QList<Bundle *> bundles;
    QList<Bundle *> invalidBundles;
    StartOptions startOptions;
    RecordOutcome recordOutcome = RecordOutcome::NoRecord;
    QList<RecordEntry> recordEntries;
    QVector<ManifestNotes> manifestNotes;
    bool requiredCycle = false;
    StartFacts startFacts;
    QList<Bundle *> resolvedBundles;
    QList<Bundle *> startList;
    QList<IBundleActivator *> hostActivators;
    QString recordPath;
    SharedObjectMap *sharedMap = nullptr;
    IServiceRegistration *registry = nullptr;
};

#endif // BUNDLEMANAGER_H
