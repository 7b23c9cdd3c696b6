// FileAccess on Windows, written with the system's calls. Every file the framework opens to read
// shares reading, writing and deletion, so that it never stands in the way of a replacement by
// another framework or another process.

#include "FileAccess.h"
#include "WindowsFiles.h"

#include <string>

namespace FileAccess {

using WindowsFiles::Handle;
using WindowsFiles::isRegularFile;
using WindowsFiles::missingError;
using WindowsFiles::nativePath;
using WindowsFiles::openToRead;
using WindowsFiles::readFromHandle;

// Windows keeps access lists, not an owner and permission bits: ownership stays unknown.
ReadOutcome readRegularFile(const QString &path, qint64 maximumSize, QByteArray &bytes,
                            ReadFailure *failure, Ownership *)
{
    bytes.clear();
    if (path.isEmpty())
        return failed(failure, ReadFailure::Missing);
    const std::wstring native = nativePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        return missingError(error) ? failed(failure, ReadFailure::Missing)
                                   : failed(failure, ReadFailure::CannotOpen, qint32(error));
    }
    const qint64 listedSize = (qint64(data.nFileSizeHigh) << 32) | qint64(data.nFileSizeLow);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return failed(failure, ReadFailure::NotRegularFile);
    if (listedSize > maximumSize)
        return failed(failure, ReadFailure::TooLarge);
    const Handle file(openToRead(native));
    if (!file.isOpen()) {
        const DWORD error = GetLastError();
        return missingError(error) ? failed(failure, ReadFailure::Missing)
                                   : failed(failure, ReadFailure::CannotOpen, qint32(error));
    }
    // Judged on the handle: a device (NUL, CON, which any folder seems to hold) or something put in
    // the file's place meanwhile is refused.
    qint64 size = 0;
    if (!isRegularFile(file.get(), &size))
        return failed(failure, ReadFailure::NotRegularFile);
    if (size > maximumSize)
        return failed(failure, ReadFailure::TooLarge);
    const ReadOutcome outcome
        = readBounded(size, maximumSize, bytes, readFromHandle, file.get(), failure);
    // The reads set no errno here: the system's own code says why one failed.
    if (failure && failure->cause == ReadFailure::CannotRead)
        failure->error = qint32(GetLastError());
    return outcome;
}

FolderReader::~FolderReader() = default;

// Windows opens every file by its whole path.
ReadOutcome FolderReader::read(const QString &path, qint64 maximumSize, QByteArray &bytes,
                               ReadFailure *failure, Ownership *ownership)
{
    return readRegularFile(path, maximumSize, bytes, failure, ownership);
}

} // namespace FileAccess
