/*
 * Carries one start through reading, resolution, selection and ordering, then prediction or
 * activation, and gathers what the stages return in a StartRun that owns the bundles. Control
 * enters at runStart, which lets runUpToOrder go as far as the requested reach and then picks the
 * closing step. The lists hold raw pointers to the same bundles, so a move has to empty its
 * source. startList changes meaning on the way: first the selection, then the start order.
 */
#include "StartRun.h"

#include "Bundle.h"
#include "RecordReadAhead.h"
#include "StartLog.h"

#include <memory>
#include <utility>

// The members are default-initialized first, so the deletions in the assignment find empty lists.
StartRun::StartRun(StartRun &&other) noexcept
{
    *this = std::move(other);
}

StartRun &StartRun::operator=(StartRun &&other) noexcept
{
    // Moving a run onto itself would otherwise delete the bundles it is meant to keep.
    if (this == &other)
        return *this;
    qDeleteAll(bundles);
    qDeleteAll(invalidBundles);
    manifestPaths = std::move(other.manifestPaths);
    recordPath = std::move(other.recordPath);
    hostActivators = std::move(other.hostActivators);
    // The exchange leaves the source's lists empty, so its destructor cannot delete bundles that
    // now belong here.
    bundles = std::exchange(other.bundles, {});
    invalidBundles = std::exchange(other.invalidBundles, {});
    resolvedBundles = std::exchange(other.resolvedBundles, {});
    startList = std::exchange(other.startList, {});
    requiredCycle = other.requiredCycle;
    recordOutcome = other.recordOutcome;
    recordEntries = std::move(other.recordEntries);
    manifestNotes = std::move(other.manifestNotes);
    facts = std::move(other.facts);
    return *this;
}

StartRun::~StartRun()
{
    // Only the bundle objects go: libraries stay loaded and activators alive.
    qDeleteAll(bundles);
    qDeleteAll(invalidBundles);
}

void StartRun::keepRead(ReadBundles &&read, bool keepInvalid)
{
    facts.addUnreadManifests(read.unread);
    manifestNotes = std::move(read.notes);
    bundles.append(read.valid);
    // Bundles kept here are deleted with the run; the others have no later owner and go at once.
    if (keepInvalid)
        invalidBundles.append(read.invalid);
    else
        qDeleteAll(read.invalid);
}

void StartRun::keepSelection(Selection &&selection)
{
    startList = std::move(selection.chosen);
    recordOutcome = selection.record;
    recordEntries = std::move(selection.recordEntries);
}

void StartRun::keepOrder(StartOrder &&order)
{
    // Replaces the selection in startList. On a cycle the order is empty, so no bundle is left to
    // activate.
    startList = std::move(order.order);
    requiredCycle = order.cycle;
}

namespace {

void logActivation(const StartRun &run)
{
    if (!lcStart().isDebugEnabled())
        return;
    int active = 0;
    int failed = 0;
    for (const Bundle *bundle : run.startList) {
        active += bundle->getState() == Active ? 1 : 0;
        failed += bundle->getState() == LoadFailed ? 1 : 0;
    }
    // The last count is the remainder: of 10 bundles, 7 Active and 1 LoadFailed leave 2.
    qCDebug(lcStart).nospace() << "activateBundles: " << active << " active, " << failed
                               << " failed to load, " << run.startList.size() - active - failed
                               << " initialized without an activator";
}

// The stages up to the start order, each given what the one before returned.
void runUpToOrder(StartRun &run, const QStringList &manifestPaths, const QString &recordPath,
                  const StartOptions &options, ManifestStream *stream)
{
    const StartReach reach = options.reach;
    qCDebug(lcStart).nospace() << "start: " << manifestPaths.size() << " manifests, "
                               << run.hostActivators.size() << " host activators, record "
                               << (recordPath.isEmpty() ? QStringLiteral("(none)") : recordPath);
    // Must come before the stages: a fact for a position outside this size finds no entry and is
    // dropped.
    run.facts.resize(manifestPaths.size());
    // The record is read while the manifests are, unless the caller reads it ahead already: it
    // does not depend on them.
    std::unique_ptr<RecordReadAhead> recordAhead;
    // The comparison relies on the declared order of StartReach. The path and the entries flag
    // must match the selector's, or it ignores this reading and reads the record itself.
    if (reach >= StartReach::Select && !options.selection.recordAhead)
        recordAhead
            = std::make_unique<RecordReadAhead>(recordPath, options.selection.keepRecordEntries);
    ReadBundles read = stream ? stream->finish(0)
                              : StartStage::read(manifestPaths, 0, options.keepManifestNotes);
    run.keepRead(std::move(read), options.keepInvalidBundles);
    // Invalid manifests are counted by subtraction, since invalidBundles stays empty unless they
    // are kept: 12 paths with 9 valid bundles give 3.
    qCDebug(lcStart).nospace() << "loadBundles: " << run.bundles.size() << " valid, "
                               << manifestPaths.size() - run.bundles.size() << " invalid";
    if (reach == StartReach::Read)
        return;
    run.resolvedBundles = StartStage::resolve(run.bundles, &run.facts);
    qCDebug(lcStart).nospace() << "resolveDependencies: " << run.resolvedBundles.size()
                               << " resolved, " << run.bundles.size() - run.resolvedBundles.size()
                               << " unresolved";
    if (reach == StartReach::Resolve)
        return;
    // The options are const, so a copy takes the pointer to the local reading, which lives until
    // this function returns.
    SelectionOptions selectionOptions = options.selection;
    if (recordAhead)
        selectionOptions.recordAhead = recordAhead.get();
    Selection selection
        = StartStage::selectVersions(run.resolvedBundles, recordPath, selectionOptions, &run.facts);
    run.keepSelection(std::move(selection));
    qCDebug(lcStart).nospace() << "selectVersions: " << run.startList.size() << " chosen, "
                               << run.resolvedBundles.size() - run.startList.size() << " left out";
    if (reach == StartReach::Select)
        return;
    // Taken before keepOrder overwrites startList, for the count of those left out; with 5 chosen
    // and a cycle, the line reports 0 in order and 5 left out.
    const int chosen = run.startList.size();
    run.keepOrder(StartStage::order(run.resolvedBundles, run.startList, &run.facts));
    qCDebug(lcStart).nospace() << "orderStartList: " << run.startList.size() << " in start order, "
                               << chosen - run.startList.size() << " left out";
}

} // namespace

StartRun runStart(const QStringList &manifestPaths, const QString &recordPath,
                  const QList<IBundleActivator *> &hostActivators, const StartOptions &options,
                  StartServices services, ManifestStream *stream)
{
    StartRun run;
    run.manifestPaths = manifestPaths;
    run.recordPath = recordPath;
    run.hostActivators = hostActivators;
    runUpToOrder(run, manifestPaths, recordPath, options, stream);
    // A reach that ends earlier matches neither of the first two branches, and activatedElsewhere
    // counts only then: a start that predicts or activates ignores it.
    if (options.reach == StartReach::PredictLoads) {
        run.facts.addPredictions(StartStage::predict(run.startList));
    } else if (options.reach == StartReach::Activate) {
        run.facts.addActivation(StartStage::activate(run.startList, hostActivators,
                                                     services.registry, services.sharedMap,
                                                     options.observer));
        logActivation(run);
    } else if (options.activatedElsewhere) {
        run.facts.addActivation(*options.activatedElsewhere);
    }
    return run;
}
