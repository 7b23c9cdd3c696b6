#ifndef WINDOWSFILES_H
#define WINDOWSFILES_H

#include <QString>
#include <QtGlobal>

#include <string>

#include <windows.h>

// What the Windows routes of the file layer (FileAccess_win.cpp, LibraryVerdict_win.cpp) share:
// the system's form of a path, handles that close themselves, and an open for reading that never
// stands in another process's way and never takes a device for a file. Included by *_win.cpp
// files only.
namespace WindowsFiles {

// The system's form of a path: absolute, backslashes, and the prefix that lifts the length limit
// of the old calls where the path needs it.
std::wstring nativePath(const QString &path);

class Handle
{
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE)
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

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    HANDLE get() const { return handle; }
    // The handle, which the caller then closes.
    HANDLE release()
    {
        const HANDLE released = handle;
        handle = INVALID_HANDLE_VALUE;
        return released;
    }

private:
    HANDLE handle;
};

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether an error of the system's says that nothing stands at the path.
bool missingError(DWORD error);

// Opens a file to read, sharing everything: a reader must never make another process's
// replacement or removal of the file fail.
HANDLE openToRead(const std::wstring &path);

// Whether the open handle is a regular file: a file on a disk, not a folder, a device (NUL,
// CON, COM1, which any folder seems to hold) or a pipe. Gives its size when it is.
bool isRegularFile(HANDLE handle, qint64 *size);

// Reads up to `wanted` bytes from the handle's position: how many it read, 0 at the end, -1 on
// failure.
qint64 readFromHandle(void *handle, char *data, qint64 wanted);

// Whose the file, folder or link open at the handle (opened with READ_CONTROL) is: the process's
// (its user, or the owner the process gives the files it makes, which for an elevated process is
// the Administrators group), the system's (SYSTEM, or the Administrators, who could do anything a
// link could lead to anyway), someone else's, or nobody's the system can tell (a file system
// without owners).
enum class Owner { Process, System, Other, Unknown };
Owner ownerOf(HANDLE handle);

} // namespace WindowsFiles

#endif // WINDOWSFILES_H
