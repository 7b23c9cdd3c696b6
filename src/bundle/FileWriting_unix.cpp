// The file writer on POSIX systems, written with the system's calls: the path is walked a folder
// at a time under the link rule, and the file is replaced relative to the folder reached, so that
// nothing on the way can change under the write.

#include "FileWriting.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess {

namespace {

// Enough links for any sound installation; a longer chain is treated as a loop, as the system does.
constexpr int maximumLinks = 40;

bool isInterrupted(ssize_t result)
{
    return result < 0 && errno == EINTR;
}

// A folder held open only to reach the files in it, opened without following a link: no right to
// read its listing is needed where the system can open a folder for that alone.
int openFolderAt(int folder, const char *name)
{
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
    int descriptor;
    do {
        descriptor = ::openat(folder, name, flags);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// A descriptor closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int descriptor = -1)
        : descriptor(descriptor)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return descriptor; }
    int release()
    {
        const int released = descriptor;
        descriptor = -1;
        return released;
    }
    void reset(int other = -1)
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = other;
    }

private:
    int descriptor;
};

// Links that whoever runs the process can trust: its own, and root's, who could do anything a link
// could lead to anyway.
bool trustedOwner(uid_t owner)
{
    return owner == geteuid() || owner == 0;
}

// The components of a path, the last one first, so that a link's target can be put before those
// still to come.
void pushComponents(std::vector<QByteArray> &pending, const QByteArray &path)
{
    const QList<QByteArray> parts = path.split('/');
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (!it->isEmpty() && *it != ".")
            pending.push_back(*it);
    }
}

// Whether a path names a folder by its form: it ends in a slash, ".", or "..".
bool namesFolder(const QByteArray &path)
{
    return path.endsWith('/') || path == "." || path == ".." || path.endsWith("/.")
        || path.endsWith("/..");
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The file a write at a path goes to, reached a folder at a time: the folder that holds it, open,
// and its name there. Every folder on the way is opened relative to the one before and without
// following a link, so that what was looked at is what is used; a link is followed only under the
// rule of writeFile, wherever it stands.
struct WriteTarget
{
    Descriptor folder;
    QByteArray folderPath; // as text, for the caller's messages and the tests' observer
    QByteArray name;
    bool exists = false; // a regular file stands at the name: `status` is its
    struct stat status = {};
};

WriteResult resultOf(WriteOutcome outcome, int error = 0, const QByteArray &link = QByteArray())
{
    WriteResult result;
    result.outcome = outcome;
    result.error = error;
    result.link = QFile::decodeName(link);
    return result;
}

// Reads the link at the name into `target`.
bool readLinkAt(int folder, const QByteArray &name, QByteArray &target)
{
    target.resize(PATH_MAX);
    const ssize_t size
        = ::readlinkat(folder, name.constData(), target.data(), size_t(target.size()));
    if (size <= 0 || size >= target.size())
        return false;
    target.truncate(int(size));
    return true;
}

// Walks the path to the file a write there goes to: Written with `target` filled in, or the
// outcome that stops the write.
WriteResult findTarget(const QByteArray &path, WriteTarget &target)
{
    const bool absolute = path.startsWith('/');
    target.folder.reset(openFolderAt(AT_FDCWD, absolute ? "/" : "."));
    if (target.folder.get() < 0)
        return resultOf(WriteOutcome::Failed, errno);
    target.folderPath = absolute ? QByteArrayLiteral("/") : QByteArray();
    if (namesFolder(path))
        return resultOf(WriteOutcome::Folder);
    std::vector<QByteArray> pending;
    pushComponents(pending, path);
    if (pending.empty())
        return resultOf(WriteOutcome::Folder);
    int links = 0;
    while (!pending.empty()) {
        const QByteArray name = pending.back();
        pending.pop_back();
        const bool last = pending.empty();
        struct stat status;
        if (::fstatat(target.folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && last) {
                target.name = name;
                return resultOf(WriteOutcome::Written);
            }
            if (errno == ENOENT || errno == ENOTDIR)
                return resultOf(WriteOutcome::NoFolder, errno);
            return resultOf(WriteOutcome::Failed, errno);
        }
        if (S_ISLNK(status.st_mode)) {
            const QByteArray link = joined(target.folderPath, name);
            if (!trustedOwner(status.st_uid))
                return resultOf(WriteOutcome::LinkRefused, 0, link);
            QByteArray to;
            if (++links > maximumLinks || !readLinkAt(target.folder.get(), name, to))
                return resultOf(WriteOutcome::Failed, links > maximumLinks ? ELOOP : errno);
            if (to.startsWith('/')) {
                target.folder.reset(openFolderAt(AT_FDCWD, "/"));
                target.folderPath = QByteArrayLiteral("/");
                if (target.folder.get() < 0)
                    return resultOf(WriteOutcome::Failed, errno);
            }
            if (last && namesFolder(to))
                return resultOf(WriteOutcome::Folder);
            pushComponents(pending, to);
            if (pending.empty())
                return resultOf(WriteOutcome::Folder);
            continue;
        }
        if (last) {
            if (S_ISDIR(status.st_mode))
                return resultOf(WriteOutcome::Folder);
            if (!S_ISREG(status.st_mode))
                return resultOf(WriteOutcome::NotRegularFile);
            target.name = name;
            target.exists = true;
            target.status = status;
            return resultOf(WriteOutcome::Written);
        }
        if (!S_ISDIR(status.st_mode))
            return resultOf(WriteOutcome::NoFolder, ENOTDIR);
        // Opened without following a link: a link put in the folder's place since the look fails.
        Descriptor next(openFolderAt(target.folder.get(), name.constData()));
        struct stat opened;
        if (next.get() < 0 || ::fstat(next.get(), &opened) != 0 || opened.st_ino != status.st_ino
            || opened.st_dev != status.st_dev)
            return resultOf(WriteOutcome::Failed, next.get() < 0 ? errno : EAGAIN);
        target.folder.reset(next.release());
        target.folderPath = joined(target.folderPath, name);
    }
    return resultOf(WriteOutcome::Folder);
}

bool writeAll(int descriptor, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, left);
        if (isInterrupted(written))
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= size_t(written);
    }
    return true;
}

// The file's bytes reach the disk before its name replaces the old one; otherwise a power loss
// could leave the new name on an empty file.
bool writeDurably(int descriptor, const QByteArray &bytes, bool setMode, mode_t mode)
{
    return writeAll(descriptor, bytes) && (!setMode || ::fchmod(descriptor, mode) == 0)
        && ::fsync(descriptor) == 0;
}

// How often a new random name is drawn when one is taken: with sixteen random digits, a second
// draw is already beyond chance.
constexpr int nameAttempts = 8;

// A file without a name in the folder, where the system offers one: a process killed while it
// writes then leaves nothing behind. -1 where there is none.
int createUnnamedTemporary(int folder, mode_t mode)
{
#ifdef O_TMPFILE
    return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    Q_UNUSED(folder);
    Q_UNUSED(mode);
    return -1;
#endif
}

// Gives the unnamed file a temporary name beside the final one, through /proc (linking the
// descriptor itself needs a privilege). False without /proc, as in a bare chroot.
bool nameUnnamedTemporary(int descriptor, int folder, const QByteArray &name, QByteArray &temporary)
{
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        temporary = temporaryName(name);
        if (::linkat(AT_FDCWD, link.constData(), folder, temporary.constData(), AT_SYMLINK_FOLLOW)
            == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// A new file beside the final one that nobody else can have opened: exclusive creation, which
// also refuses to follow a link placed at its name.
int createNamedTemporary(int folder, const QByteArray &name, mode_t mode, QByteArray &temporary)
{
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        temporary = temporaryName(name);
        const int descriptor = ::openat(folder, temporary.constData(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// The lock that tells a later writer this file is still being written: it ends with the process,
// however the process ends. False when the file is locked already, or the file system takes no
// locks.
bool lockTemporary(int descriptor)
{
    return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
}

// Writes the bytes into a new file beside the final one, locked and named; returns its descriptor,
// which holds the lock until it is closed, or -1, leaving nothing behind and errno set.
int writeTemporary(const WriteTarget &target, const QByteArray &bytes, bool setMode, mode_t mode,
                   QByteArray &temporary)
{
    const int folder = target.folder.get();
    Descriptor unnamed(createUnnamedTemporary(folder, mode));
    if (unnamed.get() >= 0) {
        // Locked before it has a name, so that no one can find it unlocked while it lives. Where
        // the file system takes no locks it is written all the same: no later write takes it for
        // a leftover then, since that needs the lock.
        lockTemporary(unnamed.get());
        const bool written = writeDurably(unnamed.get(), bytes, setMode, mode);
        const int error = errno;
        if (written && nameUnnamedTemporary(unnamed.get(), folder, target.name, temporary))
            return unnamed.release();
        // A named file is tried only where the unnamed one could not be named; a write that
        // failed (a full disk) would fail there too.
        if (!written) {
            errno = error;
            return -1;
        }
    }
    Descriptor named(createNamedTemporary(folder, target.name, mode, temporary));
    if (named.get() < 0)
        return -1;
    lockTemporary(named.get());
    if (!writeDurably(named.get(), bytes, setMode, mode)) {
        const int error = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        errno = error;
        return -1;
    }
    return named.release();
}

// Removes what writers killed between naming their new file and renaming it left beside the file:
// only names of their own pattern, only regular files of the process's own user, never through a
// link, and only those whose writer is gone (the lock is free, or for the older form the process
// no longer exists). A folder that cannot be listed is left as it is.
void removeLeftovers(const WriteTarget &target)
{
    const int folder = target.folder.get();
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    while (const dirent *entry = ::readdir(entries)) {
        qint64 pid = 0;
        const QByteArray entryName(entry->d_name);
        const TemporaryKind kind = temporaryKind(entryName, target.name, &pid);
        if (kind == TemporaryKind::None)
            continue;
        if (kind == TemporaryKind::Numbered
            && (pid <= 0 || pid == qint64(getpid()) || ::kill(pid_t(pid), 0) == 0
                || errno != ESRCH))
            continue;
        struct stat status;
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(status.st_mode) || status.st_uid != geteuid())
            continue;
        Descriptor leftover(
            ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened;
        if (leftover.get() < 0 || ::fstat(leftover.get(), &opened) != 0
            || opened.st_ino != status.st_ino || opened.st_dev != status.st_dev
            || !lockTemporary(leftover.get()))
            continue;
        ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
}

void syncFolder(const WriteTarget &target, const WriteObserver *observer)
{
    const int descriptor = ::openat(target.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (synced && observer && observer->folderSynced)
        observer->folderSynced(target.folderPath.isEmpty() ? QStringLiteral(".")
                                                           : QFile::decodeName(target.folderPath));
}

// Opens the file for the comparison without touching its access time where the system allows it,
// so that a record left alone costs no write of its metadata either. Never follows a link and
// never waits for a FIFO put in the file's place.
int openForComparison(int folder, const QByteArray &name)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
#ifdef O_NOATIME
    // Refused for a file of another owner; it is then opened as any reader would.
    const int descriptor = ::openat(folder, name.constData(), flags | O_NOATIME);
    if (descriptor >= 0 || errno != EPERM)
        return descriptor;
#endif
    return ::openat(folder, name.constData(), flags);
}

qint64 readFromDescriptor(void *file, char *data, qint64 wanted)
{
    ssize_t got;
    do {
        got = ::read(*static_cast<int *>(file), data, size_t(wanted));
    } while (isInterrupted(got));
    return qint64(got);
}

// Whether the regular file open at the descriptor holds exactly the bytes.
bool descriptorHolds(int descriptor, const QByteArray &bytes)
{
    struct stat status;
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)
        && holdsBytes(readFromDescriptor, &descriptor, qint64(status.st_size), bytes);
}

// Whether the file already holds the bytes, so that replacing it would change nothing on disk.
bool alreadyHolds(const WriteTarget &target, const QByteArray &bytes)
{
    const Descriptor descriptor(openForComparison(target.folder.get(), target.name));
    return descriptor.get() >= 0 && descriptorHolds(descriptor.get(), bytes);
}

} // namespace

WriteResult writeFile(const QString &path, const QByteArray &bytes, const WriteObserver *observer)
{
    if (path.isEmpty())
        return resultOf(WriteOutcome::NoFolder, ENOENT);
    WriteTarget target;
    const WriteResult found = findTarget(QFile::encodeName(path), target);
    if (!found.written())
        return found;
    const char *name = target.name.constData();
    const int folder = target.folder.get();
    // As a save file does: an existing file that the process may not write stays, and the new one
    // keeps its permissions.
    mode_t mode = 0666; // less the process's umask
    if (target.exists) {
        if (::faccessat(folder, name, W_OK, AT_EACCESS) != 0)
            return resultOf(WriteOutcome::Failed, errno);
        mode = target.status.st_mode & 07777;
        // The same bytes again: no temporary file, no flush, no rename, no folder sync. On
        // flash storage each start would otherwise wear the disk for nothing. The size from
        // the look spares the open when the file has changed length.
        if (target.status.st_size == off_t(bytes.size()) && alreadyHolds(target, bytes))
            return resultOf(WriteOutcome::Written);
    }

    removeLeftovers(target);
    QByteArray temporary;
    const Descriptor written(writeTemporary(target, bytes, target.exists, mode, temporary));
    if (written.get() < 0)
        return resultOf(WriteOutcome::Failed, errno);
    if (observer && observer->temporaryNamed)
        observer->temporaryNamed(QFile::decodeName(joined(target.folderPath, temporary)));
    // The lock is held until the new file has taken the final name.
    if (::renameat(folder, temporary.constData(), folder, name) != 0) {
        const int error = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        return resultOf(WriteOutcome::Failed, error);
    }
    // The rename lives in the folder: until the folder reaches the disk, a power loss can bring
    // the old file back. The file has been replaced either way.
    syncFolder(target, observer);
    return resultOf(WriteOutcome::Written);
}

} // namespace FileAccess
