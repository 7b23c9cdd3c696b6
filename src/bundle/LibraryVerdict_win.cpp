// Library inspection on Windows: PE images, read with the system's calls.

#include "LibraryVerdict.h"
#include "WindowsFiles.h"

namespace LibraryVerdict {

namespace {

using WindowsFiles::Handle;

// A regular file open for reading, shared with everyone: looking at a library must not make an
// installer's replacement of it fail. Reads go to the offset asked for.
class HandleSource : public ImageSource
{
public:
    HandleSource(HANDLE handle, qint64 length)
        : handle(handle)
        , length(length)
    {
    }
    qint64 size() const override { return length; }
    bool read(qint64 offset, qint64 count, char *into) override
    {
        while (count > 0) {
            OVERLAPPED at {};
            at.Offset = DWORD(quint64(offset));
            at.OffsetHigh = DWORD(quint64(offset) >> 32);
            DWORD got = 0;
            const DWORD asked = DWORD(qMin<qint64>(count, 1 << 30));
            if (!ReadFile(handle, into, asked, &got, &at) || got == 0)
                return false;
            into += got;
            offset += got;
            count -= got;
        }
        return true;
    }

private:
    HANDLE handle;
    qint64 length;
};

constexpr quint32 thisMachine()
{
#if defined(_M_X64) || defined(__x86_64__)
    return 0x8664;
#elif defined(_M_ARM64) || defined(__aarch64__)
    return 0xaa64;
#elif defined(_M_IX86) || defined(__i386__)
    return 0x14c;
#else
    return 0;
#endif
}

const char *thisMachineName()
{
#if defined(_M_X64) || defined(__x86_64__)
    return "x86-64";
#elif defined(_M_ARM64) || defined(__aarch64__)
    return "ARM64";
#elif defined(_M_IX86) || defined(__i386__)
    return "x86";
#else
    return "this processor";
#endif
}

// The file's state as the system tells it, without opening a device (which can act on being
// opened: CON waits for the console's input) or reading anything but a file on a disk. The file
// stays open in `file` when the finding is None.
Finding openRegular(const QString &path, HANDLE *file, qint64 *size)
{
    const std::wstring native = WindowsFiles::nativePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data))
        return WindowsFiles::missingError(GetLastError()) ? Finding::Missing : Finding::NotAFile;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Finding::NotAFile;
    Handle opened(WindowsFiles::openToRead(native));
    if (!opened.isOpen())
        return WindowsFiles::missingError(GetLastError()) ? Finding::Missing : Finding::Unreadable;
    // Judged again on the handle: something put in the file's place meanwhile is refused too.
    if (!WindowsFiles::isRegularFile(opened.get(), size))
        return Finding::NotAFile;
    *file = opened.release();
    return Finding::None;
}

} // namespace

FileImage readFileImage(const QString &path)
{
    FileImage file;
    file.read = true;
    HANDLE opened = INVALID_HANDLE_VALUE;
    qint64 size = 0;
    file.finding = openRegular(path, &opened, &size);
    if (file.finding != Finding::None)
        return file;
    const Handle handle(opened);
    HandleSource source(handle.get(), size);
    file.image = LibraryImageReader::readPe(source);
    file.finding = findingOf(file.image);
    return file;
}

bool suitsThisProcess(const LibraryImage &image, QString *words)
{
    if (words)
        *words = QStringLiteral("%1-bit %2")
                     .arg(QT_POINTER_SIZE * 8)
                     .arg(QLatin1String(thisMachineName()));
    return image.format == LibraryImage::Pe && image.bits == QT_POINTER_SIZE * 8
        && (thisMachine() == 0 || image.machine == thisMachine());
}

} // namespace LibraryVerdict
