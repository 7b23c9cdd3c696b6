// FileAccess on Windows, written with the system's calls. Every file the framework opens to read
// shares reading, writing and deletion, so that it never stands in the way of a replacement by
// another framework or another process; the record's replacement is a rename with write-through
// and keeps the old file whenever something stands in its way.

#include "FileAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include <windows.h>

#include <aclapi.h>

namespace FileAccess {

namespace {

std::atomic<FolderSyncObserver> folderSyncObserver { nullptr };

// The system's form of a path: absolute, backslashes, and the prefix that lifts the length limit
// of the old calls where the path needs it.
std::wstring nativePath(const QString &path)
{
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (native.size() < MAX_PATH - 12 || native.startsWith(QLatin1String("\\\\?\\")))
        return native.toStdWString();
    if (native.startsWith(QLatin1String("\\\\")))
        return (QLatin1String("\\\\?\\UNC\\") + native.mid(2)).toStdWString();
    return (QLatin1String("\\\\?\\") + native).toStdWString();
}

class Handle
{
public:
    explicit Handle(HANDLE handle)
        : handle(handle)
    {
    }
    ~Handle()
    {
        if (isOpen())
            CloseHandle(handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle; }

private:
    HANDLE handle;
};

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool missingError(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
        || error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
}

// Opens a file to read, sharing everything: a reader must never make another process's
// replacement or removal of the file fail.
HANDLE openToRead(const std::wstring &path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Whether the open handle is a regular file: a file on a disk, not a folder, a device (NUL,
// CON, COM1, which any folder seems to hold) or a pipe.
bool isRegularFile(HANDLE handle, qint64 *size)
{
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    *size = (qint64(info.nFileSizeHigh) << 32) | qint64(info.nFileSizeLow);
    return true;
}

qint64 readFromHandle(void *file, char *data, qint64 wanted)
{
    DWORD got = 0;
    const DWORD asked = DWORD(std::min<qint64>(wanted, 1 << 30));
    if (!ReadFile(static_cast<HANDLE>(file), data, asked, &got, nullptr))
        return -1;
    return qint64(got);
}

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

// Whether the process's own user owns the file or link at the path, the link itself not followed.
bool ownedByProcessUser(const std::wstring &path)
{
    const Handle file(CreateFileW(path.c_str(), READ_CONTROL, shareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
    if (!file.isOpen())
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    bool owned = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::unique_ptr<char[]> user(new char[size ? size : 1]);
        if (size && GetTokenInformation(token, TokenUser, user.get(), size, &size))
            owned = EqualSid(owner, reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid) != 0;
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return owned;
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

// Windows keeps access lists, not an owner and permission bits: ownership stays unknown.
ReadOutcome readRegularFile(const QString &path, qint64 maximumSize, QByteArray &bytes, Ownership *)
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
ReadOutcome FolderReader::read(const QString &path, qint64 maximumSize, QByteArray &bytes,
                               Ownership *ownership)
{
    return readRegularFile(path, maximumSize, bytes, ownership);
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
