/*
 * Wraps the Win32 calls for converting paths, opening and reading files, and finding who owns
 * them. The wide string nativePath makes is the form openToRead takes, and the handle opened can
 * then go to isRegularFile, readFromHandle or ownerOf. Nothing is kept between calls, failures
 * come back as return values, and no function here closes a handle passed to it.
 */
#include "WindowsFiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>

#include <aclapi.h>

namespace WindowsFiles {

std::wstring nativePath(const QString &path)
{
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // The old limit for making a folder is MAX_PATH less 12, that is 248 characters, so the prefix
    // starts there and not at 260. A path that already has the prefix must not get a second one.
    if (native.size() < MAX_PATH - 12 || native.startsWith(QLatin1String("\\\\?\\")))
        return native.toStdWString();
    // A share drops its two leading backslashes: \\server\share becomes \\?\UNC\server\share.
    if (native.startsWith(QLatin1String("\\\\")))
        return (QLatin1String("\\\\?\\UNC\\") + native.mid(2)).toStdWString();
    return (QLatin1String("\\\\?\\") + native).toStdWString();
}

bool missingError(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
        || error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
}

HANDLE openToRead(const std::wstring &path)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS the open fails for a folder. Failure gives
    // INVALID_HANDLE_VALUE.
    return CreateFileW(path.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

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

qint64 readFromHandle(void *handle, char *data, qint64 wanted)
{
    DWORD got = 0;
    // ReadFile counts in 32 bits, so one call asks for at most 1 GiB. A count below `wanted` is
    // therefore not yet the end; only 0 is.
    const DWORD asked = DWORD(std::min<qint64>(wanted, 1 << 30));
    if (!ReadFile(static_cast<HANDLE>(handle), data, asked, &got, nullptr))
        return -1;
    return qint64(got);
}

namespace {

// The process token's user or default owner, as TOKEN_USER or TOKEN_OWNER, in the buffer.
bool tokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::unique_ptr<char[]> &buffer)
{
    DWORD size = 0;
    // This first call only asks for the size needed.
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0)
        return false;
    buffer.reset(new char[size]);
    return GetTokenInformation(token, kind, buffer.get(), size, &size) != 0;
}

} // namespace

Owner ownerOf(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor)
            != ERROR_SUCCESS
        || !owner) {
        if (descriptor)
            LocalFree(descriptor);
        return Owner::Unknown;
    }
    Owner result = Owner::Other;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        std::unique_ptr<char[]> user;
        std::unique_ptr<char[]> defaultOwner;
        // The SID lies inside the buffer, which must outlive the comparison.
        if (tokenSid(token, TokenUser, user)
            && EqualSid(owner, reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid))
            result = Owner::Process;
        else if (tokenSid(token, TokenOwner, defaultOwner)
                 && EqualSid(owner, reinterpret_cast<TOKEN_OWNER *>(defaultOwner.get())->Owner))
            result = Owner::Process;
        CloseHandle(token);
    }
    // Checked last, so that an elevated process whose default owner is the Administrators group
    // gets Process, not System.
    if (result == Owner::Other
        && (IsWellKnownSid(owner, WinLocalSystemSid)
            || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)))
        result = Owner::System;
    // `owner` points into the descriptor, so this comes after its last use.
    LocalFree(descriptor);
    return result;
}

} // namespace WindowsFiles
