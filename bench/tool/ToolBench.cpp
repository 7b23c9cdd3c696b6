// The kvx tool at scale. For each count it writes a product-shaped installation (real bundle
// libraries, so that `run` loads them), lets a first framework start rewrite the selection record
// file, keeps that file as "the record of the previous start", and then times, each in a fresh
// process and with that record copied back before every run:
//   - the framework's own start (FrameWork::start, timed inside the child process),
//   - `kvx plan --json --record FILE FOLDER` and `kvx run --json --record FILE FOLDER`, the real
//     built executable, timed from spawn to exit, its output written to a file.
// The lowest of the runs is kept. A run that passes the time limit is killed and reported as over
// the limit, and that command is not tried again at that count.
//
//   kvx_tool_bench --all [--counts 1000,10000,100000] [--repeat 3] [--limit 300] [--keep]
//   kvx_tool_bench --start FOLDER RECORD     one framework start in this process
#include "InstallationWriter.h"

#include "FrameWork.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString ms(qint64 nanoseconds)
{
    const double value = double(nanoseconds) / 1e6;
    return QString::number(value, 'f', value < 10 ? 2 : 1);
}

QStringList libraryFiles()
{
    return { QStringLiteral(KVX_BENCH_INIT_A), QStringLiteral(KVX_BENCH_INIT_B),
             QStringLiteral(KVX_BENCH_INIT_C), QStringLiteral(KVX_BENCH_PLAIN_X),
             QStringLiteral(KVX_BENCH_PLAIN_Y) };
}

int messageCount = 0;

void countMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
    ++messageCount;
}

// The child's side: one start, as a host would run it, and one line for the parent.
int runStart(const QString &folder, const QString &record)
{
    qInstallMessageHandler(countMessage);
    FrameWork framework;
    framework.addBundleFolders({ folder });
    framework.setRecordPath(record);
    QElapsedTimer timer;
    timer.start();
    framework.start();
    const qint64 elapsed = timer.nsecsElapsed();
    qInstallMessageHandler(nullptr);
    say(QStringLiteral("START %1 %2").arg(elapsed).arg(messageCount));
    return 0;
}

enum class Command { Start, Plan, Run };
const char *const commandNames[] = { "start", "plan", "run" };

struct Timing
{
    qint64 nanoseconds = -1; // wall time of the process; -1 until one run finished
    qint64 startNanoseconds = -1; // Start only: the start itself, inside the process
    bool overLimit = false;
    QString failure; // a run that crashed or exited with a code no report has
};

struct CountResult
{
    qint64 count = 0;
    InstallationSummary installed;
    int recordEntries = 0;
    QString failure; // the installation or the previous start failed
    Timing timings[3];
};

bool copyFresh(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

int countRecordEntries(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return QJsonDocument::fromJson(file.readAll()).array().size();
}

// One run in a child process. Returns false when the run did not end normally in time; timing
// keeps the lowest time of the runs that did.
bool runOnce(Command command, const QString &root, const QString &recorded, int limitSeconds,
             Timing &timing)
{
    const QString folder = root + QLatin1String("/bundles");
    const QString record = root + QLatin1String("/selection.json");
    const QString output
        = root + QStringLiteral("/%1.out").arg(QLatin1String(commandNames[int(command)]));
    if (!copyFresh(recorded, record)) {
        timing.failure = QStringLiteral("cannot copy the record file");
        return false;
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    child.setProcessEnvironment(environment);
    child.setStandardOutputFile(output);
    child.setStandardErrorFile(root + QLatin1String("/stderr.out"));
    QString program;
    QStringList arguments;
    if (command == Command::Start) {
        program = QCoreApplication::applicationFilePath();
        arguments << QStringLiteral("--start") << folder << record;
    } else {
        program = QStringLiteral(KVX_TOOL_PATH);
        arguments << QLatin1String(commandNames[int(command)]) << QStringLiteral("--json")
                  << QStringLiteral("--record") << record << folder;
    }

    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    if (!child.waitForStarted(30000)) {
        timing.failure = QStringLiteral("did not start");
        return false;
    }
    if (!child.waitForFinished(limitSeconds * 1000)) {
        child.kill();
        child.waitForFinished(-1);
        timing.overLimit = true;
        return false;
    }
    const qint64 elapsed = timer.nsecsElapsed();
    // 0: everything started or would; 1: some bundle did not, which the product shape has.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() > 1) {
        timing.failure = QStringLiteral("exit %1").arg(child.exitCode());
        return false;
    }
    if (command == Command::Start) {
        QFile file(output);
        if (!file.open(QIODevice::ReadOnly)) {
            timing.failure = QStringLiteral("no output");
            return false;
        }
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        if (fields.size() != 3 || fields.at(0) != "START") {
            timing.failure = QStringLiteral("no START line");
            return false;
        }
        const qint64 inside = fields.at(1).toLongLong();
        if (timing.startNanoseconds < 0 || inside < timing.startNanoseconds)
            timing.startNanoseconds = inside;
    }
    if (timing.nanoseconds < 0 || elapsed < timing.nanoseconds)
        timing.nanoseconds = elapsed;
    return true;
}

// The report of the last run must be a whole one: one entry per manifest found.
QString checkReport(Command command, const QString &root, qint64 manifests)
{
    QFile file(root + QStringLiteral("/%1.out").arg(QLatin1String(commandNames[int(command)])));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no report");
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    const int bundles = report.value(QStringLiteral("bundles")).toArray().size();
    if (bundles != manifests)
        return QStringLiteral("report has %1 bundles, not %2").arg(bundles).arg(manifests);
    return QString();
}

CountResult measure(qint64 count, int repeat, int limitSeconds, bool keep)
{
    CountResult result;
    result.count = count;
    QTemporaryDir folder(QDir::tempPath() + QLatin1String("/kvx-tool-bench-XXXXXX"));
    folder.setAutoRemove(!keep);
    const QString root = folder.path();

    QElapsedTimer clock;
    clock.start();
    InstallationWriter writer(libraryFiles());
    if (!writer.write(root, InstallationShape::Product, count)) {
        result.failure = writer.getError();
        return result;
    }
    result.installed = writer.getSummary();

    // The previous start: it rewrites the record the writer put in place, and what it wrote is
    // the record every timed run begins from. It also warms the page cache.
    const QString recorded = root + QLatin1String("/selection.recorded.json");
    Timing previous;
    if (!runOnce(Command::Start, root, root + QLatin1String("/selection.previous.json"),
                 limitSeconds, previous)
        || !copyFresh(root + QLatin1String("/selection.json"), recorded)) {
        result.failure
            = QStringLiteral("the previous start failed: %1")
                  .arg(previous.overLimit ? QStringLiteral("over the limit") : previous.failure);
        return result;
    }
    result.recordEntries = countRecordEntries(recorded);
    say(QStringLiteral("# %1 bundles: %2 manifests (%3 encrypted), %4 names (%5 in several "
                       "versions), record of the previous start %6 entries; written in %7 s, "
                       "below %8")
            .arg(count)
            .arg(result.installed.manifests)
            .arg(result.installed.encrypted)
            .arg(result.installed.names)
            .arg(result.installed.multiVersionNames)
            .arg(result.recordEntries)
            .arg(QString::number(double(clock.elapsed()) / 1000, 'f', 1))
            .arg(root));

    // Rounds interleave the three commands, so that a slow spell of the machine does not fall on
    // one of them alone.
    for (int round = 0; round < repeat; ++round) {
        for (int c = 0; c < 3; ++c) {
            Timing &timing = result.timings[c];
            if (timing.overLimit || !timing.failure.isEmpty())
                continue;
            const Command command = Command(c);
            clock.restart();
            const bool finished = runOnce(command, root, recorded, limitSeconds, timing);
            say(QStringLiteral("  %1 round %2: %3")
                    .arg(QLatin1String(commandNames[c]))
                    .arg(round + 1)
                    .arg(finished               ? ms(clock.nsecsElapsed()) + QStringLiteral(" ms")
                             : timing.overLimit ? QStringLiteral("over the limit")
                                                : timing.failure));
            if (finished && command != Command::Start && round == repeat - 1)
                timing.failure = checkReport(command, root, result.installed.manifests);
        }
    }
    return result;
}

QString cell(const QString &text, int width)
{
    return text.rightJustified(width);
}

QString timeCell(const Timing &timing, int limitSeconds, bool inside = false)
{
    if (timing.overLimit)
        return QStringLiteral("> %1 s").arg(limitSeconds);
    if (!timing.failure.isEmpty() || timing.nanoseconds < 0)
        return QStringLiteral("failed");
    return ms(inside ? timing.startNanoseconds : timing.nanoseconds);
}

// a / b, or a lower bound when a is over the limit.
QString ratioCell(const Timing &a, qint64 b, int limitSeconds, int decimals = 2)
{
    if (b <= 0 || (!a.overLimit && (a.nanoseconds < 0 || !a.failure.isEmpty())))
        return QStringLiteral("-");
    if (a.overLimit)
        return QStringLiteral("> ")
            + QString::number(double(limitSeconds) * 1e9 / double(b), 'f', 0);
    return QString::number(double(a.nanoseconds) / double(b), 'f', decimals);
}

void printTable(const QList<CountResult> &results, int limitSeconds)
{
    say(QString());
    say(QStringLiteral(
        "Times in ms, lowest of the runs. start: FrameWork::start inside its "
        "process; start process, plan, run: from spawn to exit. Ratios over start."));
    say(cell(QStringLiteral("N"), 8) + cell(QStringLiteral("record"), 8)
        + cell(QStringLiteral("start"), 10) + cell(QStringLiteral("start proc"), 11)
        + cell(QStringLiteral("plan"), 11) + cell(QStringLiteral("run"), 11)
        + cell(QStringLiteral("plan/start"), 11) + cell(QStringLiteral("run/start"), 11));
    for (const CountResult &result : results) {
        QString line = cell(QString::number(result.count), 8);
        if (!result.failure.isEmpty()) {
            say(line + QStringLiteral("  ") + result.failure);
            continue;
        }
        const Timing &start = result.timings[int(Command::Start)];
        const Timing &plan = result.timings[int(Command::Plan)];
        const Timing &run = result.timings[int(Command::Run)];
        line += cell(QString::number(result.recordEntries), 8)
            + cell(timeCell(start, limitSeconds, true), 10)
            + cell(timeCell(start, limitSeconds), 11) + cell(timeCell(plan, limitSeconds), 11)
            + cell(timeCell(run, limitSeconds), 11)
            + cell(ratioCell(plan, start.startNanoseconds, limitSeconds), 11)
            + cell(ratioCell(run, start.startNanoseconds, limitSeconds), 11);
        say(line);
        for (int c = 0; c < 3; ++c) {
            if (!result.timings[c].failure.isEmpty())
                say(QStringLiteral("  %1 at %2: %3")
                        .arg(QLatin1String(commandNames[c]))
                        .arg(result.count)
                        .arg(result.timings[c].failure));
        }
    }
}

// Growth from one count to ten times as many: at most 12 is close to linear.
void printGrowth(const QList<CountResult> &results, int limitSeconds)
{
    for (const CountResult &small : results) {
        for (const CountResult &large : results) {
            if (large.count != small.count * 10 || !small.failure.isEmpty()
                || !large.failure.isEmpty())
                continue;
            QStringList parts;
            for (int c = 0; c < 3; ++c) {
                const Timing &a = small.timings[c];
                const Timing &b = large.timings[c];
                const qint64 from = c == int(Command::Start) ? a.startNanoseconds : a.nanoseconds;
                parts << QLatin1String(commandNames[c]) + QLatin1Char(' ')
                        + (c == int(Command::Start) && !b.overLimit && b.failure.isEmpty()
                               ? QString::number(double(b.startNanoseconds)
                                                     / double(qMax<qint64>(1, from)),
                                                 'f', 1)
                               : ratioCell(b, from, limitSeconds, 1));
            }
            say(QStringLiteral("Growth %1 -> %2: ").arg(small.count).arg(large.count)
                + parts.join(QStringLiteral(", ")));
        }
    }
}

void usage()
{
    say(QStringLiteral(
        "Usage:\n"
        "  kvx_tool_bench --all [--counts 1000,10000,100000] [--repeat R] [--limit S] [--keep]\n"
        "      for each count: writes a product installation, lets a start write the record,\n"
        "      then times the framework's start, kvx plan --json and kvx run --json R times\n"
        "      each (default 3, the lowest kept), every run killed after S seconds (default\n"
        "      300); --keep leaves the installations in the temporary folder\n"
        "  kvx_tool_bench --start FOLDER RECORD\n"
        "      one framework start in this process; prints START <ns> <messages>"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    const auto option = [&](const QString &name, const QString &fallback) {
        const int at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
    };

    if (arguments.value(0) == QLatin1String("--start") && arguments.size() == 3)
        return runStart(arguments.at(1), arguments.at(2));
    if (!arguments.contains(QStringLiteral("--all"))) {
        usage();
        return arguments.contains(QStringLiteral("--help")) ? 0 : 2;
    }

    QList<qint64> counts;
    for (const QString &text :
         option(QStringLiteral("--counts"), QStringLiteral("1000,10000,100000"))
             .split(QLatin1Char(','))) {
        if (text.toLongLong() > 0)
            counts << text.toLongLong();
    }
    const int repeat = qMax(1, option(QStringLiteral("--repeat"), QStringLiteral("3")).toInt());
    const int limit = qMax(1, option(QStringLiteral("--limit"), QStringLiteral("300")).toInt());
    const bool keep = arguments.contains(QStringLiteral("--keep"));

    QList<CountResult> results;
    for (qint64 count : qAsConst(counts)) {
        say(QStringLiteral("== %1 bundles").arg(count));
        results << measure(count, repeat, limit, keep);
    }
    printTable(results, limit);
    printGrowth(results, limit);
    return 0;
}
