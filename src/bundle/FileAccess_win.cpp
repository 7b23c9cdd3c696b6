// FileAccess on Windows, written with the system's calls. Every file the framework opens to read
// shares reading, writing and deletion, so that it never stands in the way of a replacement by
// another framework or another process; the record's replacement is a rename with write-through
// and keeps the old file whenever something stands in its way.

#include "FileAccess.h"
#include "WindowsFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace FileAccess {

using namespace WindowsFiles;

namespace {

std::atomic<FolderSyncObserver> folderSyncObserver { nullptr };

// What the path names, looked at before anything is opened: opening a device can act on it.
// Devices show as no attributes or as a name without a folder entry; only files and folders of
// the file system have attributes to give.
ReadOutcome look(const std::wstring &path, WIN32_FILE_ATTRIBUTE_DATA *data)
{
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, data))
        return ReadOutcome::Read;
    return missingError(GetLastError()) ? ReadOutcome::Missing : ReadOutcome::Unopenable;
}

bool writeAll(HANDLE handle, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qint64>(left, 1 << 30));
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// Chunks of the comparison below: few reads for a large record, little memory for any.
constexpr qint64 comparedChunkSize = 64 * 1024;

// Whether the regular file at the path already holds exactly the bytes.
bool alreadyHolds(const std::wstring &path, const QByteArray &bytes)
{
    const Handle file(openToRead(path));
    qint64 size = 0;
    if (!file.isOpen() || !isRegularFile(file.get(), &size) || size != bytes.size())
        return false;
    std::unique_ptr<char[]> chunk(new char[size_t(comparedChunkSize)]);
    qint64 compared = 0;
    for (;;) {
        const qint64 got = readFromHandle(file.get(), chunk.get(), comparedChunkSize);
        if (got < 0 || got > size - compared
            || std::memcmp(chunk.get(), bytes.constData() + compared, size_t(got)) != 0)
            return false;
        compared += got;
        // A regular file gives fewer bytes than asked for only at its end.
        if (got < comparedChunkSize)
            return compared == size;
    }
}

// The file that a replacement at the path writes: the path itself, or, where a symbolic link or
// a junction stands there, what it leads to. As on POSIX systems, a link is followed only when
// the process's own user owns it: whoever may only write the folder cannot aim the framework at a
// file of their choice. False when a link must not be followed or leads nowhere.
bool finalPath(const std::wstring &path, std::wstring &final)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        final = path;
        return true;
    }
    if (!ownedByProcessUser(path))
        return false;
    const Handle target(CreateFileW(path.c_str(), 0, shareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target.isOpen())
        return false;
    std::wstring resolved(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetFinalPathNameByHandleW(target.get(), &resolved[0],
                                                     DWORD(resolved.size()), FILE_NAME_NORMALIZED);
        if (size == 0)
            return false;
        if (size < resolved.size()) {
            resolved.resize(size);
            break;
        }
        resolved.resize(size + 1);
    }
    final = resolved;
    return true;
}

std::wstring folderOf(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// A new file beside the final one, named after it and the process, that nobody else can have
// opened: created new, shared with no one until it is closed.
HANDLE createTemporary(const std::wstring &final, std::wstring &temporary)
{
    static std::atomic<unsigned> counter { 0 };
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = final + L".kvx-" + std::to_wstring(GetCurrentProcessId()) + L'-'
            + std::to_wstring(counter.fetch_add(1));
        const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return handle;
    }
    return INVALID_HANDLE_VALUE;
}

// Another process that has the old file open without sharing its deletion (Qt's own QFile, an
// editor, a virus scanner looking at the new file) makes the rename fail. Such a hold is mostly
// brief, so the rename is tried a few times over a fraction of a second; a lasting one keeps the
// old file, whole, and the replacement fails.
bool renameOver(const std::wstring &temporary, const std::wstring &final)
{
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(temporary.c_str(), final.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        if (attempt == 4 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return false;
        QThread::msleep(50);
    }
}

} // namespace

ReadOutcome readRegularFile(const QString &path, qint64 maximumSize, QByteArray &bytes)
{
    bytes.clear();
    if (path.isEmpty())
        return ReadOutcome::Missing;
    const std::wstring native = nativePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    const ReadOutcome looked = look(native, &data);
    if (looked != ReadOutcome::Read)
        return looked;
    const qint64 listedSize = (qint64(data.nFileSizeHigh) << 32) | qint64(data.nFileSizeLow);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || listedSize > maximumSize)
        return ReadOutcome::Unopenable;
    const Handle file(openToRead(native));
    if (!file.isOpen())
        return missingError(GetLastError()) ? ReadOutcome::Missing : ReadOutcome::Unopenable;
    // Judged again on the handle: something put in the file's place meanwhile is refused too.
    qint64 size = 0;
    if (!isRegularFile(file.get(), &size) || size > maximumSize)
        return ReadOutcome::Unopenable;
    return readBounded(size, maximumSize, bytes, readFromHandle, file.get());
}

FolderReader::~FolderReader() = default;

// Windows opens every file by its whole path.
ReadOutcome FolderReader::read(const QString &path, qint64 maximumSize, QByteArray &bytes)
{
    return readRegularFile(path, maximumSize, bytes);
}

bool replaceFile(const QString &path, const QByteArray &bytes)
{
    std::wstring final;
    if (path.isEmpty() || !finalPath(nativePath(path), final))
        return false;
    const DWORD attributes = GetFileAttributesW(final.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A read-only file is one the process may not write, whatever the folder allows; a
        // folder or a device is never replaced by a file.
        if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
            return false;
        // The same bytes again: no temporary file, no flush, no rename.
        if (alreadyHolds(final, bytes))
            return true;
    }

    std::wstring temporary;
    bool written = false;
    {
        const Handle file(createTemporary(final, temporary));
        if (!file.isOpen())
            return false;
        // The bytes reach the disk before the name replaces the old file's.
        written = writeAll(file.get(), bytes) && FlushFileBuffers(file.get());
    }
    if (!written || !renameOver(temporary, final)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    // The rename went through to the disk with the folder's entry (write-through).
    if (const FolderSyncObserver observer = folderSyncObserver.load()) {
        QString folder = QDir::fromNativeSeparators(QString::fromStdWString(folderOf(final)));
        if (folder.startsWith(QLatin1String("//?/")))
            folder.remove(0, 4);
        observer(folder);
    }
    return true;
}

void setFolderSyncObserver(FolderSyncObserver observer)
{
    folderSyncObserver.store(observer);
}

} // namespace FileAccess
