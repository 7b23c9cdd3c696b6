#include "ReadingStage.h"

#include "Bundle.h"
#include "ManifestReader.h"
#include "ParallelFor.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Reading a manifest touches nothing but its own file and its own new bundle, so manifests are
// read on several threads at once; each bundle lands at its path's index, which keeps the
// bundle list in path order whatever the threads' timing. Paths are handed out in runs, so
// neighbouring files (mostly in one folder) go to one thread.
constexpr int manifestsPerClaim = 64;
// Below this many manifests per thread, starting a thread costs more than it saves: a thread
// starts in some tens of microseconds, a manifest takes about ten to read, so at 1,000 manifests
// seven threads read in a third of the time one takes.
constexpr int manifestsPerThread = 128;
// Every open and close takes the lock of the process's one table of descriptors, so beyond a few
// threads they mostly wait for each other: on a 15-core machine, 16 threads read 100,000
// manifests no sooner than 8 and spend twice the processor time doing it.
constexpr int maximumReadingThreads = 8;

// What StartStage::read returns for bundles read into their paths' places (none null).
ReadBundles sortOut(const QVector<Bundle *> &read, int firstPosition, ReadBundles result)
{
    for (UnreadManifest &manifest : result.unread)
        manifest.position += firstPosition;
    result.valid.reserve(read.size());
    for (int i = 0; i < read.size(); ++i) {
        Bundle *bundle = read.at(i);
        bundle->setPosition(firstPosition + i);
        if (bundle->getState() != Invalid)
            result.valid.append(bundle);
        else
            result.invalid.append(bundle);
    }
    return result;
}

} // namespace

// The paths handed over so far, in runs of manifestsPerClaim: the walk fills one run at a time
// and publishes it whole; a thread claims a published run and writes only its places.
struct ManifestStream::Run
{
    explicit Run(bool keepNotes)
        : notes(keepNotes ? new ManifestNotes[manifestsPerClaim] : nullptr)
    {
    }

    QString paths[manifestsPerClaim];
    Bundle *read[manifestsPerClaim] = {};
    std::unique_ptr<ManifestNotes[]> notes;
    int size = 0;
};

struct ManifestStream::Shared
{
    bool keepNotes = false;
    std::unique_ptr<Run> filling; // the walk's own, not yet published
    std::mutex mutex;
    std::condition_variable published;
    std::vector<std::unique_ptr<Run>> runs; // guarded, as are the two below
    size_t nextRun = 0; // the first run no thread has claimed
    bool ended = false; // every path has been handed over
    bool stopping = false; // the threads are to end
    int publishedPaths = 0;
    int helperCap = 0; // the most threads the start may have
    bool stopped = false; // no more threads
    Threads::HelperThreads threads;
    int threadCount = 0;
};

ManifestStream::ManifestStream(bool keepNotes)
    : shared(new Shared)
{
    shared->keepNotes = keepNotes;
    shared->helperCap
        = Threads::helperThreads({ 1, maximumReadingThreads }, maximumReadingThreads) + 1;
}

ManifestStream::~ManifestStream()
{
    stopThreads();
    // Whatever finish() did not hand over is the stream's own.
    for (const std::unique_ptr<Run> &run : shared->runs) {
        for (int i = 0; i < run->size; ++i)
            delete run->read[i];
    }
}

void ManifestStream::add(const QString &path)
{
    if (!shared->filling)
        shared->filling.reset(new Run(shared->keepNotes));
    Run &run = *shared->filling;
    run.paths[run.size++] = path;
    if (run.size == manifestsPerClaim)
        publish();
}

void ManifestStream::publish()
{
    if (!shared->filling)
        return;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->publishedPaths += shared->filling->size;
        shared->runs.push_back(std::move(shared->filling));
    }
    shared->published.notify_one();
    startThreads();
}

// One thread for each manifestsPerThread paths published, while the walk goes on, and one fewer
// than the processors allow: the walk's own thread, the one that matters most until it ends, takes
// a processor too, and reads only once it has ended.
void ManifestStream::startThreads()
{
    if (shared->stopped)
        return;
    const int wanted = std::min(shared->helperCap - 1, shared->publishedPaths / manifestsPerThread);
    if (wanted <= shared->threadCount)
        return;
    addThreads(wanted - shared->threadCount);
    // A thread that could not be started is not tried again.
    shared->threadCount = wanted;
}

// Every reading thread is started here, as one kind of thread. A sanitizer's check of a thread's
// type as it ends needs a descriptor of its own the first time it meets the kind; a start under a
// tight limit on descriptors must not be the first to end a thread of a new kind.
void ManifestStream::addThreads(int count)
{
    shared->threads.start(count, [this]() noexcept { readRuns(true); });
}

void ManifestStream::stopThreads()
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stopping = true;
    }
    shared->published.notify_all();
    shared->threads.join();
    shared->stopped = true;
    shared->threadCount = 0;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stopping = false;
    }
}

void ManifestStream::readRuns(bool helper) noexcept
{
    try {
        FileAccess::FolderReader reader;
        QByteArray buffer;
        for (;;) {
            Run *run = nullptr;
            {
                std::unique_lock<std::mutex> lock(shared->mutex);
                shared->published.wait(lock, [this, helper] {
                    return (helper && shared->stopping) || shared->nextRun < shared->runs.size()
                        || shared->ended;
                });
                if (helper && shared->stopping)
                    return;
                if (shared->nextRun == shared->runs.size())
                    return;
                run = shared->runs[shared->nextRun++].get();
            }
            for (int i = 0; i < run->size; ++i) {
                std::unique_ptr<Bundle> bundle(new Bundle);
                if (ManifestReader::tryLoad(*bundle, run->paths[i], reader, buffer,
                                            run->notes ? &run->notes[i] : nullptr))
                    run->read[i] = bundle.release();
            }
        }
    } catch (...) {
        // What was claimed and not read stays null, for finish() to read.
    }
}

ReadBundles ManifestStream::finish(int firstPosition)
{
    publish();
    int unclaimed = 0;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->ended = true;
        for (size_t r = shared->nextRun; r < shared->runs.size(); ++r)
            unclaimed += shared->runs[r]->size;
    }
    shared->published.notify_all();
    // Threads stopped for the walk's sake may read again now that it has ended; the calling
    // thread reads beside them.
    if (shared->stopped) {
        const int helpers = std::min(shared->helperCap, unclaimed / manifestsPerThread) - 1;
        if (helpers > 0)
            addThreads(helpers);
    }
    readRuns(false);
    shared->threads.join();

    int count = 0;
    for (const std::unique_ptr<Run> &run : shared->runs)
        count += run->size;
    QVector<Bundle *> read(count, nullptr);
    ReadBundles result;
    if (shared->keepNotes)
        result.notes.resize(count);
    // The threads only make reading faster; they must never change what is read. Together they
    // hold more descriptors and memory than one thread does, so a read can fail on them (too many
    // open files, no memory) where it would succeed alone: whatever they left unread is read
    // again here, in path order, once they have all ended, and only this read's failure counts.
    // A file that truly cannot be opened is then tried twice, which is rare and cheap.
    int at = 0;
    for (const std::unique_ptr<Run> &run : shared->runs) {
        for (int i = 0; i < run->size; ++i, ++at) {
            ManifestNotes *notes = run->notes ? &run->notes[i] : nullptr;
            if (!run->read[i]) {
                Bundle *bundle = new Bundle;
                FileAccess::ReadFailure failure;
                ManifestReader::load(*bundle, run->paths[i], &failure, notes);
                if (failure.cause != FileAccess::ReadFailure::None)
                    result.unread.append({ at, failure });
                run->read[i] = bundle;
            }
            read[at] = std::exchange(run->read[i], nullptr);
            if (notes)
                result.notes[at] = std::move(*notes);
        }
    }
    shared->runs.clear();
    return sortOut(read, firstPosition, std::move(result));
}

namespace StartStage {

ReadBundles read(const QStringList &paths, int firstPosition, bool keepNotes)
{
    // The paths all at hand are the stream's case of a walk that finds them at once.
    ManifestStream stream(keepNotes);
    for (const QString &path : paths)
        stream.add(path);
    return stream.finish(firstPosition);
}

} // namespace StartStage
