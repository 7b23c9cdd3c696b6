// The file writer on Windows, written with the system's calls. The path is walked a folder at a
// time under the link rule, each folder held open so that it cannot be renamed or replaced by a
// link while the write goes on; the new file, shared with no other writer, is written beside the
// final one and renamed over it with write-through.

#include "FileWriting.h"
#include "WindowsFiles.h"

#include <QDir>
#include <QThread>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <winioctl.h>

namespace FileAccess {

using WindowsFiles::Handle;
using WindowsFiles::Owner;
using WindowsFiles::shareAll;

namespace {

// Enough links for any sound installation; a longer chain is treated as a loop.
constexpr int maximumLinks = 40;
// How often a new random name is drawn when one is taken: with sixteen random digits, a second
// draw is already beyond chance.
constexpr int nameAttempts = 8;

// The path in the form that names files as they are, without the old calls' length limit, and
// without their taking names such as NUL or CON in any folder for devices. Empty for a path in
// the namespace of devices (\\.\NUL, \\.\pipe\...), which names no file.
std::wstring extendedPath(const QString &path)
{
    const std::wstring native = WindowsFiles::nativePath(path);
    if (native.compare(0, 4, L"\\\\.\\") == 0 || native.compare(0, 14, L"\\\\?\\GLOBALROOT") == 0)
        return std::wstring();
    if (native.compare(0, 4, L"\\\\?\\") == 0)
        return native;
    if (native.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + native.substr(2);
    return L"\\\\?\\" + native;
}

// The path as a user writes it, for messages and the tests' observers.
QString shownPath(const std::wstring &path)
{
    QString shown = QString::fromStdWString(path);
    if (shown.startsWith(QLatin1String("\\\\?\\UNC\\")))
        shown = QLatin1String("\\\\") + shown.mid(8);
    else if (shown.startsWith(QLatin1String("\\\\?\\")))
        shown.remove(0, 4);
    return QDir::fromNativeSeparators(shown);
}

// Splits an extended path into its root (\\?\C:, \\?\UNC\server\share, \\?\Volume{...}) and the
// components below it.
bool splitRoot(const std::wstring &path, std::wstring &root, std::wstring &rest)
{
    if (path.compare(0, 4, L"\\\\?\\") != 0)
        return false;
    size_t end = path.find(L'\\', 4);
    // A share is two components: its server and its name.
    if (path.compare(4, 4, L"UNC\\") == 0 && end != std::wstring::npos)
        end = path.find(L'\\', path.find(L'\\', end + 1) + 1);
    root = path.substr(0, end);
    rest = end == std::wstring::npos ? std::wstring() : path.substr(end + 1);
    return root.size() > 4;
}

// The components of a path, the last one first, so that a link's target can be put before those
// still to come.
void pushComponents(std::vector<std::wstring> &pending, const std::wstring &path)
{
    size_t end = path.size();
    while (end > 0) {
        const size_t slash = path.find_last_of(L"\\/", end - 1);
        const size_t begin = slash == std::wstring::npos ? 0 : slash + 1;
        const std::wstring part = path.substr(begin, end - begin);
        if (!part.empty() && part != L".")
            pending.push_back(part);
        if (slash == std::wstring::npos)
            break;
        end = slash;
    }
}

// Names that Windows takes for devices in every folder (NUL, CON, COM1, ...), with or without an
// extension: a file by such a name is never made, since other programs would open the device.
bool isDeviceName(const std::wstring &name)
{
    QString base = QString::fromStdWString(name.substr(0, name.find(L'.'))).toUpper();
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    static const char *const devices[]
        = { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$" };
    for (const char *device : devices) {
        if (base == QLatin1String(device))
            return true;
    }
    if (base.size() == 4
        && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return base.at(3).isDigit() || base.at(3) == QChar(0xb9) || base.at(3) == QChar(0xb2)
            || base.at(3) == QChar(0xb3);
    return false;
}

WriteResult resultOf(WriteOutcome outcome, DWORD error = 0, const QString &link = QString())
{
    WriteResult result;
    result.outcome = outcome;
    result.error = int(error);
    result.link = link;
    return result;
}

// The reparse data of a link, as the system gives it: the layout of REPARSE_DATA_BUFFER for
// symbolic links and junctions.
struct ReparseData
{
    ULONG tag;
    USHORT dataLength;
    USHORT reserved;
    USHORT substituteOffset;
    USHORT substituteLength;
    USHORT printOffset;
    USHORT printLength;
    // A symbolic link has its flags here and its names after them; a junction its names.
    ULONG flagsOrNames;
};
constexpr ULONG relativeLink = 1; // SYMLINK_FLAG_RELATIVE
constexpr DWORD reparseDataSize = 16 * 1024; // MAXIMUM_REPARSE_DATA_BUFFER_SIZE

// Where the link open at the handle leads, as it is written: relative (to the link's folder) or
// absolute in the extended form. False when it is no link of these kinds or cannot be read.
bool linkTarget(HANDLE link, std::wstring &target, bool &relative)
{
    std::unique_ptr<char[]> buffer(new char[reparseDataSize]);
    DWORD got = 0;
    if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.get(), reparseDataSize,
                         &got, nullptr)
        || got < sizeof(ReparseData) - sizeof(ULONG))
        return false;
    const ReparseData *data = reinterpret_cast<const ReparseData *>(buffer.get());
    const char *names = nullptr;
    relative = false;
    if (data->tag == IO_REPARSE_TAG_SYMLINK) {
        relative = (data->flagsOrNames & relativeLink) != 0;
        names = reinterpret_cast<const char *>(&data->flagsOrNames) + sizeof(ULONG);
    } else if (data->tag == IO_REPARSE_TAG_MOUNT_POINT) {
        names = reinterpret_cast<const char *>(&data->flagsOrNames);
    } else {
        return false;
    }
    if (names + data->substituteOffset + data->substituteLength > buffer.get() + got)
        return false;
    target.assign(reinterpret_cast<const wchar_t *>(names + data->substituteOffset),
                  data->substituteLength / sizeof(wchar_t));
    // The system's own form of an absolute target, \??\C:\..., is the extended one's.
    if (!relative && target.compare(0, 4, L"\\??\\") == 0)
        target[1] = L'\\';
    return !target.empty();
}

bool isLinkTag(DWORD tag)
{
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// The file a write at a path goes to: the folder that holds it and its name there. Every folder
// on the way stays open without sharing its deletion, so that the folder looked at is the folder
// written in: none of them can be renamed, or replaced by a link, until the write is over. A
// symbolic link or a junction is followed only under writeFile's rule, wherever it stands; other
// reparse points (files kept in the cloud, deduplicated ones) are files and folders as any.
struct WriteTarget
{
    std::vector<std::unique_ptr<Handle>> held;
    std::wstring folder;
    std::wstring name;
    bool exists = false; // a regular file stands at the name: `attributes` and `size` are its
    DWORD attributes = 0;
    qint64 size = 0;

    std::wstring path() const { return folder + L'\\' + name; }
};

// Opens an entry without following a link, to look at it; a folder on the way is held.
HANDLE openEntry(const std::wstring &path, bool hold)
{
    const DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    if (hold) {
        const HANDLE held = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, flags, nullptr);
        // Another process holds it open to delete or rename it: looked at all the same.
        if (held != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION)
            return held;
    }
    return CreateFileW(path.c_str(), access, shareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Follows the symbolic link or junction open at `link` (the entry at `entry`, the walk's
// `links`-th) when its owner is trusted: its target's components go onto `pending`, and an
// absolute target moves the walk, and its `root`, to the target's volume. Written when the walk
// goes on; otherwise the outcome that stops the write.
WriteResult followLink(HANDLE link, const std::wstring &entry, int links, std::wstring &root,
                       WriteTarget &target, std::vector<std::wstring> &pending)
{
    const Owner owner = WindowsFiles::ownerOf(link);
    if (owner != Owner::Process && owner != Owner::System)
        return resultOf(WriteOutcome::LinkRefused, 0, shownPath(entry));
    if (links > maximumLinks)
        return resultOf(WriteOutcome::Failed, ERROR_CANT_RESOLVE_FILENAME);
    std::wstring to;
    bool relative = false;
    if (!linkTarget(link, to, relative))
        return resultOf(WriteOutcome::Failed, GetLastError());
    if (!relative) {
        std::wstring below;
        if (!splitRoot(to, target.folder, below))
            return resultOf(WriteOutcome::Failed, ERROR_BAD_PATHNAME);
        root = target.folder;
        to = below;
    } else if (!to.empty() && to.front() == L'\\') {
        // Relative to the root of the link's own volume.
        target.folder = root;
    }
    const size_t before = pending.size();
    pushComponents(pending, to);
    return pending.size() == before ? resultOf(WriteOutcome::Folder)
                                    : resultOf(WriteOutcome::Written);
}

// The write's target when something of the file system stands at its name, open as `file`: a
// regular file, or the outcome that refuses what else stands there.
WriteResult existingTarget(HANDLE file, DWORD attributes, const std::wstring &name,
                           WriteTarget &target)
{
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return resultOf(WriteOutcome::Folder);
    if (isDeviceName(name))
        return resultOf(WriteOutcome::NotRegularFile);
    FILE_STANDARD_INFO standard = {};
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)))
        return resultOf(WriteOutcome::Failed, GetLastError());
    target.name = name;
    target.exists = true;
    target.attributes = attributes;
    target.size = standard.EndOfFile.QuadPart;
    return resultOf(WriteOutcome::Written);
}

// Walks the path to the file a write there goes to: Written with `target` filled in, or the
// outcome that stops the write.
WriteResult findTarget(const std::wstring &path, WriteTarget &target)
{
    if (path.empty())
        return resultOf(WriteOutcome::NotRegularFile);
    std::wstring rest;
    if (!splitRoot(path, target.folder, rest))
        return resultOf(WriteOutcome::NoFolder, ERROR_BAD_PATHNAME);
    // The root of the volume the walk is on.
    std::wstring root = target.folder;
    std::vector<std::wstring> pending;
    pushComponents(pending, rest);
    if (pending.empty())
        return resultOf(WriteOutcome::Folder);
    int links = 0;
    while (!pending.empty()) {
        const std::wstring name = pending.back();
        pending.pop_back();
        const bool last = pending.empty();
        if (name == L"..") {
            // Only a link's target still holds these: the folder before, never above the root.
            const size_t slash = target.folder.find_last_of(L'\\');
            if (target.folder.size() > root.size() && slash != std::wstring::npos)
                target.folder.resize(slash);
            if (last)
                return resultOf(WriteOutcome::Folder);
            continue;
        }
        const std::wstring entry = target.folder + L'\\' + name;
        std::unique_ptr<Handle> opened(new Handle(openEntry(entry, !last)));
        if (!opened->isOpen()) {
            const DWORD error = GetLastError();
            if (WindowsFiles::missingError(error) && last) {
                target.name = name;
                return isDeviceName(name) ? resultOf(WriteOutcome::NotRegularFile)
                                          : resultOf(WriteOutcome::Written);
            }
            if (WindowsFiles::missingError(error) || error == ERROR_DIRECTORY)
                return resultOf(WriteOutcome::NoFolder, error);
            return resultOf(WriteOutcome::Failed, error);
        }
        FILE_ATTRIBUTE_TAG_INFO kind = {};
        if (!GetFileInformationByHandleEx(opened->get(), FileAttributeTagInfo, &kind, sizeof(kind)))
            return resultOf(WriteOutcome::Failed, GetLastError());
        if ((kind.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(kind.ReparseTag)) {
            const WriteResult followed
                = followLink(opened->get(), entry, ++links, root, target, pending);
            if (!followed.written())
                return followed;
            continue;
        }
        if (GetFileType(opened->get()) != FILE_TYPE_DISK)
            return resultOf(last ? WriteOutcome::NotRegularFile : WriteOutcome::NoFolder);
        const bool folder = (kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (last)
            return existingTarget(opened->get(), kind.FileAttributes, name, target);
        if (!folder)
            return resultOf(WriteOutcome::NoFolder, ERROR_DIRECTORY);
        target.held.push_back(std::move(opened));
        target.folder = entry;
    }
    return resultOf(WriteOutcome::Folder);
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

// Whether the regular file at the path already holds exactly the bytes.
bool alreadyHolds(const std::wstring &path, const QByteArray &bytes)
{
    const Handle file(WindowsFiles::openToRead(path));
    qint64 size = 0;
    return file.isOpen() && WindowsFiles::isRegularFile(file.get(), &size)
        && holdsBytes(WindowsFiles::readFromHandle, file.get(), size, bytes);
}

// Whether the process that the older names hold is gone. Process ids come back in time, so a
// living process of that id keeps its file; only the file's own state below then decides.
bool processIsGone(qint64 pid)
{
    if (pid <= 0 || pid > 0xffffffffLL || DWORD(pid) == GetCurrentProcessId())
        return false;
    const Handle process(OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid)));
    if (!process.isOpen())
        return GetLastError() == ERROR_INVALID_PARAMETER;
    return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

// Removes what writers killed between naming their new file and renaming it left beside the file:
// only names of their own pattern, only regular files of the process's own, never through a link,
// and only those no living writer holds: a writer keeps its new file open, shared with no other
// writer, until it has taken the final name, and an open that shares nothing fails while it
// does. A folder that cannot be listed is left as it is.
void removeLeftovers(const WriteTarget &target)
{
    WIN32_FIND_DATAW entry;
    const std::wstring pattern = target.folder + L"\\*";
    const HANDLE listing = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                            FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return;
    const QString name = QString::fromStdWString(target.name);
    do {
        qint64 pid = 0;
        const TemporaryKind kind
            = temporaryKind(QString::fromWCharArray(entry.cFileName), name, &pid);
        if (kind == TemporaryKind::None
            || (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            || (kind == TemporaryKind::Numbered && !processIsGone(pid)))
            continue;
        const std::wstring path = target.folder + L'\\' + entry.cFileName;
        const Handle leftover(CreateFileW(path.c_str(),
                                          DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        FILE_ATTRIBUTE_TAG_INFO kindOfFile = {};
        if (!leftover.isOpen() || GetFileType(leftover.get()) != FILE_TYPE_DISK
            || !GetFileInformationByHandleEx(leftover.get(), FileAttributeTagInfo, &kindOfFile,
                                             sizeof(kindOfFile))
            || (kindOfFile.FileAttributes
                & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            || WindowsFiles::ownerOf(leftover.get()) != Owner::Process)
            continue;
        FILE_DISPOSITION_INFO remove = { TRUE };
        SetFileInformationByHandle(leftover.get(), FileDispositionInfo, &remove, sizeof(remove));
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
}

// A new file beside the final one that nobody else can have opened: created new, under a name
// nobody can guess, and shared with no other writer until it is closed. Readers may open it: once
// renamed it is the file they read.
HANDLE createTemporary(const WriteTarget &target, std::wstring &temporary)
{
    const QString name = QString::fromStdWString(target.name);
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        temporary = target.folder + L'\\' + temporaryName(name).toStdWString();
        const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return handle;
    }
    return INVALID_HANDLE_VALUE;
}

// Another process that has the old file open without sharing its deletion (Qt's own QFile, an
// editor, a virus scanner looking at the new file) makes the rename fail. Such a hold is mostly
// brief, so the rename is tried a few times over a fraction of a second; a lasting one keeps the
// old file, whole, and the write fails.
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

WriteResult writeFile(const QString &path, const QByteArray &bytes, const WriteObserver *observer)
{
    if (path.isEmpty())
        return resultOf(WriteOutcome::NoFolder, ERROR_FILE_NOT_FOUND);
    WriteTarget target;
    const WriteResult found = findTarget(extendedPath(path), target);
    if (!found.written())
        return found;
    const std::wstring final = target.path();
    if (target.exists) {
        // A read-only file is one the process may not write, whatever the folder allows.
        if (target.attributes & FILE_ATTRIBUTE_READONLY)
            return resultOf(WriteOutcome::Failed, ERROR_ACCESS_DENIED);
        // The same bytes again: no new file, no flush, no rename.
        if (target.size == bytes.size() && alreadyHolds(final, bytes))
            return resultOf(WriteOutcome::Written);
    }

    removeLeftovers(target);
    std::wstring temporary;
    Handle file(createTemporary(target, temporary));
    if (!file.isOpen())
        return resultOf(WriteOutcome::Failed, GetLastError());
    // The bytes reach the disk before the name replaces the old file's.
    bool written = GetFileType(file.get()) == FILE_TYPE_DISK && writeAll(file.get(), bytes)
        && FlushFileBuffers(file.get());
    DWORD error = GetLastError();
    if (written) {
        if (observer && observer->temporaryNamed)
            observer->temporaryNamed(shownPath(temporary));
        // Renamed while it is still held: no other writer can take it for a leftover meanwhile.
        written = renameOver(temporary, final);
        error = GetLastError();
    }
    if (!written) {
        FILE_DISPOSITION_INFO remove = { TRUE };
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof(remove));
        return resultOf(WriteOutcome::Failed, error);
    }
    CloseHandle(file.release());
    // The rename went through to the disk with the folder's entry (write-through).
    if (observer && observer->folderSynced)
        observer->folderSynced(shownPath(target.folder));
    return resultOf(WriteOutcome::Written);
}

} // namespace FileAccess
