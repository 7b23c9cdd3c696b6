// FileAccess on POSIX systems, written with the system's calls: reading costs one look at the
// file, relative to its folder where a reader holds that open, one open, one fstat, the reads and
// a close; the record's replacement follows links only under the ownership rule
// below and can synchronise the folder.

#include "FileAccess.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess {

namespace {

std::atomic<FolderSyncObserver> folderSyncObserver { nullptr };

// Enough links for any sound installation; a longer chain is treated as a loop, as the system does.
constexpr int maximumLinks = 40;

bool isInterrupted(ssize_t result)
{
    return result < 0 && errno == EINTR;
}

QByteArray folderOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The file that a replacement at the path writes: the path itself, or, where it is a symbolic
// link, what the link leads to. A link is followed only when the process's effective user owns it,
// the rule that Linux applies to links in shared folders: whoever may only write the folder can
// then not aim the framework at a file of their choice. False when a link must not be followed
// or cannot be read.
bool finalPath(const QByteArray &path, QByteArray &final)
{
    QByteArray current = path;
    for (int links = 0; links <= maximumLinks; ++links) {
        struct stat status;
        if (lstat(current.constData(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            // A file, or nothing yet: the record is written under this name.
            final = current;
            return true;
        }
        if (status.st_uid != geteuid())
            return false;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = readlink(current.constData(), target.data(), size_t(target.size()));
        if (size <= 0 || size >= target.size())
            return false;
        target.truncate(int(size));
        if (target.startsWith('/'))
            current = target;
        else
            current = folderOf(current) + '/' + target;
    }
    return false;
}

bool writeAll(int descriptor, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = write(descriptor, data, left);
        if (isInterrupted(written))
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= size_t(written);
    }
    return true;
}

QByteArray temporaryName(const QByteArray &final)
{
    static std::atomic<unsigned> counter { 0 };
    return final + ".kvx-" + QByteArray::number(qint64(getpid())) + '-'
        + QByteArray::number(counter.fetch_add(1));
}

// A new file beside the final one that nobody else can have opened: exclusive creation, which
// also refuses to follow a link placed at its name. Named after the final file and the process,
// so that one left by a crash is recognisable.
int createNamedTemporary(const QByteArray &final, mode_t mode, QByteArray &temporary)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporaryName(final);
        const int descriptor
            = open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// A file without a name in the folder, where the system offers one: a process killed while it
// writes then leaves nothing behind. -1 where there is none.
int createUnnamedTemporary(const QByteArray &folder, mode_t mode)
{
#ifdef O_TMPFILE
    return open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    Q_UNUSED(folder);
    Q_UNUSED(mode);
    return -1;
#endif
}

// Gives the unnamed file a temporary name beside the final one, through /proc (linking the
// descriptor itself needs a privilege). False without /proc, as in a bare chroot.
bool nameUnnamedTemporary(int descriptor, const QByteArray &final, QByteArray &temporary)
{
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporaryName(final);
        if (linkat(AT_FDCWD, link.constData(), AT_FDCWD, temporary.constData(), AT_SYMLINK_FOLLOW)
            == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// The file's bytes reach the disk before its name replaces the old one; otherwise a power loss
// could leave the new name on an empty file.
bool writeDurably(int descriptor, const QByteArray &bytes, bool setMode, mode_t mode)
{
    return writeAll(descriptor, bytes) && (!setMode || fchmod(descriptor, mode) == 0)
        && fsync(descriptor) == 0;
}

// Writes the bytes into a new file beside the final one and names it; false, leaving nothing
// behind, when that fails.
bool writeTemporary(const QByteArray &final, const QByteArray &bytes, bool setMode, mode_t mode,
                    QByteArray &temporary)
{
    const int unnamed = createUnnamedTemporary(folderOf(final), mode);
    if (unnamed >= 0) {
        const bool written = writeDurably(unnamed, bytes, setMode, mode);
        const bool named = written && nameUnnamedTemporary(unnamed, final, temporary);
        close(unnamed);
        // A named file is tried only where the unnamed one could not be named; a write that
        // failed (a full disk) would fail there too.
        if (named || !written)
            return named;
    }
    const int descriptor = createNamedTemporary(final, mode, temporary);
    if (descriptor < 0)
        return false;
    bool written = writeDurably(descriptor, bytes, setMode, mode);
    written = close(descriptor) == 0 && written;
    if (!written)
        unlink(temporary.constData());
    return written;
}

bool syncFolder(const QByteArray &folder)
{
    const int descriptor = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = fsync(descriptor) == 0;
    close(descriptor);
    if (synced) {
        if (const FolderSyncObserver observer = folderSyncObserver.load())
            observer(QFile::decodeName(folder));
    }
    return synced;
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

// Chunks of the comparison below: few reads for a large record, little memory for any.
constexpr size_t comparedChunkSize = 64 * 1024;

// Opens the file for the comparison without touching its access time where the system allows it,
// so that a record left alone costs no write of its metadata either. Never follows a link (the
// final path is none) and never waits for a FIFO put in the file's place.
int openForComparison(const QByteArray &final)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
#ifdef O_NOATIME
    // Refused for a file of another owner; it is then opened as any reader would.
    const int descriptor = open(final.constData(), flags | O_NOATIME);
    if (descriptor >= 0 || errno != EPERM)
        return descriptor;
#endif
    return open(final.constData(), flags);
}

// Whether the regular file open at the descriptor holds exactly the bytes. The sizes decide
// first; the bytes are then read a chunk at a time, so a large record is never held twice.
bool descriptorHolds(int descriptor, const QByteArray &bytes)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size != off_t(bytes.size()))
        return false;
    const size_t size = size_t(bytes.size());
    std::unique_ptr<char[]> chunk(new char[comparedChunkSize]);
    size_t compared = 0;
    for (;;) {
        const qint64 got = readFromDescriptor(&descriptor, chunk.get(), qint64(comparedChunkSize));
        if (got < 0 || size_t(got) > size - compared)
            return false; // unreadable, or grown since fstat
        if (std::memcmp(chunk.get(), bytes.constData() + compared, size_t(got)) != 0)
            return false;
        compared += size_t(got);
        // A regular file gives fewer bytes than asked for only at its end.
        if (size_t(got) < comparedChunkSize)
            return compared == size;
    }
}

// Whether the file already holds the bytes, so that replacing it would change nothing on disk.
bool alreadyHolds(const QByteArray &final, const QByteArray &bytes)
{
    const int descriptor = openForComparison(final);
    if (descriptor < 0)
        return false;
    const bool holds = descriptorHolds(descriptor, bytes);
    close(descriptor);
    return holds;
}

// readRegularFile for the file named `name` relative to the folder open at `folder` (or to the
// current folder for AT_FDCWD). The file is looked at before it is opened, because opening a
// device can act on it (a watchdog starts counting, a tape rewinds, a serial line resets what
// hangs on it): only a regular file is opened. Relative to a folder held open the look costs the
// system one name, not the whole path. The opened descriptor is judged again, so that a file put
// in the place of the one looked at is refused all the same; non-blocking and without taking a
// controlling terminal, so that not even then can the open wait or act on a terminal.
ReadOutcome readRegularFileAt(int folder, const char *name, qint64 maximumSize, QByteArray &bytes,
                              Ownership *ownership)
{
    struct stat status;
    if (::fstatat(folder, name, &status, 0) != 0)
        return ReadOutcome::Missing;
    // Anything but a regular file is refused: a device can be endless, a FIFO has no end.
    if (!S_ISREG(status.st_mode) || qint64(status.st_size) > maximumSize)
        return ReadOutcome::Unopenable;
    int descriptor;
    do {
        descriptor = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return ReadOutcome::Unopenable;
    ReadOutcome outcome = ReadOutcome::Unopenable;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)
        && qint64(status.st_size) <= maximumSize) {
        outcome = readBounded(qint64(status.st_size), maximumSize, bytes, readFromDescriptor,
                              &descriptor);
        // What the system said of the very file read, at no further cost.
        if (ownership && outcome == ReadOutcome::Read) {
            ownership->known = true;
            ownership->everyoneMayWrite = (status.st_mode & S_IWOTH) != 0;
            ownership->owner = qint64(status.st_uid);
        }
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

} // namespace

ReadOutcome readRegularFile(const QString &path, qint64 maximumSize, QByteArray &bytes,
                            Ownership *ownership)
{
    bytes.clear();
    if (path.isEmpty())
        return ReadOutcome::Missing;
    return readRegularFileAt(AT_FDCWD, QFile::encodeName(path).constData(), maximumSize, bytes,
                             ownership);
}

FolderReader::~FolderReader()
{
    if (folderDescriptor >= 0)
        ::close(folderDescriptor);
}

ReadOutcome FolderReader::read(const QString &path, qint64 maximumSize, QByteArray &bytes,
                               Ownership *ownership)
{
    bytes.clear();
    if (path.isEmpty())
        return ReadOutcome::Missing;
    const QByteArray name = QFile::encodeName(path);
    const int slash = name.lastIndexOf('/');
    // A file at the root, or a name that ends in a slash, gains nothing from its folder.
    if (slash <= 0 || slash + 1 == name.size())
        return readRegularFileAt(AT_FDCWD, name.constData(), maximumSize, bytes, ownership);
    const bool sameFolder = folder.size() == slash
        && std::memcmp(folder.constData(), name.constData(), size_t(slash)) == 0;
    if (!sameFolder) {
        // The folder is opened only for its second file: in a tree of folders that hold one file
        // each, opening the folder as well would double the walks it is meant to spare.
        if (folderDescriptor >= 0)
            ::close(folderDescriptor);
        folderDescriptor = -1;
        folder = name.left(slash);
        return readRegularFileAt(AT_FDCWD, name.constData(), maximumSize, bytes, ownership);
    }
    if (folderDescriptor < 0)
        folderDescriptor = openFolder(folder);
    // A folder that cannot be held open (no descriptor to spare) leaves the whole path to the
    // system, as readRegularFile does.
    if (folderDescriptor < 0)
        return readRegularFileAt(AT_FDCWD, name.constData(), maximumSize, bytes, ownership);
    return readRegularFileAt(folderDescriptor, name.constData() + slash + 1, maximumSize, bytes,
                             ownership);
}

bool replaceFile(const QString &path, const QByteArray &bytes)
{
    QByteArray final;
    if (path.isEmpty() || !finalPath(QFile::encodeName(path), final))
        return false;
    // As a save file does: an existing file that the process may not write stays, and the new one
    // keeps its permissions.
    mode_t mode = 0666; // less the process's umask
    struct stat existing;
    const bool exists = stat(final.constData(), &existing) == 0;
    if (exists) {
        if (faccessat(AT_FDCWD, final.constData(), W_OK, AT_EACCESS) != 0)
            return false;
        mode = existing.st_mode & 07777;
        // The same bytes again: no temporary file, no flush, no rename, no folder sync. On
        // flash storage each start would otherwise wear the disk for nothing. The size from
        // stat spares the open when the record has changed length.
        if (S_ISREG(existing.st_mode) && existing.st_size == off_t(bytes.size())
            && alreadyHolds(final, bytes))
            return true;
    }

    QByteArray temporary;
    if (!writeTemporary(final, bytes, exists, mode, temporary))
        return false;
    if (rename(temporary.constData(), final.constData()) != 0) {
        unlink(temporary.constData());
        return false;
    }
    // The rename lives in the folder: until the folder reaches the disk, a power loss can bring
    // the old record back. The file has been replaced either way.
    syncFolder(folderOf(final));
    return true;
}

void setFolderSyncObserver(FolderSyncObserver observer)
{
    folderSyncObserver.store(observer);
}

} // namespace FileAccess
