#ifndef LITERALMODEL_H
#define LITERALMODEL_H

#include <QList>
#include <QMap>
#include <QString>

class Bundle;
struct RecordEntry;

// Links each dependency of the bundle to the first candidate that satisfies it, in candidate
// order. False at the first dependency that no candidate satisfies; the links made before it stay.
bool linkDependencies(Bundle *bundle, const QList<Bundle *> &candidates);

// The steps of version selection one by one, on lists of its own.
struct LiteralSelector
{
    QList<Bundle *> selection;
    QList<Bundle *> candidates; // each bundle once
    QMap<QString, QList<Bundle *>> conflicts; // set by the caller

    // Adds a Resolved bundle to the selection (recorded with its own version), to the
    // candidates, to both, or to neither (its name recorded only with higher major numbers).
    void classify(Bundle *bundle, const QList<RecordEntry> &entries);
    // Extends the group with every candidate connected to the bundle through dependsOn and
    // usedBy links, passing only through candidates, in depth-first order of discovery.
    void gather(Bundle *bundle, const QList<Bundle *> &candidateList, QList<Bundle *> &group);
    // Applies the group to the working selection and returns true when everything that uses its
    // members is in the working selection or the group, and everything that uses a bundle it
    // replaces is replaced too; otherwise returns false and leaves the working selection as it
    // was.
    bool tryAccept(QList<Bundle *> &working, const QList<Bundle *> &group);
};

// Straight transcriptions of the resolution and selection rules as list scans: every candidate
// tried for every dependency, every bundle scanned for every failed one, membership by list
// search, recursion for the groups. Slow on purpose and kept free of any index: the reference
// that the library's indexed implementation is compared against.

// Links and marks the bundles; returns the resolved ones in list order.
QList<Bundle *> literalResolve(const QList<Bundle *> &bundles);

// Reads and rewrites the record at the path (through the library's record reader and writer)
// and returns the chosen bundles.
QList<Bundle *> literalSelect(const QString &recordPath, const QList<Bundle *> &resolved);

// The cycle check over the Required links of `resolved`, as passes over the two parallel lists
// of dependents and required bundles.
bool literalAcyclic(const QList<Bundle *> &resolved);

// The start order: empty after a cycle; otherwise the bundles of `start` level by level, each
// level collected from a map ordered by position (discovery order) and then by first place in
// `start`, one recursive call per level. A level that finds no bundle ready ends it; the bundles
// still waiting are left out.
QList<Bundle *> literalOrder(const QList<Bundle *> &resolved, const QList<Bundle *> &start);

// Emits the bundles of pendingCounts level by level into result, each bundle after the bundles
// it requires, a level in ascending position and then by first place in `start`. Bundles whose
// counts can never reach zero (they require, directly or not, a bundle that is not a key) are
// left out of result and stay in the map.
void literalEmitReadyLevels(QMap<Bundle *, qint32> &pendingCounts, QList<Bundle *> &result,
                            const QList<Bundle *> &start);

#endif // LITERALMODEL_H
