#ifndef STARTANALYSIS_H
#define STARTANALYSIS_H

#include "Bundle.h"
#include "FrameWork.h"

#include <QString>
#include <QStringList>
#include <QVector>

struct DependencyRow
{
    QString name;
    QString version;
    qint32 kind = Required;
    int satisfiedBy = -1; // index into StartReport::bundles, -1 when no bundle was linked
};

// One manifest found, valid or not.
struct BundleRow
{
    QString manifest;
    QString name;
    QString version;
    qint32 type = NoType;
    qint32 state = Invalid;
    QString reason; // empty when the bundle started, or would start
    bool problem = false; // it did not start for a reason other than version selection
    bool inCycle = false; // on a cycle of Required links among the resolved bundles
    int rootCause = -1; // index into StartReport::rootCauses of what keeps it from starting
    QVector<DependencyRow> dependencies;
    // What is valid but almost surely a mistake, and what others than the installation's owner
    // can change; empty mostly.
    QStringList warnings;
};

// One thing that keeps bundles from starting, with how many it keeps: a dependency no bundle
// satisfies ("missing core 1.~.~.~"), an invalid manifest that would have satisfied it, a
// Required cycle, a bundle version selection did not choose. Each bundle counts for the cause at
// the end of the way it was recorded to fail by.
struct RootCause
{
    QString text;
    int blocked = 0;
};

struct StartReport
{
    QVector<BundleRow> bundles; // one per manifest found, in discovery order
    QVector<int> startOrder; // indices into bundles
    QVector<int> selected; // indices chosen by version selection, before ordering
    bool cycle = false;
    QString cycleText; // the way round one cycle, "a 1.0.0.0 -> b 1.0.0.0 -> a 1.0.0.0"
    QVector<RootCause> rootCauses; // the most bundles first
    bool ran = false; // a real start: states after loading, services filled
    QStringList services;
    // What the framework passed over without a word: entries discovery could not look at, a
    // record that could not be written; folders that others than the installation's owner can
    // change. Each makes the tool say so; they do not change the exit code except for the record
    // of a real start.
    QStringList warnings;
    bool recordNotWritten = false; // a real start could not write the record file
    QString error; // set when the analysis could not be made at all

    // True when every chosen bundle started (or would start), no manifest failed and, for a real
    // start, the record was written.
    bool allStarted() const;
};

// Runs the framework's stages on the manifests under some folders and explains the outcome of
// every bundle from what the stages recorded.
class StartAnalysis
{
public:
    // Discovery, reading, resolution, selection and ordering, with the record file only read;
    // nothing is loaded.
    static StartReport plan(const QStringList &folders, const QString &recordPath);
    // A real start: the same stages, then activation, with the record rewritten.
    static StartReport run(const QStringList &folders, const QString &recordPath);

    // The warning for something discovery could not look at.
    static QString skippedText(const SkippedEntry &entry);

    static QString stateName(qint32 state);
    static QString typeName(qint32 type);
    static QString kindName(qint32 kind);
};

#endif // STARTANALYSIS_H
