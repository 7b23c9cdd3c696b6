#include "RecordReadAhead.h"

#include <utility>

namespace RecordFile {

PreparedRecord prepareRecord(const QString &path, int resolved)
{
    PreparedRecord record;
    record.entries = readRecord(path, recordBound(resolved));
    return record;
}

} // namespace RecordFile

RecordReadAhead::RecordReadAhead(const QString &path, int manifests, bool keepEntries)
    : recordPath(path)
    , manifests(manifests)
    , keepEntries(keepEntries)
{
    // Only where there is room for a thread: one that took the room could leave too little for
    // the rest of the start.
    if (recordPath.isEmpty() || affordableWorkerThreads(1) < 1)
        return;
    thread.start(1, [this]() noexcept {
        // Nothing may leave the thread: what failed here is done again by take().
        try {
            readAndIndex(false);
        } catch (...) {
            done = false;
        }
    });
}

RecordReadAhead::~RecordReadAhead() = default;

void RecordReadAhead::readAndIndex(bool finalRead)
{
    prepared = PreparedRecord();
    prepared.entries
        = RecordFile::readRecord(recordPath, RecordFile::recordBound(manifests), &bytes);
    // Beside the reading threads the file can fail to open for want of a descriptor: only a read
    // on the calling thread, once they have ended, may conclude that there is no record.
    if (bytes < 0 && !finalRead)
        return;
    prepared.index = VersionSelection::RecordIndex(prepared.entries);
    prepared.indexed = true;
    // Freeing a hundred thousand texts takes a while too: better here than at selection.
    if (!keepEntries)
        prepared.entries = QList<RecordEntry>();
    done = true;
}

PreparedRecord RecordReadAhead::take(int resolved)
{
    thread.join();
    if (!done && !recordPath.isEmpty())
        readAndIndex(true);
    // A record that gives more bytes than a selection of this many bundles may read reads as
    // none, as it would have at selection time.
    if (bytes > RecordFile::recordBound(resolved))
        return PreparedRecord();
    return std::exchange(prepared, PreparedRecord());
}
