#include "Commands.h"

#include "Console.h"
#include "DotGraph.h"
#include "FileAccess.h"
#include "FileWriting.h"
#include "HtmlReport.h"
#include "JsonReport.h"
#include "ReportTable.h"
#include "StartAnalysis.h"
#include "StartProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <cstdio>

// The commands that explain a start: plan, run, graph and report.

namespace {

// The report of a large installation takes a good while to free, and the process ends as soon as
// it has been written: so it stays reachable to the end, as the framework's objects do.
const StartReport &kept(StartReport &&report)
{
    struct Kept
    {
        StartReport report;
        Kept *earlier;
    };
    static Kept *latest = nullptr;
    latest = new Kept { std::move(report), latest };
    return latest->report;
}

// The exit code of a report: 3 when a bundle ended the start's process before the start was
// over, else 0 when everything started (or would), 1 when not.
int exitCode(const StartReport &result)
{
    if (result.end.early)
        return 3;
    return result.allStarted() ? 0 : 1;
}

// What a real start's early end is, said once on standard error beside the report.
void tellEnd(const CommandOptions &options, const StartReport &result)
{
    if (result.end.early)
        Console::err(QStringLiteral("kvx %1: %2\n").arg(options.command, result.end.text));
}

int report(const CommandOptions &options, const StartReport &result)
{
    if (!result.error.isEmpty()) {
        Console::err(QStringLiteral("kvx %1: %2\n").arg(options.command, result.error));
        return 1;
    }
    Commands::warn(options, result.warnings);
    tellEnd(options, result);
    if (options.json)
        JsonReport::write(result, stdout);
    else
        Console::out(ReportTable::text(result, Console::colourEnabled()));
    return exitCode(result);
}

// A real start runs in a process of its own, kvx on the same command line, which prints what
// this process would have printed. True, with its exit code, when it did, or when it ended while
// printing (saying so); false, with the report of a start that ended early, when this process
// must explain it.
bool startInOwnProcess(const CommandOptions &options, int *exitCode, StartReport *ended)
{
    StartProcess process;
    if (!process.begin(QCoreApplication::arguments().mid(1), options.recordPath)) {
        ended->ran = true;
        ended->error = process.error();
        return false;
    }
    const StartProcess::End end = process.finish();
    const ProgressBoard::Reading &board = end.board;
    if (board.reported) {
        // Its report is out whole; whatever ended the process after that is worth a word.
        if (end.crashed || end.exitCode > 3)
            Console::err(QStringLiteral("kvx %1: warning: the start's process ended badly after "
                                        "its report: %2\n")
                             .arg(options.command, end.how));
        *exitCode = end.crashed ? 3 : end.exitCode;
        return true;
    }
    if (board.finished) {
        Console::err(QStringLiteral("kvx %1: the start's process ended while it printed its "
                                    "report: %2\n")
                         .arg(options.command, end.how));
        *exitCode = 3;
        return true;
    }
    // Without a board it ran no start: it said why itself.
    if (!board.valid && !end.crashed) {
        *exitCode = end.exitCode == 0 ? 1 : end.exitCode;
        return true;
    }
    *ended = StartAnalysis::explainEarlyEnd(options.operands, process, end, options.recordPath);
    return false;
}

// The framework passes over a folder that does not exist without a word; to the tool it is an
// error, as a mistyped folder mostly is. True when every folder named is one.
bool foldersExist(const CommandOptions &options)
{
    bool all = true;
    for (const QString &folder : options.operands) {
        const QFileInfo info(folder);
        if (info.isDir())
            continue;
        all = false;
        Console::err(
            info.exists()
                ? QStringLiteral("kvx %1: %2 is not a folder\n").arg(options.command, folder)
                : QStringLiteral("kvx %1: no folder %2\n").arg(options.command, folder));
    }
    return all;
}

// Why a file could not be written, for "cannot write PATH: ...".
QString writeFailure(const FileAccess::WriteResult &result)
{
    switch (result.outcome) {
    case FileAccess::WriteOutcome::NotRegularFile:
        return QStringLiteral("it is not a regular file (a FIFO, a device or a socket), so it is "
                              "left as it is");
    case FileAccess::WriteOutcome::Folder:
        return QStringLiteral("it is a folder");
    case FileAccess::WriteOutcome::LinkRefused:
        return QStringLiteral("the link %1 belongs to another user, so it is not followed")
            .arg(result.link);
    case FileAccess::WriteOutcome::NoFolder:
        return QStringLiteral("its folder does not exist");
    case FileAccess::WriteOutcome::Written:
    case FileAccess::WriteOutcome::Failed:
        break;
    }
    return result.error != 0 ? qt_error_string(result.error)
                             : QStringLiteral("the system refused to write it");
}

} // namespace

int Commands::plan(const CommandOptions &options)
{
    const bool folders = foldersExist(options);
    const int code
        = report(options, kept(StartAnalysis::plan(options.operands, options.recordPath)));
    return folders ? code : 1;
}

int Commands::run(const CommandOptions &options)
{
    // A start over part of an installation would rewrite the record with part of its selection.
    if (!foldersExist(options)) {
        Console::err(QStringLiteral("kvx run: nothing started, and the record left as it was\n"));
        return 1;
    }
    if (!StartProcess::inChild()) {
        int exitCode = 0;
        StartReport ended;
        if (startInOwnProcess(options, &exitCode, &ended))
            return exitCode;
        return report(options, kept(std::move(ended)));
    }
    return report(options, kept(StartAnalysis::run(options.operands, options.recordPath)));
}

int Commands::graph(const CommandOptions &options)
{
    const bool folders = foldersExist(options);
    const StartReport result = StartAnalysis::plan(options.operands, options.recordPath);
    if (!result.error.isEmpty()) {
        Console::err(QStringLiteral("kvx graph: %1\n").arg(result.error));
        return 1;
    }
    Commands::warn(options, result.warnings);
    Console::out(DotGraph::text(result));
    return folders && result.allStarted() ? 0 : 1;
}

int Commands::reportPage(const CommandOptions &options)
{
    StartReport result;
    // Told by whichever process runs the start, once.
    bool folders = true;
    if (options.run && !StartProcess::inChild()) {
        // The start's process writes the page; this one only when the start ended early.
        int exitCode = 0;
        if (startInOwnProcess(options, &exitCode, &result))
            return exitCode;
    } else {
        folders = foldersExist(options);
        result = options.run ? StartAnalysis::run(options.operands, options.recordPath)
                             : StartAnalysis::plan(options.operands, options.recordPath);
    }
    if (!result.error.isEmpty()) {
        Console::err(QStringLiteral("kvx report: %1\n").arg(result.error));
        return 1;
    }
    Commands::warn(options, result.warnings);
    tellEnd(options, result);
    // The page is read later and elsewhere: it says itself what the terminal was told.
    for (const QString &folder : options.operands) {
        const QFileInfo info(folder);
        if (!info.isDir())
            result.warnings.prepend(info.exists() ? QStringLiteral("%1 is not a folder").arg(folder)
                                                  : QStringLiteral("no folder %1").arg(folder));
    }
    const QString path
        = options.outputPath.isEmpty() ? QStringLiteral("kvx-report.html") : options.outputPath;
    HtmlReportContext context;
    context.folders = options.operands;
    context.recordPath = options.recordPath;
    context.made = QDateTime::currentDateTimeUtc();
    // Written beside and renamed, as the record is: an earlier page is never left half
    // overwritten, and nothing but a regular file is ever replaced.
    const FileAccess::WriteResult written
        = FileAccess::writeFile(path, HtmlReport::page(result, context));
    if (!written.written()) {
        Console::err(
            QStringLiteral("kvx report: cannot write %1: %2\n").arg(path, writeFailure(written)));
        return 1;
    }
    Console::out(QStringLiteral("kvx report: wrote %1 (%2 bundles)\n")
                     .arg(Console::printable(path))
                     .arg(result.bundles.size()));
    // A folder that does not exist makes a failure of a page that would otherwise say all started.
    const int code = exitCode(result);
    return folders || code != 0 ? code : 1;
}
