#ifndef RECORDREADAHEAD_H
#define RECORDREADAHEAD_H

#include "ParallelFor.h"
#include "RecordIndex.h"

#include <QList>
#include <QString>

// The selection record as one selection takes it: the entries read and, once built, their index.
struct PreparedRecord
{
    QList<RecordEntry> entries; // dropped once indexed, unless they are kept for a tool
    VersionSelection::RecordIndex index;
    bool indexed = false;
};

namespace RecordFile {
// The record at the path as a selection of `resolved` bundles reads it (nothing for an empty
// path), not yet indexed.
PreparedRecord prepareRecord(const QString &path, int resolved);
} // namespace RecordFile

// The record read and indexed on a thread of its own while the start finds and reads the
// manifests and resolves their dependencies: what the record holds does not depend on the
// bundles. Only the bound on its size does, and it is never below that for no bundles at all: a
// record read under that bound is what reading it at selection time gives, and one that is
// larger, or that could not be read beside the start's other threads, take() reads again under
// the selection's own bound. Without a thread to be had, take() reads it itself.
class RecordReadAhead
{
public:
    // keepEntries: take() returns the entries beside the index, for whoever explains the
    // selection.
    RecordReadAhead(const QString &path, bool keepEntries);
    ~RecordReadAhead();
    RecordReadAhead(const RecordReadAhead &) = delete;
    RecordReadAhead &operator=(const RecordReadAhead &) = delete;

    const QString &path() const { return recordPath; }
    bool keepsEntries() const { return keepEntries; }

    // Waits for the reading and returns the record, indexed, as a selection of `resolved`
    // bundles reads it. Once only.
    PreparedRecord take(int resolved);

private:
    // Reads under the bound for this many bundles. finalRead: on the calling thread, for the
    // selection; a read ahead of it that did not read the file leaves the record unread, for
    // take() to read again.
    void readAndIndex(int bundles, bool finalRead);

    QString recordPath;
    bool keepEntries = false;
    bool done = false; // set by the reading thread, read once it has been joined
    PreparedRecord prepared;
    Threads::HelperThreads thread;
};

#endif // RECORDREADAHEAD_H
