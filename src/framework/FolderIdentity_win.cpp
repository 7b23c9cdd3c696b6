// A folder's identity on Windows: the serial number of its volume and its file index, which every
// path to the folder shares, whether through a symbolic link, a junction, a mount point or (under
// Wine) a Unix link, which shows as a plain folder.

#include "FolderListing.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

FolderIdentity folderIdentity(const QString &folder)
{
    const QString path = folder.isEmpty() ? QStringLiteral(".") : folder;
    const std::wstring native
        = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
    // Backup semantics open a folder; no right is asked beyond its attributes, and everything is
    // shared, so that the look stands in no one's way.
    const HANDLE handle = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    FolderIdentity identity;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        identity.device = info.dwVolumeSerialNumber;
        identity.index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        identity.known = true;
    }
    CloseHandle(handle);
    return identity;
}
