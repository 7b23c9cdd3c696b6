#ifndef STARTRUN_H
#define STARTRUN_H

#include "ActivationStage.h"
#include "OrderingStage.h"
#include "PredictionStage.h"
#include "ReadingStage.h"
#include "ResolutionStage.h"
#include "SelectionStage.h"

// A start is a pipeline of stages, each in a file pair of its own under the StartStage namespace:
// read, resolve, select, order, then activate (or, for a dry run, predict). Each takes what the
// stage before produced and returns its result; given facts, each records why it decided as it
// did for every bundle it touched (see StartFacts), and the bundles' own state changes as the
// stages go. runStart runs them in order and keeps what they return in one StartRun.

// How far a start goes. A host's start activates; a dry run stops at the start order, and may
// ask what activation would meet; a test may stop after any stage.
enum class StartReach : quint8 { Read, Resolve, Select, Order, PredictLoads, Activate };

// How a start runs. The defaults are a host's start.
struct StartOptions
{
    StartReach reach = StartReach::Activate;
    SelectionOptions selection;
    // Keep the bundles of invalid manifests (owned by the run, see StartRun::invalidBundles) for
    // whoever explains the start; a host's start deletes each one as soon as it is read.
    bool keepInvalidBundles = false;
    // Told of activation as it goes (not owned); null for a host's start.
    ActivationObserver *observer = nullptr;
    // Keep what the reading learns of each manifest beside its bundle (see
    // StartRun::manifestNotes).
    bool keepManifestNotes = false;
    // For a start whose activation ran elsewhere (in a process of its own), stopped at the
    // order: what that activation found out, kept in the facts as activation keeps its own. Not
    // owned.
    const Activation *activatedElsewhere = nullptr;
};

// What activation hands to every activator: the framework's registry and shared object map. Not
// owned by the start; null where the start does not activate.
struct StartServices
{
    IServiceRegistration *registry = nullptr;
    SharedObjectMap *sharedMap = nullptr;
};

// What one start made: its lists, why each bundle ended as it did, and what became of the
// record. It owns the bundles of `bundles` and `invalidBundles` and deletes them when it goes;
// every other list only points into them. It moves and does not copy.
struct StartRun
{
    StartRun() = default;
    StartRun(StartRun &&other) noexcept;
    StartRun &operator=(StartRun &&other) noexcept;
    StartRun(const StartRun &) = delete;
    StartRun &operator=(const StartRun &) = delete;
    ~StartRun();

    // What the stages returned, kept in the lists they fill.
    void keepRead(ReadBundles &&read, bool keepInvalid);
    void keepSelection(Selection &&selection);
    void keepOrder(StartOrder &&order);

    QStringList manifestPaths;
    QString recordPath;
    QList<IBundleActivator *> hostActivators;
    QList<Bundle *> bundles; // Parsed when read, in manifestPaths order
    // The bundles of the manifests that were not valid (or not there); empty unless the options
    // asked to keep them.
    QList<Bundle *> invalidBundles;
    QList<Bundle *> resolvedBundles;
    QList<Bundle *> startList; // the chosen bundles, in start order once ordered
    bool requiredCycle = false;
    RecordOutcome recordOutcome = RecordOutcome::NoRecord;
    QList<RecordEntry> recordEntries; // as selection read them, when the options asked
    // By position, what the reading learnt of each manifest beside its bundle, when the options
    // asked; empty otherwise.
    QVector<ManifestNotes> manifestNotes;
    StartFacts facts; // why each bundle ended as it did, by position
};

// The start sequence over the manifests found, in discovery order, with the selection record
// file (empty: none) and the host's activators (not owned): read, resolve, select, order, then
// activate (or predict what activation would meet), as far as the options reach. Every stage
// runs over whatever the one before left, with nothing skipped. `stream`, when given, holds the
// same paths being read since discovery found them (with the options' keepManifestNotes), and the
// reading takes its bundles instead of reading the files again.
StartRun runStart(const QStringList &manifestPaths, const QString &recordPath,
                  const QList<IBundleActivator *> &hostActivators,
                  const StartOptions &options = StartOptions(),
                  StartServices services = StartServices(), ManifestStream *stream = nullptr);

#endif // STARTRUN_H
