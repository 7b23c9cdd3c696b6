#include "ReadingStage.h"

#include "Bundle.h"
#include "ManifestReader.h"
#include "ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

// Reading a manifest touches nothing but its own file and its own new bundle, so manifests are
// read on several threads at once; each bundle lands at its path's index, which keeps the
// bundle list in path order whatever the threads' timing. Paths are handed out in runs, so
// neighbouring files (mostly in one folder) go to one thread.
constexpr int manifestsPerClaim = 64;
// Below this many manifests per thread, starting a thread costs more than it saves.
constexpr int manifestsPerThread = 1024;
// Every open and close takes the lock of the process's one table of descriptors, so beyond a few
// threads they mostly wait for each other: on a 15-core machine, 16 threads read 100,000
// manifests no sooner than 8 and spend twice the processor time doing it.
constexpr int maximumReadingThreads = 8;

// The threads only make reading faster; they must never change what is read. Together they hold
// more descriptors and memory than one thread does, so a read can fail on them (too many open
// files, no memory, no thread to be had) where it would succeed alone. Whatever was not read while
// the threads ran, for whatever reason, stays null and is read again on the calling thread once
// they have all ended; only that read's failure counts, and it is kept, by the path's index in
// `unread`. A file that truly cannot be opened is then tried twice, which is rare and cheap.
// notes: null, or one place per path for what the reading learns beside the bundle.
void readManifests(const QStringList &paths, QVector<Bundle *> &read,
                   QVector<UnreadManifest> &unread, ManifestNotes *notes)
{
    const int count = paths.size();
    std::atomic<int> next { 0 };
    const auto work = [&paths, &read, notes, &next, count]() noexcept {
        // Nothing may leave a thread: what it had claimed and not read stays null.
        try {
            FileAccess::FolderReader reader;
            QByteArray buffer;
            for (;;) {
                const int first = next.fetch_add(manifestsPerClaim, std::memory_order_relaxed);
                if (first >= count)
                    return;
                const int last = std::min(count, first + manifestsPerClaim);
                for (int i = first; i < last; ++i) {
                    std::unique_ptr<Bundle> bundle(new Bundle);
                    // Each thread writes only the places it claimed.
                    if (ManifestReader::tryLoad(*bundle, paths.at(i), reader, buffer,
                                                notes ? notes + i : nullptr))
                        read[i] = bundle.release();
                }
            }
        } catch (...) {
        }
    };

    // Without helpers the calling thread reads alone, through a reader of its own all the same.
    if (!Threads::parallelFor(
            Threads::helperThreads({ manifestsPerThread, maximumReadingThreads }, count), work))
        work();
    for (int i = 0; i < count; ++i) {
        if (read.at(i))
            continue;
        Bundle *bundle = new Bundle;
        FileAccess::ReadFailure failure;
        ManifestReader::load(*bundle, paths.at(i), &failure, notes ? notes + i : nullptr);
        if (failure.cause != FileAccess::ReadFailure::None)
            unread.append({ i, failure });
        read[i] = bundle;
    }
}

} // namespace

namespace StartStage {

ReadBundles read(const QStringList &paths, int firstPosition, bool keepNotes)
{
    QVector<Bundle *> read(paths.size(), nullptr);
    ReadBundles result;
    if (keepNotes)
        result.notes.resize(paths.size());
    // Detached here, before the threads start: they only write into their own places.
    readManifests(paths, read, result.unread, keepNotes ? result.notes.data() : nullptr);
    for (UnreadManifest &manifest : result.unread)
        manifest.position += firstPosition;
    result.valid.reserve(paths.size());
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

} // namespace StartStage
