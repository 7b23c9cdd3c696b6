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

// The record read and indexed on a thread of its own while the start reads the manifests and
// resolves their dependencies. What the record holds does not depend on the bundles; only the
// bound on its size does, and the bound for the manifests found is never below the bound for the
// bundles resolved from them, so the record read under the first and then held to the second is
// what reading it at selection time gives. Without a thread to be had, take() reads it itself.
class RecordReadAhead
{
public:
    // keepEntries: take() returns the entries beside the index, for whoever explains the
    // selection.
    RecordReadAhead(const QString &path, int manifests, bool keepEntries);
    ~RecordReadAhead();
    RecordReadAhead(const RecordReadAhead &) = delete;
    RecordReadAhead &operator=(const RecordReadAhead &) = delete;

    const QString &path() const { return recordPath; }
    bool keepsEntries() const { return keepEntries; }

    // Waits for the reading and returns the record, indexed, as a selection of `resolved`
    // bundles reads it. Once only.
    PreparedRecord take(int resolved);

private:
    // finalRead: on the calling thread once no other thread reads; a read beside them that could
    // not open the file leaves the record unread, for take() to read again.
    void readAndIndex(bool finalRead);

    QString recordPath;
    int manifests = 0;
    bool keepEntries = false;
    bool done = false; // set by the reading thread, read once it has been joined
    qint64 bytes = 0;
    PreparedRecord prepared;
    Threads::HelperThreads thread;
};

#endif // RECORDREADAHEAD_H
