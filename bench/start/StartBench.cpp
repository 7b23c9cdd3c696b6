// The start-at-scale benchmark. For each case it writes an installation, measures the floor
// (walking the folders and reading every manifest's bytes) and then runs the stages of a real
// start one after another on one FrameWork and its BundleManager, as BundleManager::start does,
// timing each stage and counting the heap bytes it holds.
//
//   kvx_start_bench --all                      every case, each in a process of its own
//   kvx_start_bench --case product --count N   one case in this process
//   kvx_start_bench --help
#include "AllocationCounter.h"
#include "FloorWalk.h"
#include "InstallationWriter.h"

#include "Bundle.h"
#include "BundleManager.h"
#include "FrameWork.h"
#include "ServiceRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

const char *const stageNames[]
    = { "discovery", "reading", "resolution", "selection", "ordering", "activation" };
const int stageCount = 6;

struct CaseSpec
{
    QString label;
    InstallationShape shape;
    qint64 count;
};

bool parseShape(const QString &text, InstallationShape &shape)
{
    static const QMap<QString, InstallationShape> shapes {
        { QStringLiteral("product"), InstallationShape::Product },
        { QStringLiteral("chain"), InstallationShape::Chain },
        { QStringLiteral("group"), InstallationShape::NameGroup },
        { QStringLiteral("hub"), InstallationShape::Hub },
        { QStringLiteral("failing-hub"), InstallationShape::FailingHub },
    };
    if (!shapes.contains(text))
        return false;
    shape = shapes.value(text);
    return true;
}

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

int messageCount = 0;
QString firstMessage;

void countMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (messageCount++ == 0)
        firstMessage = text;
}

// Sum of the UTF-16 payload of the bundle's own texts, as the record holds them.
qint64 textBytes(const Bundle *bundle)
{
    qint64 characters
        = bundle->getManifestPath().size() + bundle->getName().size() + bundle->getVersion().size();
    const QStringList libraries = bundle->getLibraries();
    for (const QString &library : libraries)
        characters += library.size();
    const QVector<DependencySpec> dependencies = bundle->getDependencies();
    for (const DependencySpec &dependency : dependencies)
        characters += dependency.name.size() + dependency.version.size();
    return characters * 2;
}

QStringList libraryFiles()
{
    return { QStringLiteral(KVX_BENCH_INIT_A), QStringLiteral(KVX_BENCH_INIT_B),
             QStringLiteral(KVX_BENCH_INIT_C), QStringLiteral(KVX_BENCH_PLAIN_X),
             QStringLiteral(KVX_BENCH_PLAIN_Y) };
}

// One case in this process: prints progress lines and a final RESULT line of key=value pairs.
int runCase(const CaseSpec &spec, const QString &givenRoot, bool keep, bool reuse)
{
    // A folder of our own only when none is given: a given folder is the caller's to remove.
    std::unique_ptr<QTemporaryDir> temporary;
    if (givenRoot.isEmpty()) {
        temporary.reset(
            new QTemporaryDir(QDir::tempPath() + QLatin1String("/kvx-start-bench-XXXXXX")));
        temporary->setAutoRemove(!keep);
    }
    const QString root = temporary ? temporary->path() : givenRoot;

    QElapsedTimer timer;
    timer.start();
    InstallationWriter writer(libraryFiles());
    InstallationSummary installed;
    if (reuse && QFile::exists(root + QLatin1String("/selection.previous.json"))) {
        // For profiling: the installation written by an earlier run with the same arguments.
        installed.root = QDir(root).absolutePath();
        installed.bundleFolder = installed.root + QLatin1String("/bundles");
        installed.recordPath = installed.root + QLatin1String("/selection.json");
    } else if (!writer.write(root, spec.shape, spec.count)) {
        say(QStringLiteral("ERROR %1").arg(writer.getError()));
        return 1;
    } else {
        installed = writer.getSummary();
    }
    say(QStringLiteral("# %1: wrote %2 manifests (%3 encrypted%4), %5 names (%6 in several "
                       "versions), %7 with an unsatisfiable dependency, %8 dependencies, %9 "
                       "folders, %10 record entries, %11 MB, in %12 ms, below %13")
            .arg(spec.label)
            .arg(installed.manifests)
            .arg(installed.encrypted)
            .arg(installed.cipherAvailable ? QString() : QStringLiteral(": cipher not available"))
            .arg(installed.names)
            .arg(installed.multiVersionNames)
            .arg(installed.unsatisfiable)
            .arg(installed.dependencies)
            .arg(installed.folders)
            .arg(installed.recordEntries)
            .arg(QString::number(double(installed.manifestBytes) / 1e6, 'f', 1))
            .arg(timer.elapsed())
            .arg(root));

    // Warm the page cache and the directory cache for both walks, then take the best of two of
    // each: the floor is as low as this machine can make it.
    FloorWalk::walkNative(installed.bundleFolder);
    FloorWalk::walkQt(installed.bundleFolder);
    FloorResult floor;
    FloorResult qtFloor;
    qint64 floorCpu = 0;
    for (int round = 0; round < 2; ++round) {
        const FloorResult native = FloorWalk::walkNative(installed.bundleFolder);
        if (round == 0 || native.nanoseconds < floor.nanoseconds)
            floor = native;
        if (round == 0 || native.cpuNanoseconds < floorCpu)
            floorCpu = native.cpuNanoseconds;
        const FloorResult qt = FloorWalk::walkQt(installed.bundleFolder);
        if (round == 0 || qt.nanoseconds < qtFloor.nanoseconds)
            qtFloor = qt;
    }
    say(QStringLiteral("# floor: %1 manifests, %2 bytes, %3 folders: %4 ms native, %5 ms with Qt")
            .arg(floor.files)
            .arg(floor.bytes)
            .arg(floor.folders)
            .arg(ms(floor.nanoseconds), ms(qtFloor.nanoseconds)));

    InstallationWriter::restoreRecord(root);
    qInstallMessageHandler(countMessage);

    // The stages of BundleManager::start, each given what the one before returned, with the
    // facts recorded as a start records them. The framework object supplies the registry and the
    // shared object map; the bundles are this function's.
    FrameWork framework;
    StartFacts facts;
    Discovery discovery;
    ReadBundles read;
    QList<Bundle *> resolved;
    Selection selection;
    StartOrder order;

    qint64 stageTimes[stageCount] = {};
    qint64 stagePeaks[stageCount] = {};
    qint64 stageLive[stageCount] = {};
    const std::function<void()> stages[stageCount] = {
        [&] { discovery = StartStage::discover({ installed.bundleFolder }); },
        [&] {
            facts.resize(discovery.manifestPaths.size());
            read = StartStage::read(discovery.manifestPaths, 0);
        },
        [&] { resolved = StartStage::resolve(read.valid, &facts); },
        [&] {
            selection
                = StartStage::select(resolved, installed.recordPath, SelectionOptions(), &facts);
        },
        [&] {
            order = StartStage::order(resolved, selection.chosen, &facts);
            // As in a start, what ordering was given goes once it has the order.
            selection.chosen.clear();
        },
        [&] {
            facts.addLoadFailures(StartStage::activate(order.order, {}, framework.getRegistry(),
                                                       framework.getSharedMap()));
        },
    };
    const qint64 baseline = AllocationCounter::liveBytes();
    qint64 total = 0;
    qint64 totalCpu = 0;
    qint64 selected = 0;
    for (int s = 0; s < stageCount; ++s) {
        say(QStringLiteral("BEGIN %1").arg(QLatin1String(stageNames[s])));
        AllocationCounter::resetPeak();
        timer.restart();
        const qint64 cpuStart = FloorWalk::processCpuNanoseconds();
        stages[s]();
        stageTimes[s] = timer.nsecsElapsed();
        totalCpu += FloorWalk::processCpuNanoseconds() - cpuStart;
        stagePeaks[s] = AllocationCounter::peakBytes() - baseline;
        stageLive[s] = AllocationCounter::liveBytes() - baseline;
        total += stageTimes[s];
        if (s == 3)
            selected = selection.chosen.size();
        say(QStringLiteral("STAGE %1 %2 ms")
                .arg(QLatin1String(stageNames[s]))
                .arg(ms(stageTimes[s])));
    }
    qInstallMessageHandler(nullptr);

    const QList<Bundle *> bundles = read.valid;
    QMap<qint32, qint64> states;
    qint64 texts = 0;
    for (const Bundle *bundle : bundles) {
        ++states[bundle->getState()];
        texts += textBytes(bundle);
    }
    const qint64 bundleCount = qMax<qint64>(1, bundles.size());
    qint64 peakToOrdering = 0;
    for (int s = 0; s < stageCount - 1; ++s)
        peakToOrdering = qMax(peakToOrdering, stagePeaks[s]);

    QStringList result;
    result << QStringLiteral("case=%1").arg(spec.label) << QStringLiteral("n=%1").arg(spec.count)
           << QStringLiteral("manifests=%1").arg(discovery.manifestPaths.size())
           << QStringLiteral("bundles=%1").arg(bundles.size())
           << QStringLiteral("resolved=%1").arg(resolved.size())
           << QStringLiteral("unresolved=%1").arg(states.value(Unresolved))
           << QStringLiteral("selected=%1").arg(selected)
           << QStringLiteral("started=%1").arg(order.order.size())
           << QStringLiteral("active=%1").arg(states.value(Active))
           << QStringLiteral("initialized=%1").arg(states.value(Initialized))
           << QStringLiteral("loadfailed=%1").arg(states.value(LoadFailed))
           << QStringLiteral("messages=%1").arg(messageCount);
    for (int s = 0; s < stageCount; ++s)
        result << QStringLiteral("%1=%2").arg(QLatin1String(stageNames[s])).arg(stageTimes[s]);
    result << QStringLiteral("total=%1").arg(total)
           << QStringLiteral("floor=%1").arg(floor.nanoseconds)
           << QStringLiteral("cputotal=%1").arg(totalCpu)
           << QStringLiteral("cpufloor=%1").arg(floorCpu)
           << QStringLiteral("qtfloor=%1").arg(qtFloor.nanoseconds)
           << QStringLiteral("filebytes=%1").arg(floor.bytes / qMax<qint64>(1, floor.files))
           << QStringLiteral("textbytes=%1").arg(texts / bundleCount)
           << QStringLiteral("peakbytes=%1").arg(peakToOrdering / bundleCount)
           << QStringLiteral("keptbytes=%1").arg(stageLive[stageCount - 2] / bundleCount)
           << QStringLiteral("activationbytes=%1")
                  .arg((stageLive[stageCount - 1] - stageLive[stageCount - 2]) / bundleCount)
           << QStringLiteral("counted=%1").arg(AllocationCounter::isAvailable() ? 1 : 0);
    for (int s = 0; s < stageCount; ++s)
        result << QStringLiteral("peak.%1=%2")
                      .arg(QLatin1String(stageNames[s]))
                      .arg(stagePeaks[s] / bundleCount);
    if (messageCount > 0)
        say(QStringLiteral("# %1 message(s) from the library, the first: %2")
                .arg(messageCount)
                .arg(firstMessage));
    say(QStringLiteral("RESULT ") + result.join(QLatin1Char(' ')));
    qDeleteAll(read.valid);
    qDeleteAll(read.invalid);
    return 0;
}

struct CaseResult
{
    CaseSpec spec;
    QMap<QString, QString> values;
    QString failure; // empty when the case finished
};

CaseResult runChild(const CaseSpec &spec, const QString &shapeName, int timeoutSeconds,
                    const QStringList &extra)
{
    CaseResult outcome;
    outcome.spec = spec;
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList { QStringLiteral("--case"), shapeName, QStringLiteral("--count"),
                              QString::number(spec.count), QStringLiteral("--label"), spec.label }
                    + extra);
    QString lastBegun;
    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    bool finished = false;
    while (!finished) {
        finished = child.waitForFinished(200);
        pending += child.readAll();
        int newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(pending.left(newline));
            pending.remove(0, newline + 1);
            if (line.startsWith(QLatin1String("RESULT "))) {
                const QStringList pairs = line.mid(7).split(QLatin1Char(' '));
                for (const QString &pair : pairs)
                    outcome.values.insert(pair.section(QLatin1Char('='), 0, 0),
                                          pair.section(QLatin1Char('='), 1));
                continue;
            }
            if (line.startsWith(QLatin1String("BEGIN "))) {
                lastBegun = line.mid(6);
                continue;
            }
            say(QStringLiteral("  ") + line);
        }
        if (!finished && clock.elapsed() > qint64(timeoutSeconds) * 1000) {
            child.kill();
            child.waitForFinished(-1);
            outcome.failure
                = QStringLiteral("timed out after %1 s in %2").arg(timeoutSeconds).arg(lastBegun);
            return outcome;
        }
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0
        || outcome.values.isEmpty())
        outcome.failure = QStringLiteral("crashed or failed (exit %1) in %2")
                              .arg(child.exitCode())
                              .arg(lastBegun.isEmpty() ? QStringLiteral("generation") : lastBegun);
    return outcome;
}

QString cell(const QString &text, int width)
{
    return text.rightJustified(width);
}

void printTable(const QList<CaseResult> &results)
{
    QString header = cell(QStringLiteral("case"), 18) + cell(QStringLiteral("N"), 8);
    for (const char *stage : stageNames)
        header += cell(QString::fromLatin1(stage), 11);
    header += cell(QStringLiteral("total"), 10) + cell(QStringLiteral("floor"), 9)
        + cell(QStringLiteral("ratio"), 7) + cell(QStringLiteral("cpu"), 6)
        + cell(QStringLiteral("qtfloor"), 9) + cell(QStringLiteral("B/peak"), 8)
        + cell(QStringLiteral("B/kept"), 8) + cell(QStringLiteral("B/text"), 8)
        + cell(QStringLiteral("B/file"), 8);
    say(QString());
    say(QStringLiteral(
        "Times in ms (wall); ratio = total / floor; cpu = the same ratio in process "
        "CPU time (all threads); bytes per bundle: peak and kept after ordering, the bundle's "
        "own texts (UTF-16) and its manifest file."));
    say(header);
    for (const CaseResult &result : results) {
        QString line = cell(result.spec.label, 18) + cell(QString::number(result.spec.count), 8);
        if (!result.failure.isEmpty()) {
            say(line + QStringLiteral("  ") + result.failure);
            continue;
        }
        const auto value = [&](const char *key) { return result.values.value(QLatin1String(key)); };
        for (const char *stage : stageNames)
            line += cell(ms(value(stage).toLongLong()), 11);
        const double total = value("total").toDouble();
        const double floor = value("floor").toDouble();
        line += cell(ms(qint64(total)), 10) + cell(ms(qint64(floor)), 9)
            + cell(QString::number(total / qMax(1.0, floor), 'f', 2), 7)
            + cell(QString::number(value("cputotal").toDouble()
                                       / qMax(1.0, value("cpufloor").toDouble()),
                                   'f', 2),
                   6)
            + cell(ms(value("qtfloor").toLongLong()), 9) + cell(value("peakbytes"), 8)
            + cell(value("keptbytes"), 8) + cell(value("textbytes"), 8)
            + cell(value("filebytes"), 8);
        say(line);
    }
    say(QString());
    say(QStringLiteral("Outcome per case (started: in the start list after ordering)"));
    for (const CaseResult &result : results) {
        if (!result.failure.isEmpty())
            continue;
        QStringList parts;
        for (const char *key : { "bundles", "resolved", "unresolved", "selected", "started",
                                 "active", "initialized", "loadfailed", "messages" })
            parts << QStringLiteral("%1 %2").arg(QLatin1String(key),
                                                 result.values.value(QLatin1String(key)));
        say(cell(result.spec.label, 18) + cell(QString::number(result.spec.count), 8)
            + QStringLiteral("  ") + parts.join(QStringLiteral(", ")));
    }
}

// Peak heap bytes per bundle held during each stage, above what was held before discovery.
void printPeaks(const QList<CaseResult> &results)
{
    say(QString());
    say(QStringLiteral("Peak bytes per bundle during each stage:"));
    for (const CaseResult &result : results) {
        if (!result.failure.isEmpty())
            continue;
        QStringList parts;
        for (const char *stage : stageNames)
            parts << QStringLiteral("%1 %2").arg(
                QLatin1String(stage),
                result.values.value(QStringLiteral("peak.") + QLatin1String(stage)));
        say(cell(result.spec.label, 18) + cell(QString::number(result.spec.count), 8)
            + QStringLiteral("  ") + parts.join(QStringLiteral(", ")));
    }
    say(QString());
}

// Growth from one count to ten times as many, stage by stage: at most 12 is close to linear.
void printGrowth(const QList<CaseResult> &results)
{
    for (int i = 0; i < results.size(); ++i) {
        for (int j = 0; j < results.size(); ++j) {
            const CaseResult &small = results[i];
            const CaseResult &large = results[j];
            if (small.spec.label != large.spec.label || large.spec.count != small.spec.count * 10
                || !small.failure.isEmpty() || !large.failure.isEmpty())
                continue;
            QStringList parts;
            for (const char *key : { "discovery", "reading", "resolution", "selection", "ordering",
                                     "activation", "total", "floor" }) {
                const double a = small.values.value(QLatin1String(key)).toDouble();
                const double b = large.values.value(QLatin1String(key)).toDouble();
                parts << QStringLiteral("%1 %2")
                             .arg(QLatin1String(key))
                             .arg(b / qMax(1.0, a), 0, 'f', 1);
            }
            say(QStringLiteral("Growth %1 %2 -> %3: ")
                    .arg(small.spec.label)
                    .arg(small.spec.count)
                    .arg(large.spec.count)
                + parts.join(QStringLiteral(", ")));
        }
    }
}

void usage()
{
    say(QStringLiteral(
        "Usage:\n"
        "  kvx_start_bench --all [--counts 1000,10000,100000] [--worst N] [--repeat R]\n"
        "                        [--timeout S]\n"
        "      every case, each start in a process of its own (R starts of each product\n"
        "      case, default 3, the lowest times kept; one of each worst-case shape), then\n"
        "      the table and the growth ratios; --worst 0 leaves the worst-case shapes out\n"
        "  kvx_start_bench --case SHAPE --count N [--dir FOLDER] [--keep] [--reuse] [--no-count]\n"
        "      one case in this process; SHAPE is product, chain, group, hub or failing-hub;\n"
        "      FOLDER (default: a temporary folder, removed unless --keep) receives the\n"
        "      installation; --reuse starts on the installation already in FOLDER (for\n"
        "      profiling); --no-count turns the allocation counter off"));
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
    if (arguments.contains(QStringLiteral("--case"))) {
        CaseSpec spec;
        const QString shapeName = option(QStringLiteral("--case"), QString());
        if (!parseShape(shapeName, spec.shape)) {
            usage();
            return 2;
        }
        spec.count = option(QStringLiteral("--count"), QStringLiteral("10000")).toLongLong();
        spec.label = option(QStringLiteral("--label"), shapeName);
        if (spec.count <= 0) {
            usage();
            return 2;
        }
        return runCase(spec, option(QStringLiteral("--dir"), QString()),
                       arguments.contains(QStringLiteral("--keep")),
                       arguments.contains(QStringLiteral("--reuse")));
    }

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
    const qint64 worst = option(QStringLiteral("--worst"), QStringLiteral("100000")).toLongLong();
    const int timeout = option(QStringLiteral("--timeout"), QStringLiteral("300")).toInt();
    const int repeat = qMax(1, option(QStringLiteral("--repeat"), QStringLiteral("3")).toInt());

    QList<QPair<CaseSpec, QString>> plan;
    for (qint64 count : qAsConst(counts))
        plan << qMakePair(CaseSpec { QStringLiteral("product"), InstallationShape::Product, count },
                          QStringLiteral("product"));
    if (worst > 0) {
        plan << qMakePair(CaseSpec { QStringLiteral("chain"), InstallationShape::Chain, worst },
                          QStringLiteral("chain"))
             << qMakePair(CaseSpec { QStringLiteral("one-name-group"), InstallationShape::NameGroup,
                                     worst },
                          QStringLiteral("group"))
             << qMakePair(CaseSpec { QStringLiteral("hub"), InstallationShape::Hub, worst },
                          QStringLiteral("hub"))
             << qMakePair(CaseSpec { QStringLiteral("failing-hub"), InstallationShape::FailingHub,
                                     worst },
                          QStringLiteral("failing-hub"));
    }

    // Each case writes its installation once and starts on it `repeat` times, each start in a
    // fresh process; the times kept are the lowest of each figure, which is what the machine
    // can do when nothing else gets in the way.
    QList<CaseResult> results;
    for (const auto &entry : qAsConst(plan)) {
        say(QStringLiteral("== %1, N = %2").arg(entry.first.label).arg(entry.first.count));
        QTemporaryDir folder(QDir::tempPath() + QLatin1String("/kvx-start-bench-XXXXXX"));
        CaseResult best;
        const int rounds = entry.first.shape == InstallationShape::Product ? repeat : 1;
        for (int round = 0; round < rounds; ++round) {
            QStringList extra { QStringLiteral("--dir"), folder.path(), QStringLiteral("--keep") };
            if (round > 0)
                extra << QStringLiteral("--reuse");
            const CaseResult result = runChild(entry.first, entry.second, timeout, extra);
            if (round == 0 || !result.failure.isEmpty()) {
                best = result;
                if (!result.failure.isEmpty())
                    break;
                continue;
            }
            for (const char *key :
                 { "discovery", "reading", "resolution", "selection", "ordering", "activation",
                   "total", "floor", "qtfloor", "cputotal", "cpufloor" }) {
                const QString name = QLatin1String(key);
                best.values[name] = QString::number(qMin(best.values.value(name).toLongLong(),
                                                         result.values.value(name).toLongLong()));
            }
        }
        results << best;
    }
    printTable(results);
    printPeaks(results);
    printGrowth(results);
    if (!AllocationCounter::isAvailable())
        say(QStringLiteral("(bytes are not counted on this platform)"));
    return 0;
}
