// The start-at-scale benchmark. For each case it writes an installation, measures the floor
// (walking the folders and reading every manifest's bytes) and then runs the stages of a real
// start one after another on one FrameWork, as runStart does, timing each stage and counting the
// heap bytes it holds.
//
//   kvx_start_bench --all                      every case, each in a process of its own
//   kvx_start_bench --case product --count N   one case in this process
//   kvx_start_bench --help
#include "AllocationCounter.h"
#include "BenchText.h"
#include "CaseRun.h"
#include "ChildProcess.h"
#include "PageCache.h"
#include "ResultTables.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using BenchText::say;

namespace {

// Starts after the timed ones, each on the record the one before it wrote.
constexpr int followingStarts = 3;

// A case as the parent runs it: which child processes, started how.
struct PlannedCase
{
    CaseSpec spec;
    QString shapeName;
    QStringList launcher; // empty: the child is started directly
    QStringList flags; // given to the timed starts
    int rounds = 1; // timed starts; the lowest of each figure is kept
    bool startsOnOwnRecord = false; // more starts, each on the record the one before wrote
};

void usage()
{
    say(QStringLiteral(
        "Usage:\n"
        "  kvx_start_bench --all [--counts 1000,10000,100000] [--worst N] [--repeat R]\n"
        "                        [--two-cores N] [--cold N] [--timeout S]\n"
        "      every case, each start in a process of its own (R starts of each product\n"
        "      case, default 3, the lowest times kept; one of each worst-case shape), then\n"
        "      the table and the growth ratios; --worst 0 leaves the worst-case shapes out;\n"
        "      --two-cores and --cold (default: the largest count, 0 leaves it out) add the\n"
        "      product case pinned to cores 0 and 1 with taskset, and the product case on a\n"
        "      cold page cache (root only)\n"
        "  kvx_start_bench --case SHAPE --count N [--dir FOLDER] [--keep] [--reuse] [--cold]\n"
        "                  [--keep-record] [--no-floor] [--no-floor-check] [--no-count]\n"
        "      one case in this process; SHAPE is product, chain, group, hub or failing-hub;\n"
        "      FOLDER (default: a temporary folder, removed unless --keep) receives the\n"
        "      installation; --reuse starts on the installation already in FOLDER (for\n"
        "      profiling); --cold drops the page cache before the floor walk and before the\n"
        "      start; --keep-record starts on the record the last start wrote; --no-floor\n"
        "      leaves the floor out, --no-floor-check the check of the floor's walk against\n"
        "      the start's; --no-count turns the allocation counter off"));
}

// taskset, when it is there and may pin this process to cores 0 and 1; otherwise why not.
QStringList twoCoreLauncher(QString *why)
{
    const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
    if (taskset.isEmpty()) {
        *why = QStringLiteral("taskset not found (util-linux provides it)");
        return {};
    }
    const QStringList launcher { taskset, QStringLiteral("-c"), QStringLiteral("0,1") };
    QProcess probe;
    probe.start(taskset,
                launcher.mid(1) << QCoreApplication::applicationFilePath()
                                << QStringLiteral("--help"));
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit
        || probe.exitCode() != 0) {
        *why = QStringLiteral("taskset -c 0,1 fails here (%1)")
                   .arg(QString::fromLocal8Bit(probe.readAllStandardError().trimmed()));
        return {};
    }
    return launcher;
}

// The cases --all runs, in order; what cannot run here goes to the notes.
QList<PlannedCase> planCases(const QList<qint64> &counts, qint64 worst, qint64 twoCores,
                             qint64 cold, int repeat, QStringList &notes)
{
    QList<PlannedCase> plan;
    const auto product = [&](const QString &label, qint64 count) {
        PlannedCase planned;
        planned.spec = CaseSpec { label, InstallationShape::Product, count };
        planned.shapeName = QStringLiteral("product");
        planned.rounds = repeat;
        planned.startsOnOwnRecord = true;
        return planned;
    };
    for (qint64 count : counts)
        plan << product(QStringLiteral("product"), count);
    if (twoCores > 0) {
        QString why;
        PlannedCase planned = product(QStringLiteral("product, 2 cores"), twoCores);
        planned.launcher = twoCoreLauncher(&why);
        if (planned.launcher.isEmpty())
            notes << QStringLiteral("product, 2 cores: skipped: %1").arg(why);
        else
            plan << planned;
    }
    if (cold > 0) {
        QString why;
        PlannedCase planned = product(QStringLiteral("product, cold"), cold);
        planned.flags << QStringLiteral("--cold");
        planned.rounds = 1; // each drop gives one cold walk and one cold start
        if (!PageCache::drop(&why))
            notes << QStringLiteral("product, cold: skipped: %1 (it needs root and a writable "
                                    "/proc/sys/vm/drop_caches)")
                         .arg(why);
        else
            plan << planned;
    }
    if (worst <= 0)
        return plan;
    const QList<QPair<CaseSpec, QString>> shapes {
        { { QStringLiteral("chain"), InstallationShape::Chain, worst }, QStringLiteral("chain") },
        { { QStringLiteral("one-name-group"), InstallationShape::NameGroup, worst },
          QStringLiteral("group") },
        { { QStringLiteral("hub"), InstallationShape::Hub, worst }, QStringLiteral("hub") },
        { { QStringLiteral("failing-hub"), InstallationShape::FailingHub, worst },
          QStringLiteral("failing-hub") },
    };
    for (const auto &shape : shapes) {
        PlannedCase planned;
        planned.spec = shape.first;
        planned.shapeName = shape.second;
        plan << planned;
    }
    return plan;
}

// Keeps the lowest of each time over the starts: what the machine can do when nothing else gets
// in the way.
void keepLowest(CaseResult &best, const CaseResult &result)
{
    for (const char *key : { "discovery", "reading", "resolution", "selection", "ordering",
                             "activation", "total", "floor", "qtfloor", "cputotal", "cpufloor" }) {
        const QString name = QLatin1String(key);
        best.values[name] = QString::number(
            qMin(best.values.value(name).toLongLong(), result.values.value(name).toLongLong()));
    }
}

// The starts of one case. Its installation is written by the first start into the folder (unless
// an earlier case of the same shape and count left it there) and started on `rounds` times, each
// start in a fresh process that puts the previous start's record back first; then, for the
// record's sake, twice more on the record the start before wrote, without the floor.
CaseResult runPlanned(const PlannedCase &planned, int timeout, const QString &folder)
{
    say(QStringLiteral("== %1, N = %2").arg(planned.spec.label).arg(planned.spec.count));
    // With --reuse a child writes the installation only where there is none yet.
    const QStringList place { QStringLiteral("--dir"), folder, QStringLiteral("--keep"),
                              QStringLiteral("--reuse") };
    CaseResult best;
    int writes = 0;
    for (int round = 0; round < planned.rounds; ++round) {
        QStringList extra = place + planned.flags;
        // The installation is the same for every round: one check of the floor is enough.
        if (round > 0)
            extra << QStringLiteral("--no-floor-check");
        const CaseResult result
            = runChild(planned.spec, planned.shapeName, timeout, extra, planned.launcher);
        if (!result.failure.isEmpty())
            return result;
        writes += result.values.value(QStringLiteral("recordwrites")).toInt();
        if (round == 0)
            best = result;
        else
            keepLowest(best, result);
    }
    best.values[QStringLiteral("timedwrites")] = QString::number(writes);
    best.values[QStringLiteral("timedstarts")] = QString::number(planned.rounds);
    if (!planned.startsOnOwnRecord)
        return best;
    // The first of these starts can still choose differently from the timed one (its record
    // names only what that start started), so the writes are listed start by start: a
    // selection that has settled writes nothing.
    QStringList writesPerStart;
    for (int start = 0; start < followingStarts; ++start) {
        const QStringList extra
            = place + QStringList { QStringLiteral("--keep-record"), QStringLiteral("--no-floor") };
        say(QStringLiteral("-- start %1 on the record the start before wrote").arg(start + 1));
        const CaseResult result
            = runChild(planned.spec, planned.shapeName, timeout, extra, planned.launcher);
        if (!result.failure.isEmpty()) {
            say(QStringLiteral("  start failed: ") + result.failure);
            writesPerStart << QStringLiteral("failed");
            continue;
        }
        writesPerStart << result.values.value(QStringLiteral("recordwrites"));
    }
    best.values[QStringLiteral("followingwrites")] = writesPerStart.join(QLatin1Char(' '));
    return best;
}

QString installationKey(const PlannedCase &planned)
{
    return planned.shapeName + QLatin1Char(' ') + QString::number(planned.spec.count);
}

// Cases of the same shape and count start on one installation: writing 100,000 manifests takes
// longer than a start. Each folder goes once the last case on it has run.
void runPlan(const QList<PlannedCase> &plan, int timeout, QList<CaseResult> &results)
{
    QMap<QString, std::shared_ptr<QTemporaryDir>> folders;
    for (int i = 0; i < plan.size(); ++i) {
        const QString key = installationKey(plan.at(i));
        std::shared_ptr<QTemporaryDir> &folder = folders[key];
        if (!folder)
            folder = std::make_shared<QTemporaryDir>(QDir::tempPath()
                                                     + QLatin1String("/kvx-start-bench-XXXXXX"));
        results << runPlanned(plan.at(i), timeout, folder->path());
        const bool usedLater
            = std::any_of(plan.begin() + i + 1, plan.end(),
                          [&](const PlannedCase &later) { return installationKey(later) == key; });
        if (!usedLater)
            folders.remove(key);
    }
}

int runOneCase(const QStringList &arguments, const QString &shapeName, const QString &count,
               const QString &label, const QString &root)
{
    CaseSpec spec;
    if (!parseShape(shapeName, spec.shape)) {
        usage();
        return 2;
    }
    spec.count = count.toLongLong();
    spec.label = label.isEmpty() ? shapeName : label;
    if (spec.count <= 0) {
        usage();
        return 2;
    }
    CaseOptions options;
    options.root = root;
    options.keep = arguments.contains(QStringLiteral("--keep"));
    options.reuse = arguments.contains(QStringLiteral("--reuse"));
    options.cold = arguments.contains(QStringLiteral("--cold"));
    options.keepRecord = arguments.contains(QStringLiteral("--keep-record"));
    options.floor = !arguments.contains(QStringLiteral("--no-floor"));
    options.floorCheck = !arguments.contains(QStringLiteral("--no-floor-check"));
    return runCase(spec, options);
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

    if (arguments.contains(QStringLiteral("--no-count")))
        AllocationCounter::setEnabled(false);
    if (arguments.contains(QStringLiteral("--case")))
        return runOneCase(arguments, option(QStringLiteral("--case"), QString()),
                          option(QStringLiteral("--count"), QStringLiteral("10000")),
                          option(QStringLiteral("--label"), QString()),
                          option(QStringLiteral("--dir"), QString()));
    if (!arguments.contains(QStringLiteral("--all"))) {
        usage();
        return arguments.contains(QStringLiteral("--help")) ? 0 : 2;
    }

    QList<qint64> counts;
    const QStringList countTexts
        = option(QStringLiteral("--counts"), QStringLiteral("1000,10000,100000"))
              .split(QLatin1Char(','));
    for (const QString &text : countTexts) {
        if (text.toLongLong() > 0)
            counts << text.toLongLong();
    }
    const QString largest
        = QString::number(counts.isEmpty() ? 0 : *std::max_element(counts.begin(), counts.end()));
    const qint64 worst = option(QStringLiteral("--worst"), QStringLiteral("100000")).toLongLong();
    const qint64 twoCores = option(QStringLiteral("--two-cores"), largest).toLongLong();
    const qint64 cold = option(QStringLiteral("--cold"), largest).toLongLong();
    const int timeout = option(QStringLiteral("--timeout"), QStringLiteral("300")).toInt();
    const int repeat = qMax(1, option(QStringLiteral("--repeat"), QStringLiteral("3")).toInt());

    QStringList notes;
    const QList<PlannedCase> plan = planCases(counts, worst, twoCores, cold, repeat, notes);
    for (const QString &note : qAsConst(notes))
        say(QStringLiteral("# ") + note);
    QList<CaseResult> results;
    runPlan(plan, timeout, results);
    ResultTables::printTable(results);
    ResultTables::printPeaks(results);
    ResultTables::printGrowth(results);
    ResultTables::printRecordWrites(results);
    for (const QString &note : qAsConst(notes))
        say(note);
    if (!AllocationCounter::isAvailable())
        say(QStringLiteral("(bytes are not counted on this platform)"));
    return 0;
}
