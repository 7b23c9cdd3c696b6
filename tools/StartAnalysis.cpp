#include "StartAnalysis.h"

#include "EarlyEnd.h"
#include "FrameWork.h"
#include "ManifestFormat.h"
#include "ServiceOwners.h"
#include "ServiceRegistration.h"
#include "StartDescription.h"
#include "StartOutcome.h"
#include "StartProcess.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#define kvxDup _dup
#define kvxDup2 _dup2
#define kvxClose _close
#define kvxFileno _fileno
#else
#include <unistd.h>
#define kvxDup dup
#define kvxDup2 dup2
#define kvxClose close
#define kvxFileno fileno
#endif

namespace {

// A framework of the tool's own, on the folders and the record: the same object and the same
// start a host has. As in any host, it stays for the life of the process, since activators and
// services may point into its registry and map; freeing a hundred thousand bundles just before
// the process ends would also cost more than explaining them.
FrameWork *keptFramework(const QStringList &folders, const QString &recordPath)
{
    // A chain from a plain pointer, which nothing frees at exit: every framework stays reachable.
    struct Kept
    {
        FrameWork framework;
        Kept *earlier = nullptr;
    };
    static Kept *latest = nullptr;
    Kept *kept = new Kept;
    kept->earlier = latest;
    latest = kept;
    kept->framework.addBundleFolders(folders);
    kept->framework.setRecordPath(recordPath);
    return &kept->framework;
}

// What the tool asks of every start it explains: every bundle kept, and what the reading and the
// record said.
StartOptions explainedStart(StartReach reach)
{
    StartOptions options;
    options.reach = reach;
    options.selection.keepRecordEntries = true;
    options.keepInvalidBundles = true;
    options.keepManifestNotes = true;
    if (reach != StartReach::Activate)
        options.selection.writeRecord = false;
    return options;
}

StartOutcome outcomeOf(const FrameWork &framework)
{
    StartOutcome outcome;
    outcome.paths = framework.getRun().manifestPaths;
    outcome.run = &framework.getRun();
    outcome.index();
    return outcome;
}

// Runs the start with the bundles' output on standard error, so that standard output holds only
// the report.
void startQuietly(FrameWork &framework, const StartOptions &options, Discovery found)
{
    std::fflush(stdout);
    const int savedOut = kvxDup(kvxFileno(stdout));
    if (savedOut >= 0)
        kvxDup2(kvxFileno(stderr), kvxFileno(stdout));
    framework.start(options, std::move(found));
    std::fflush(stdout);
    if (savedOut >= 0) {
        kvxDup2(savedOut, kvxFileno(stdout));
        kvxClose(savedOut);
    }
}

} // namespace

QString StartAnalysis::skippedText(const SkippedEntry &entry)
{
    switch (entry.reason) {
    case SkipReason::NameNotRepresentable:
        return QStringLiteral("%1: the name is not valid in the file system's encoding, so it "
                              "cannot be opened; skipped")
            .arg(entry.path);
    case SkipReason::PathTooLong:
        return QStringLiteral("%1: the path is longer than the system allows; skipped")
            .arg(entry.path);
    case SkipReason::Unlistable:
        break;
    }
    if (entry.error != 0)
        return QStringLiteral("%1: the folder cannot be listed (%2); skipped")
            .arg(entry.path, qt_error_string(entry.error));
    return QStringLiteral("%1: the folder cannot be listed; skipped").arg(entry.path);
}

bool StartReport::allStarted() const
{
    if (!error.isEmpty() || cycle || recordNotWritten || end.early)
        return false;
    for (const BundleRow &row : bundles) {
        if (row.problem)
            return false;
    }
    return true;
}

StartReport StartAnalysis::plan(const QStringList &folders, const QString &recordPath)
{
    FrameWork *framework = keptFramework(folders, recordPath);
    framework->start(explainedStart(StartReach::PredictLoads),
                     StartStage::discover(folders, DiscoveryFacts::WithSkipped));
    return StartDescription::describe(outcomeOf(*framework), framework->getSkipped(), folders,
                                      recordPath, false, framework->getRun().recordOutcome);
}

// The start's process of a real start, when it did not run the start to its end: explained here,
// by the same start up to the start order, on the record as that start read it, with what the
// board told put on it.
StartReport StartAnalysis::explainEarlyEnd(const QStringList &folders, const StartProcess &process,
                                           const StartProcess::End &processEnd,
                                           const QString &recordPath)
{
    Discovery found = StartStage::discover(folders, DiscoveryFacts::WithSkipped);
    const ProgressBoard::Reading &board = processEnd.board;
    const QString error = EarlyEnd::boardError(board, processEnd, found.manifestPaths.size());
    if (!error.isEmpty()) {
        StartReport report;
        report.ran = true;
        report.error = error;
        return report;
    }
    FrameWork *framework = keptFramework(folders, process.recordAsRead());
    StartOptions options = explainedStart(StartReach::Order);
    options.activatedElsewhere = &board.activation;
    framework->start(options, std::move(found));
    StartOutcome outcome = outcomeOf(*framework);
    StartEnd end;
    EarlyEnd::applyBoard(board, processEnd, outcome, end);
    outcome.end = &end;

    StartReport report
        = StartDescription::describe(outcome, framework->getSkipped(), folders, recordPath, true,
                                     board.finished ? board.record : RecordOutcome::NoRecord);
    StartDescription::addServices(report, outcome);
    report.services = board.services;
    if (!board.finished) {
        // The registry's names as far as the start came.
        report.services = serviceOwners(report).keys();
        std::sort(report.services.begin(), report.services.end());
    }
    end.text = EarlyEnd::endText(end, report, outcome);
    report.end = end;
    return report;
}

StartReport StartAnalysis::run(const QStringList &folders, const QString &recordPath)
{
    Discovery found = StartStage::discover(folders, DiscoveryFacts::WithSkipped);
    FrameWork *framework = keptFramework(folders, recordPath);
    StartOptions options = explainedStart(StartReach::Activate);
    // In the start's process of kvx, the start tells its progress as it goes.
    ProgressBoard *board = nullptr;
    if (StartProcess::inChild()) {
        board = StartProcess::childBoard(found.manifestPaths.size());
        if (!board) {
            StartReport report;
            report.ran = true;
            report.error = QStringLiteral("cannot make the board of the start's process");
            return report;
        }
        options.observer = board;
    }
    startQuietly(*framework, options, std::move(found));
    const StartRun &run = framework->getRun();
    if (board)
        board->finish(run, *framework->getRegistry());

    const StartOutcome outcome = outcomeOf(*framework);
    StartReport report = StartDescription::describe(outcome, framework->getSkipped(), folders,
                                                    recordPath, true, run.recordOutcome);
    StartDescription::addServices(report, outcome);
    report.services = framework->getRegistry()->getServiceNames();
    return report;
}

QString StartReport::label(int index) const
{
    if (index < 0 || index >= bundles.size())
        return QStringLiteral("the host");
    const BundleRow &row = bundles.at(index);
    if (row.name.isEmpty())
        return QFileInfo(row.manifest).fileName();
    return row.name + QLatin1Char(' ') + row.version;
}

QString StartAnalysis::stateName(qint32 state)
{
    static const char *const names[] = { "Invalid", "Parsed",      "Resolved",   "Unresolved",
                                         "Loading", "Initialized", "LoadFailed", "Active" };
    if (state < 0 || state > Active)
        return QString::number(state);
    return QLatin1String(names[state]);
}

QString StartAnalysis::typeName(qint32 type)
{
    const QLatin1String word = ManifestFormat::typeWord(type);
    return word.isEmpty() ? QString() : QString(word);
}

QString StartAnalysis::kindName(qint32 kind)
{
    return ManifestFormat::kindWord(kind);
}
