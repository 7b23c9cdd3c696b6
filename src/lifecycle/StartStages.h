#ifndef STARTSTAGES_H
#define STARTSTAGES_H

#include "IBundleActivator.h"
#include "IServiceRegistration.h"
#include "SharedObjectMap.h"
#include "StartFacts.h"
#include "VersionSelector.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class Bundle;

// The stages of a start, each taking what the stage before produced and returning its result.
// runStart (StartRun.h) runs them in order; a dry run is the same stages without activation and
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
// in list order. The bundles must carry no links yet: each start reads bundles of its own.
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

#endif // STARTSTAGES_H
