#ifndef STARTANALYSIS_H
#define STARTANALYSIS_H

#include "Bundle.h"
#include "Discovery.h"
#include "ForeignCalls.h"
#include "StartProcess.h"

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

// One registration or removal made in the registry while the activators of a real start ran.
struct ServiceRow
{
    QString name;
    RegistryEvent outcome = RegistryEvent::Registered;
    int bundle = -1; // index into StartReport::bundles of the bundle that asked, -1: not a bundle
    int holder = -1; // for Refused: the bundle that had the name, -1 when it was none of them
};

// How a real start's process ended when it did not run the start to its end: a bundle crashed
// it, aborted or exited.
struct StartEnd
{
    bool early = false; // the start did not run to its end
    int bundle = -1; // index into StartReport::bundles of the bundle whose code was running
    QString call; // what of it was running: "getbundle", "initialize", "start" or "load"
    int library = -1; // for "load": the entry's place in the bundle's libraries
    QString how; // "signal 11 (SIGSEGV, segmentation fault)", "the process exited with code 3"
    QString text; // all of it in one sentence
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
    QStringList services; // the registry's names after the start, ascending
    QVector<ServiceRow> registrations; // a real start's, in the order made
    StartEnd end; // a real start whose process ended before the start did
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
    // The label of a bundle in texts: its name and version, or its manifest's file name.
    QString label(int index) const;
};

// Runs the framework's stages on the manifests under some folders and explains the outcome of
// every bundle from what the stages recorded.
class StartAnalysis
{
public:
    // Discovery, reading, resolution, selection and ordering, with the record file only read;
    // nothing is loaded.
    static StartReport plan(const QStringList &folders, const QString &recordPath);
    // A real start in this process: the same stages, then activation, with the record
    // rewritten. In kvx's start's process (StartProcess) the start tells its progress on the
    // process's board as it goes.
    static StartReport run(const QStringList &folders, const QString &recordPath);
    // A real start whose process ended before the start did (or before it said anything): the
    // same start up to the order, read here on the record the start read, with the states and
    // facts the board told, and where and how the start ended.
    static StartReport explainEarlyEnd(const QStringList &folders, const StartProcess &process,
                                       const StartProcess::End &processEnd,
                                       const QString &recordPath);

    // The warning for something discovery could not look at.
    static QString skippedText(const SkippedEntry &entry);

    static QString stateName(qint32 state);
    static QString typeName(qint32 type);
    static QString kindName(qint32 kind);
};

#endif // STARTANALYSIS_H
