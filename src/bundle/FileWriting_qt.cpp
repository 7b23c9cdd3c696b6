// The portable route of the file writer: what Qt offers, for systems without the POSIX calls.

#include "FileWriting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <memory>

namespace FileAccess {

namespace {

// Chunks of the comparison below: few reads for a large record, little memory for any.
constexpr qint64 comparedChunkSize = 64 * 1024;

// Whether the regular file at the path already holds exactly the bytes. The size of the open
// file decides first; the bytes are then read a chunk at a time, so a large record is never held
// twice.
bool alreadyHolds(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file.size() != bytes.size())
        return false;
    const qint64 size = bytes.size();
    std::unique_ptr<char[]> chunk(new char[size_t(comparedChunkSize)]);
    qint64 compared = 0;
    for (;;) {
        const qint64 got = file.read(chunk.get(), comparedChunkSize);
        if (got < 0 || got > size - compared
            || std::memcmp(chunk.get(), bytes.constData() + compared, size_t(got)) != 0)
            return false;
        compared += got;
        // A regular file gives fewer bytes than asked for only at its end.
        if (got < comparedChunkSize)
            return compared == size;
    }
}

WriteResult resultOf(WriteOutcome outcome)
{
    WriteResult result;
    result.outcome = outcome;
    return result;
}

} // namespace

// QSaveFile writes a temporary file under a random name beside the final one and renames it into
// place. Qt cannot tell a link's owner on every system, so links are followed as the system
// follows them. commit() alone can miss a failed final flush, hence the explicit flush.
// No folder is synchronised here and the save file names its new file itself, out of sight:
// the observer has nothing to be told.
WriteResult writeFile(const QString &path, const QByteArray &bytes, const WriteObserver *)
{
    if (path.isEmpty())
        return resultOf(WriteOutcome::NoFolder);
    const QFileInfo info(path);
    if (info.isDir())
        return resultOf(WriteOutcome::Folder);
    // The save file would put a regular file in place of whatever stands at the path.
    if (info.exists() && !info.isFile())
        return resultOf(WriteOutcome::NotRegularFile);
    if (!info.absoluteDir().exists())
        return resultOf(WriteOutcome::NoFolder);
    // The same bytes again: nothing is written, so each start does not wear flash storage for
    // nothing. Only where the save file would go on to write: a file it may not write fails
    // there as before.
    if (info.isFile() && info.isWritable() && info.size() == bytes.size()
        && alreadyHolds(path, bytes))
        return resultOf(WriteOutcome::Written);
    QSaveFile file(path);
    // The bytes as they are given: the record brings the platform's line breaks itself.
    if (!file.open(QIODevice::WriteOnly))
        return resultOf(WriteOutcome::Failed);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        file.commit();
        return resultOf(WriteOutcome::Failed);
    }
    return resultOf(file.commit() ? WriteOutcome::Written : WriteOutcome::Failed);
}

} // namespace FileAccess
