#ifndef STARTEXPLAINER_H
#define STARTEXPLAINER_H

#include "FailureWay.h"
#include "LibraryLoadCache.h"
#include "NameTable.h"
#include "StartFacts.h"
#include "StartOutcome.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// Turns the recorded facts of one start into words. What a text needs beyond the facts (the
// installed versions of a name, the record's versions of a name, the way round a cycle) is looked
// up only for the bundles whose text needs it.
class StartExplainer
{
public:
    explicit StartExplainer(const StartOutcome &outcome);

    QString explain(int row, bool *problem) const;
    // What kvx check warns about in an invalid manifest, once explain has looked at it.
    QStringList invalidWarnings(int row) const { return checkerWarnings.value(row); }
    // What keeps the bundle from starting at the end of its way (see RootCause), as the bundle
    // the way ends at (its position), rootInCycle for the Required cycle, or at or below
    // rootUnchosen for the bundle selection did not choose (rootUnchosen minus its position);
    // noRoot when the bundle has no such cause. Many bundles share one end.
    static constexpr int noRoot = -1;
    static constexpr int rootInCycle = -2;
    static constexpr int rootUnchosen = -3;
    int rootOf(int row) const;
    // For an end rootOf gave: a key that is the same for every end of one cause (the bundles
    // that miss one dependency), and the words that name it.
    QString rootCause(int root, QString *text) const;
    QString getFirstCycle() const { return firstCycle; }

private:
    QString invalidReason(int row) const;
    QString missingDependency(const Bundle *bundle) const;
    QString unresolvedReason(const Bundle *bundle) const;
    QString selectionReason(const Bundle *bundle) const;
    QString stuckReason(const Bundle *bundle) const;
    QString cycleThrough(const Bundle *bundle) const;
    QString shortestCycle(const Bundle *bundle) const;
    QString loadFailure(const Bundle *bundle) const;
    QString predictedFailure(const LoadPrediction &prediction, const Bundle *bundle) const;
    QString callFailure(const CallFailure &failure) const;
    QString endReason(const Bundle *bundle) const;

    void indexNames();
    void indexRecord();

    const StartOutcome &outcome;
    const StartFacts &facts;
    std::vector<char> selected;
    std::vector<char> ordered;
    bool cycle;
    FailureWay unresolvedWay;
    FailureWay stuckWay;

    // Only the names that some text needs.
    NameTable installedVersions;
    NameTable invalidManifests;
    NameTable recordedVersions;

    QHash<int, QString> cycleTexts; // by component
    QString firstCycle;
    QHash<int, QString> loadErrors; // by position, with the failed library
    QHash<int, int> predictions; // by position: the index in the facts' predictions
    QHash<int, int> thrown; // by position: the index of the bundle's first call that threw
    const StartEnd *end; // null unless a real start's process ended before the start did
    mutable QHash<int, QStringList> checkerWarnings; // by position, invalid manifests only
};

#endif // STARTEXPLAINER_H
