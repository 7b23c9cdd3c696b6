// The portable route of FileAccess: what Qt offers, for systems without the POSIX calls.

#include "FileAccess.h"

#include <QFile>
#include <QFileInfo>

namespace FileAccess {

namespace {

qint64 readFromFile(void *file, char *data, qint64 wanted)
{
    return static_cast<QFile *>(file)->read(data, wanted);
}

} // namespace

// No owners and permission bits here: ownership stays unknown.
ReadOutcome readRegularFile(const QString &path, qint64 maximumSize, QByteArray &bytes,
                            ReadFailure *failure, Ownership *)
{
    bytes.clear();
    // QFile warns when asked to open an empty name.
    if (path.isEmpty())
        return failed(failure, ReadFailure::Missing);
    const QFileInfo info(path);
    if (!info.exists())
        return failed(failure, ReadFailure::Missing);
    if (!info.isFile())
        return failed(failure, ReadFailure::NotRegularFile);
    if (info.size() > maximumSize)
        return failed(failure, ReadFailure::TooLarge);
    QFile file(path);
    // Qt gives no error code of the system's, only its own words.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failed(failure, ReadFailure::CannotOpen);
    const ReadOutcome outcome
        = readBounded(info.size(), maximumSize, bytes, readFromFile, &file, failure);
    if (failure && failure->cause == ReadFailure::CannotRead)
        failure->error = 0;
    return outcome;
}

FolderReader::~FolderReader() = default;

// Qt opens every file by its whole path.
ReadOutcome FolderReader::read(const QString &path, qint64 maximumSize, QByteArray &bytes,
                               ReadFailure *failure, Ownership *ownership)
{
    return readRegularFile(path, maximumSize, bytes, failure, ownership);
}

} // namespace FileAccess
