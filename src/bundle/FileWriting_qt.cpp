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

qint64 readFromFile(void *file, char *data, qint64 wanted)
{
    return static_cast<QFile *>(file)->read(data, wanted);
}

// Whether the regular file at the path already holds exactly the bytes.
bool alreadyHolds(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
        && holdsBytes(readFromFile, &file, file.size(), bytes);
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
