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

RecordReadAhead::RecordReadAhead(const QString &path, bool keepEntries)
    : recordPath(path)
    , keepEntries(keepEntries)
{
    // Only where there is room for a thread: one that took the room could leave too little for
    // the rest of the start.
    if (recordPath.isEmpty() || affordableWorkerThreads(1) < 1)
        return;
    thread.start(1, [this]() noexcept {
        // Nothing may leave the thread: what failed here is done again by take().
        try {
            readAndIndex(0, false);
        } catch (...) {
            done = false;
        }
    });
}

RecordReadAhead::~RecordReadAhead() = default;

void RecordReadAhead::readAndIndex(int bundles, bool finalRead)
{
    prepared = PreparedRecord();
    qint64 bytes = -1;
    prepared.entries = RecordFile::readRecord(recordPath, RecordFile::recordBound(bundles), &bytes);
    // Beside the reading threads the file can fail to open for want of a descriptor, and a
    // record beyond the bound for no bundles may still be within the selection's: only the read
    // for the selection may conclude that there is no record to read.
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
        readAndIndex(resolved, true);
    return std::exchange(prepared, PreparedRecord());
}
