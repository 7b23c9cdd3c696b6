#include "CaseRun.h"

#include "AllocationCounter.h"
#include "BenchText.h"
#include "FloorWalk.h"
#include "PageCache.h"

#include "ActivationStage.h"
#include "Bundle.h"
#include "FileWriting.h"
#include "FrameWork.h"
#include "OrderingStage.h"
#include "ReadingStage.h"
#include "RecordReadAhead.h"
#include "ResolutionStage.h"
#include "SelectionStage.h"
#include "ServiceRegistration.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#if defined(Q_OS_LINUX)
#include <sched.h>
#endif

using namespace BenchText;

namespace {

int messageCount = 0;
QString firstMessage;

void countMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (messageCount++ == 0)
        firstMessage = text;
}

// The record is replaced through FileAccess::writeFile, which tells its observer each time the
// replacement has reached the folder. That counts every replacement, a second one in the same
// start too, which comparing the file's inode before and after cannot tell apart from one (and a
// freed inode can come back); the price is POSIX only, where the folder can be synchronised.
QString recordFolder;
std::atomic<int> recordReplacements { 0 };

void countRecordReplacement(const QString &folder)
{
    if (QDir::cleanPath(folder) == recordFolder)
        ++recordReplacements;
}

bool recordReplacementsCounted()
{
#if defined(Q_OS_UNIX)
    return true;
#else
    return false;
#endif
}

// Cores this process may run on: what taskset leaves it, where the system tells.
int availableCores()
{
#if defined(Q_OS_LINUX)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return CPU_COUNT(&set);
#endif
    return QThread::idealThreadCount();
}

QString threadsText(int threads)
{
    return threads == 1 ? QStringLiteral("one thread") : QStringLiteral("%1 threads").arg(threads);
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

bool dropPageCache()
{
    QString error;
    if (PageCache::drop(&error))
        return true;
    say(QStringLiteral("ERROR %1").arg(error));
    return false;
}

bool prepareInstallation(const CaseSpec &spec, const QString &root, bool reuse,
                         InstallationSummary &installed)
{
    QElapsedTimer timer;
    timer.start();
    InstallationWriter writer(libraryFiles());
    if (reuse && QFile::exists(root + QLatin1String("/selection.previous.json"))) {
        // For profiling: the installation written by an earlier run with the same arguments.
        installed.root = QDir(root).absolutePath();
        installed.bundleFolder = installed.root + QLatin1String("/bundles");
        installed.recordPath = installed.root + QLatin1String("/selection.json");
        say(QStringLiteral("# %1: starting on the installation already below %2")
                .arg(spec.label, installed.root));
        return true;
    }
    if (!writer.write(root, spec.shape, spec.count)) {
        say(QStringLiteral("ERROR %1").arg(writer.getError()));
        return false;
    }
    installed = writer.getSummary();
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
    return true;
}

struct Floor
{
    FloorResult native;
    FloorResult qt;
    qint64 cpu = 0;
};

// One line of what the floor walked and how long the native walk took, then `rest`.
void sayFloor(const FloorResult &native, const QString &rest)
{
    say(QStringLiteral("# floor: %1, %2 manifests, %3 bytes, %4 folders: %5 %6")
            .arg(threadsText(native.threads))
            .arg(native.files)
            .arg(native.bytes)
            .arg(native.folders)
            .arg(ms(native.nanoseconds), rest));
}

// Warm: the page cache and the directory cache warmed for both walks, then the best of two of
// each, the floor as low as this machine can make it. Cold: one native walk right after the cache
// was dropped, as the first start after a boot would find the files; no Qt walk, which would need
// a drop of its own, and every drop empties the cache for everything else on the machine too.
bool measureFloor(const QString &folder, bool cold, Floor &floor)
{
    if (cold) {
        if (!dropPageCache())
            return false;
        floor.native = FloorWalk::walkNative(folder);
        floor.cpu = floor.native.cpuNanoseconds;
        floor.qt.nanoseconds = -1;
        sayFloor(floor.native,
                 QStringLiteral("ms native (cold page cache: one walk right after the drop, no "
                                "best-of)"));
        return true;
    }
    FloorWalk::walkNative(folder);
    FloorWalk::walkQt(folder);
    for (int round = 0; round < 2; ++round) {
        const FloorResult native = FloorWalk::walkNative(folder);
        if (round == 0 || native.nanoseconds < floor.native.nanoseconds)
            floor.native = native;
        if (round == 0 || native.cpuNanoseconds < floor.cpu)
            floor.cpu = native.cpuNanoseconds;
        const FloorResult qt = FloorWalk::walkQt(folder);
        if (round == 0 || qt.nanoseconds < floor.qt.nanoseconds)
            floor.qt = qt;
    }
    sayFloor(floor.native,
             QStringLiteral("ms native, %1 ms with Qt (warm page cache: best of two after a "
                            "warm-up walk)")
                 .arg(ms(floor.qt.nanoseconds)));
    return true;
}

// The folders the start must have listed to find its manifests: each manifest's folder and every
// folder above it up to the root.
QSet<QString> foldersHolding(const QStringList &manifests, const QString &root)
{
    QSet<QString> folders { root };
    for (const QString &manifest : manifests) {
        QString folder = manifest.left(manifest.lastIndexOf(QLatin1Char('/')));
        while (folder.size() > root.size() && !folders.contains(folder)) {
            folders.insert(folder);
            folder.truncate(folder.lastIndexOf(QLatin1Char('/')));
        }
    }
    return folders;
}

// Holds the floor's walk against the start's: the same manifests read (every file read is one),
// and every folder the start needed listed. A floor that read more or less than the start would
// not be its floor. Untimed: the walk that records its paths is slower.
bool checkFloor(const QString &root, const QStringList &startManifests)
{
    FloorListing listing;
    FloorWalk::walkNative(root, &listing);
    QStringList floorManifests = listing.manifests;
    QStringList manifests = startManifests;
    std::sort(floorManifests.begin(), floorManifests.end());
    std::sort(manifests.begin(), manifests.end());
    const QSet<QString> needed = foldersHolding(startManifests, root);
    const QSet<QString> listed(listing.folders.begin(), listing.folders.end());
    const qint64 missing = (needed - listed).size();
    const bool same = floorManifests == manifests && missing == 0;
    if (same) {
        say(QStringLiteral("# floor check: the floor read the %1 manifests the start read and no "
                           "other file, and listed %2 folders: all %3 the start found manifests "
                           "in, %4 more without any")
                .arg(manifests.size())
                .arg(listed.size())
                .arg(needed.size())
                .arg((listed - needed).size()));
        return true;
    }
    const QSet<QString> floorSet(floorManifests.begin(), floorManifests.end());
    const QSet<QString> startSet(manifests.begin(), manifests.end());
    const QSet<QString> onlyStart = startSet - floorSet;
    const QSet<QString> onlyFloor = floorSet - startSet;
    say(QStringLiteral("# floor check: DIFFERS: %1 manifests read by the start only (%2), %3 by "
                       "the floor only (%4), %5 folders the start needed that the floor missed")
            .arg(onlyStart.size())
            .arg(onlyStart.isEmpty() ? QString() : *onlyStart.begin())
            .arg(onlyFloor.size())
            .arg(onlyFloor.isEmpty() ? QString() : *onlyFloor.begin())
            .arg(missing));
    return false;
}

// What one start found and how long each stage took.
struct StagedStart
{
    StartFacts facts;
    Discovery discovery;
    ReadBundles read;
    QList<Bundle *> resolved;
    Selection selection;
    StartOrder order;
    qint64 times[stageCount] = {};
    qint64 peaks[stageCount] = {};
    qint64 live[stageCount] = {};
    qint64 total = 0;
    qint64 totalCpu = 0;
    qint64 selected = 0;
    int recordWrites = 0;
};

// The stages of runStart, each given what the one before returned, with the facts recorded as a
// start records them. The framework object supplies the registry and the shared
// object map; the bundles are the caller's.
void runStages(const InstallationSummary &installed, FrameWork &framework, StagedStart &run)
{
    FileAccess::WriteObserver recordObserver;
    recordObserver.folderSynced = countRecordReplacement;
    SelectionOptions selectionOptions;
    selectionOptions.recordObserver = &recordObserver;
    std::unique_ptr<RecordReadAhead> recordAhead;
    ManifestStream stream;
    const DiscoveryHooks hooks { [&stream](const QString &path) { stream.add(path); },
                                 [&stream] { stream.stopThreads(); } };
    const std::function<void()> stages[stageCount] = {
        [&] {
            // As in a start, the record is read from the first and the manifests while the walk
            // finds them; this stage ends with the walk, the next with the reading.
            recordAhead = std::make_unique<RecordReadAhead>(installed.recordPath, false);
            selectionOptions.recordAhead = recordAhead.get();
            run.discovery = StartStage::discover({ installed.bundleFolder },
                                                 DiscoveryFacts::PathsOnly, &hooks);
        },
        [&] {
            run.facts.resize(run.discovery.manifestPaths.size());
            run.read = stream.finish(0);
        },
        [&] { run.resolved = StartStage::resolve(run.read.valid, &run.facts); },
        [&] {
            run.selection = StartStage::selectVersions(run.resolved, installed.recordPath,
                                                       selectionOptions, &run.facts);
        },
        [&] {
            run.order = StartStage::order(run.resolved, run.selection.chosen, &run.facts);
            // As in a start, what ordering was given goes once it has the order.
            run.selection.chosen.clear();
        },
        [&] {
            run.facts.addActivation(StartStage::activate(
                run.order.order, {}, framework.getRegistry(), framework.getSharedMap()));
        },
    };
    recordFolder = QDir::cleanPath(QFileInfo(installed.recordPath).absolutePath());
    recordReplacements = 0;
    qInstallMessageHandler(countMessage);
    const qint64 baseline = AllocationCounter::liveBytes();
    QElapsedTimer timer;
    for (int s = 0; s < stageCount; ++s) {
        say(QStringLiteral("BEGIN %1").arg(QLatin1String(stageNames[s])));
        AllocationCounter::resetPeak();
        timer.start();
        const qint64 cpuStart = FloorWalk::processCpuNanoseconds();
        stages[s]();
        run.times[s] = timer.nsecsElapsed();
        run.totalCpu += FloorWalk::processCpuNanoseconds() - cpuStart;
        run.peaks[s] = AllocationCounter::peakBytes() - baseline;
        run.live[s] = AllocationCounter::liveBytes() - baseline;
        run.total += run.times[s];
        if (s == 3)
            run.selected = run.selection.chosen.size();
        say(QStringLiteral("STAGE %1 %2 ms")
                .arg(QLatin1String(stageNames[s]))
                .arg(ms(run.times[s])));
    }
    qInstallMessageHandler(nullptr);
    run.recordWrites = recordReplacements;
}

QStringList resultPairs(const CaseSpec &spec, const StagedStart &run, const Floor &floor)
{
    const QList<Bundle *> bundles = run.read.valid;
    QMap<qint32, qint64> states;
    qint64 texts = 0;
    for (const Bundle *bundle : bundles) {
        ++states[bundle->getState()];
        texts += textBytes(bundle);
    }
    const qint64 bundleCount = qMax<qint64>(1, bundles.size());
    qint64 peakToOrdering = 0;
    for (int s = 0; s < stageCount - 1; ++s)
        peakToOrdering = qMax(peakToOrdering, run.peaks[s]);

    QStringList result;
    // The parent splits the line at spaces.
    result << QStringLiteral("case=%1").arg(QString(spec.label).replace(QLatin1Char(' '), '_'))
           << QStringLiteral("n=%1").arg(spec.count)
           << QStringLiteral("manifests=%1").arg(run.discovery.manifestPaths.size())
           << QStringLiteral("bundles=%1").arg(bundles.size())
           << QStringLiteral("resolved=%1").arg(run.resolved.size())
           << QStringLiteral("unresolved=%1").arg(states.value(Unresolved))
           << QStringLiteral("selected=%1").arg(run.selected)
           << QStringLiteral("started=%1").arg(run.order.order.size())
           << QStringLiteral("active=%1").arg(states.value(Active))
           << QStringLiteral("initialized=%1").arg(states.value(Initialized))
           << QStringLiteral("loadfailed=%1").arg(states.value(LoadFailed))
           << QStringLiteral("messages=%1").arg(messageCount);
    for (int s = 0; s < stageCount; ++s)
        result << QStringLiteral("%1=%2").arg(QLatin1String(stageNames[s])).arg(run.times[s]);
    result << QStringLiteral("total=%1").arg(run.total)
           << QStringLiteral("floor=%1").arg(floor.native.nanoseconds)
           << QStringLiteral("cputotal=%1").arg(run.totalCpu)
           << QStringLiteral("cpufloor=%1").arg(floor.cpu)
           << QStringLiteral("qtfloor=%1").arg(floor.qt.nanoseconds)
           << QStringLiteral("floorthreads=%1").arg(floor.native.threads)
           << QStringLiteral("cores=%1").arg(availableCores())
           << QStringLiteral("recordwrites=%1")
                  .arg(recordReplacementsCounted() ? run.recordWrites : -1)
           << QStringLiteral("filebytes=%1")
                  .arg(floor.native.bytes / qMax<qint64>(1, floor.native.files))
           << QStringLiteral("textbytes=%1").arg(texts / bundleCount)
           << QStringLiteral("peakbytes=%1").arg(peakToOrdering / bundleCount)
           << QStringLiteral("keptbytes=%1").arg(run.live[stageCount - 2] / bundleCount)
           << QStringLiteral("activationbytes=%1")
                  .arg((run.live[stageCount - 1] - run.live[stageCount - 2]) / bundleCount)
           << QStringLiteral("counted=%1").arg(AllocationCounter::isAvailable() ? 1 : 0);
    for (int s = 0; s < stageCount; ++s)
        result << QStringLiteral("peak.%1=%2")
                      .arg(QLatin1String(stageNames[s]))
                      .arg(run.peaks[s] / bundleCount);
    return result;
}

} // namespace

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

int runCase(const CaseSpec &spec, const CaseOptions &options)
{
    // A folder of our own only when none is given: a given folder is the caller's to remove.
    std::unique_ptr<QTemporaryDir> temporary;
    if (options.root.isEmpty()) {
        temporary.reset(
            new QTemporaryDir(QDir::tempPath() + QLatin1String("/kvx-start-bench-XXXXXX")));
        temporary->setAutoRemove(!options.keep);
    }
    const QString root = temporary ? temporary->path() : options.root;
    InstallationSummary installed;
    if (!prepareInstallation(spec, root, options.reuse, installed))
        return 1;
    Floor floor;
    if (options.floor && !measureFloor(installed.bundleFolder, options.cold, floor))
        return 3;
    if (!options.keepRecord)
        InstallationWriter::restoreRecord(root);
    // After the record is back, so that it is read from the disk as well.
    if (options.cold && !dropPageCache())
        return 3;
    say(QStringLiteral("# start: %1 cores available, %2 page cache, %3")
            .arg(availableCores())
            .arg(options.cold ? QStringLiteral("cold") : QStringLiteral("warm"))
            .arg(options.keepRecord ? QStringLiteral("the record the last start wrote")
                                    : QStringLiteral("the previous start's record put back")));

    FrameWork framework;
    StagedStart run;
    runStages(installed, framework, run);
    const bool checked = options.floor && options.floorCheck;
    const bool floorMatches
        = checked && checkFloor(installed.bundleFolder, run.discovery.manifestPaths);
    if (messageCount > 0)
        say(QStringLiteral("# %1 message(s) from the library, the first: %2")
                .arg(messageCount)
                .arg(firstMessage));
    QStringList result = resultPairs(spec, run, floor);
    if (checked)
        result << QStringLiteral("floorcheck=%1").arg(floorMatches ? 1 : 0);
    say(QStringLiteral("RESULT ") + result.join(QLatin1Char(' ')));
    qDeleteAll(run.read.valid);
    qDeleteAll(run.read.invalid);
    return 0;
}
