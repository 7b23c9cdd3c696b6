// FileAccess on POSIX systems, written with the system's calls: reading costs one look at the
// file, relative to its folder where a reader holds that open, one open, one fstat, the reads and
// a close.

#include "FileAccess.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess {

namespace {

bool isInterrupted(ssize_t result)
{
    return result < 0 && errno == EINTR;
}

qint64 readFromDescriptor(void *file, char *data, qint64 wanted)
{
    const int descriptor = *static_cast<const int *>(file);
    for (;;) {
        const ssize_t got = ::read(descriptor, data, size_t(wanted));
        if (!isInterrupted(got))
            return qint64(got);
    }
}

// readRegularFile for the file named `name` relative to the folder open at `folder` (or to the
// current folder for AT_FDCWD). The file is looked at before it is opened, because opening a
// device can act on it (a watchdog starts counting, a tape rewinds, a serial line resets what
// hangs on it): only a regular file is opened. Relative to a folder held open the look costs the
// system one name, not the whole path. The opened descriptor is judged again, so that a file put
// in the place of the one looked at is refused all the same; non-blocking and without taking a
// controlling terminal, so that not even then can the open wait or act on a terminal.
ReadOutcome readRegularFileAt(int folder, const char *name, qint64 maximumSize, QByteArray &bytes,
                              ReadFailure *failure, Ownership *ownership)
{
    struct stat status;
    if (::fstatat(folder, name, &status, 0) != 0)
        return failed(failure, ReadFailure::Missing);
    // Anything but a regular file is refused: a device can be endless, a FIFO has no end.
    if (!S_ISREG(status.st_mode))
        return failed(failure, ReadFailure::NotRegularFile);
    if (qint64(status.st_size) > maximumSize)
        return failed(failure, ReadFailure::TooLarge);
    int descriptor;
    do {
        descriptor = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return failed(failure, ReadFailure::CannotOpen, errno);
    ReadOutcome outcome = failed(failure, ReadFailure::NotRegularFile);
    if (::fstat(descriptor, &status) != 0)
        outcome = failed(failure, ReadFailure::CannotOpen, errno);
    else if (S_ISREG(status.st_mode) && qint64(status.st_size) > maximumSize)
        outcome = failed(failure, ReadFailure::TooLarge);
    else if (S_ISREG(status.st_mode))
        outcome = readBounded(qint64(status.st_size), maximumSize, bytes, readFromDescriptor,
                              &descriptor, failure);
    // What the system said of the very file read, at no further cost.
    if (ownership && outcome == ReadOutcome::Read) {
        ownership->known = true;
        ownership->everyoneMayWrite = (status.st_mode & S_IWOTH) != 0;
        ownership->owner = qint64(status.st_uid);
    }
    ::close(descriptor);
    return outcome;
}

// A folder held open only to open files in it: no right to read its listing is needed where the
// system can open a folder for that alone.
int openFolder(const QByteArray &folder)
{
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    int descriptor;
    do {
        descriptor = ::open(folder.constData(), flags);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// QFile::encodeName(path) into `name`, whose memory is used again from one path to the next. An
// ASCII path has the same bytes in every encoding a system may give file names (UTF-8, the
// Latin and other ASCII-based sets; Qt's codecs pass ASCII through), so it is copied unit by
// unit; any other path goes through QFile.
void encodePath(const QString &path, QByteArray &name)
{
    const int size = path.size();
    const QChar *units = path.constData();
    name.resize(size);
    char *out = name.data();
    for (int i = 0; i < size; ++i) {
        const ushort unit = units[i].unicode();
        if (unit >= 0x80) {
            name = QFile::encodeName(path);
            return;
        }
        out[i] = char(unit);
    }
}

} // namespace

ReadOutcome readRegularFile(const QString &path, qint64 maximumSize, QByteArray &bytes,
                            ReadFailure *failure, Ownership *ownership)
{
    bytes.clear();
    if (path.isEmpty())
        return failed(failure, ReadFailure::Missing);
    return readRegularFileAt(AT_FDCWD, QFile::encodeName(path).constData(), maximumSize, bytes,
                             failure, ownership);
}

FolderReader::~FolderReader()
{
    if (folderDescriptor >= 0)
        ::close(folderDescriptor);
}

ReadOutcome FolderReader::read(const QString &path, qint64 maximumSize, QByteArray &bytes,
                               ReadFailure *failure, Ownership *ownership)
{
    if (path.isEmpty()) {
        bytes.clear();
        return failed(failure, ReadFailure::Missing);
    }
    encodePath(path, name);
    const int slash = name.lastIndexOf('/');
    int at = AT_FDCWD;
    const char *file = name.constData();
    // A file at the root, or a name that ends in a slash, gains nothing from its folder.
    if (slash > 0 && slash + 1 != name.size()) {
        const bool sameFolder = folder.size() == slash
            && std::memcmp(folder.constData(), name.constData(), size_t(slash)) == 0;
        if (!sameFolder) {
            // The folder is opened only for its second file: in a tree of folders that hold one
            // file each, opening the folder as well would double the walks it is meant to spare.
            if (folderDescriptor >= 0)
                ::close(folderDescriptor);
            folderDescriptor = -1;
            folder = name.left(slash);
        } else {
            if (folderDescriptor < 0)
                folderDescriptor = openFolder(folder);
            // A folder that cannot be held open (no descriptor to spare) leaves the whole path to
            // the system, as readRegularFile does.
            if (folderDescriptor >= 0) {
                at = folderDescriptor;
                file += slash + 1;
            }
        }
    }
    // The bytes' memory is read into as it is, so that a caller giving the same buffer for every
    // file allocates it once; a file that gives no bytes leaves them empty.
    const ReadOutcome outcome = readRegularFileAt(at, file, maximumSize, bytes, failure, ownership);
    if (outcome != ReadOutcome::Read)
        bytes.clear();
    return outcome;
}

} // namespace FileAccess
