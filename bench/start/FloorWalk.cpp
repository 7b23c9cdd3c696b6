/*
 * Measures how long it takes merely to list an installation's folders and read its manifests, once
 * with POSIX calls and once with Qt. The native walk is a depth-first loop over a stack of pending
 * folders; each folder taken off moves to a list that is kept to the end, because folders refer to
 * their parent by index and the loop check climbs those indexes. Both walks read wall time and
 * process CPU time at their start and end and report the differences.
 */
#include "FloorWalk.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <vector>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#endif

namespace {

#if defined(Q_OS_UNIX)
// Compares what follows the last dot: a.b.MANIFEST passes, a.manifest.bak does not.
bool hasManifestSuffix(const char *name)
{
    const char *dot = strrchr(name, '.');
    return dot && strcasecmp(dot + 1, "manifest") == 0;
}

// A folder the walk has reached, and the one it was found in (-1 for the root).
struct Folder
{
    std::string path;
    int parent;
};

// What discovery makes of an entry: Qt lists only folders and regular files (FIFOs, sockets,
// devices and broken links are "system" files to it), following links. A FIFO named like a
// manifest would also block the open.
enum class EntryKind { Other, File, Folder, LinkedFolder };

EntryKind kindOf(int dirFd, const dirent *entry)
{
    if (entry->d_type == DT_DIR)
        return EntryKind::Folder;
    if (entry->d_type == DT_REG)
        return EntryKind::File;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return EntryKind::Other;
    // A link's type says nothing about its target, and some file systems report DT_UNKNOWN, so
    // only these two cost a stat call. Flags of 0 make fstatat follow the link; a broken one fails
    // here and becomes Other.
    struct stat status;
    if (fstatat(dirFd, entry->d_name, &status, 0) != 0)
        return EntryKind::Other;
    if (S_ISDIR(status.st_mode))
        return entry->d_type == DT_LNK ? EntryKind::LinkedFolder : EntryKind::Folder;
    return S_ISREG(status.st_mode) ? EntryKind::File : EntryKind::Other;
}

std::string canonicalOf(const std::string &path)
{
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string canonical(resolved);
    free(resolved);
    return canonical;
}

// Whether a link leads to the folder it is in or to one above it: discovery does not enter those,
// or a link loop would make the walk endless. Only links need the look; a tree without links has
// no loops.
bool leadsBack(const std::vector<Folder> &walked, int folder, const std::string &link)
{
    const std::string target = canonicalOf(link);
    // A target that cannot be resolved counts as leading back, so the link is not entered.
    if (target.empty())
        return true;
    // Climbs from the folder holding the link to the root, whose parent is -1. With a link
    // root/a/b/up to root/a, b differs and a matches, so the link is refused; a link to a folder
    // off this path is entered.
    for (int at = folder; at >= 0; at = walked[size_t(at)].parent) {
        if (canonicalOf(walked[size_t(at)].path) == target)
            return true;
    }
    return false;
}
#endif

} // namespace

qint64 FloorWalk::processCpuNanoseconds()
{
#if defined(Q_OS_UNIX) && defined(CLOCK_PROCESS_CPUTIME_ID)
    timespec now;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) == 0)
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
    return 0;
}

FloorResult FloorWalk::walkQt(const QString &root)
{
    FloorResult result;
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = processCpuNanoseconds();
    // Discovery follows links into folders; so does this walk.
    QDirIterator it(root, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            ++result.folders;
            continue;
        }
        if (info.suffix().compare(QLatin1String("manifest"), Qt::CaseInsensitive) != 0)
            continue;
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        result.bytes += file.readAll().size();
        ++result.files;
    }
    result.nanoseconds = timer.nsecsElapsed();
    result.cpuNanoseconds = processCpuNanoseconds() - cpuStart;
    return result;
}

FloorResult FloorWalk::walkNative(const QString &root, FloorListing *listing)
{
#if defined(Q_OS_UNIX)
    FloorResult result;
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = processCpuNanoseconds();
    std::vector<Folder> walked;
    std::vector<Folder> pending { { QFile::encodeName(root).toStdString(), -1 } };
    std::vector<char> buffer(1 << 16);
    while (!pending.empty()) {
        walked.push_back(std::move(pending.back()));
        pending.pop_back();
        const int self = int(walked.size()) - 1;
        // The reference stays valid while the folder is read, since walked grows only at the top
        // of the outer loop; pushing to pending does not touch it.
        const std::string &folder = walked.back().path;
        DIR *dir = opendir(folder.c_str());
        if (!dir)
            continue;
        ++result.folders;
        if (listing)
            listing->folders << QFile::decodeName(folder.c_str());
        const int dirFd = dirfd(dir);
        while (dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            // Also drops . and .., which would otherwise send the walk round in circles.
            if (name[0] == '.')
                continue;
            const EntryKind kind = kindOf(dirFd, entry);
            if (kind == EntryKind::Folder
                || (kind == EntryKind::LinkedFolder
                    && !leadsBack(walked, self, folder + '/' + name)))
                pending.push_back({ folder + '/' + name, self });
            if (kind != EntryKind::File || !hasManifestSuffix(name))
                continue;
            // Opened relative to the folder's descriptor, so the kernel need not resolve the whole
            // path for each manifest.
            const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            ssize_t got = 0;
            while ((got = read(fd, buffer.data(), buffer.size())) > 0)
                result.bytes += got;
            close(fd);
            ++result.files;
            if (listing)
                listing->manifests << QFile::decodeName((folder + '/' + name).c_str());
        }
        // Closes dirFd as well, which belongs to dir.
        closedir(dir);
    }
    result.nanoseconds = timer.nsecsElapsed();
    result.cpuNanoseconds = processCpuNanoseconds() - cpuStart;
    return result;
#else
    // The listing is gathered in passes of its own before walkQt starts its timer, so here it adds
    // nothing to the reported time.
    if (listing) {
        QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        listing->folders << root;
        while (it.hasNext())
            listing->folders << it.next();
        QDirIterator files(root, QStringList { QStringLiteral("*.manifest") }, QDir::Files,
                           QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (files.hasNext())
            listing->manifests << files.next();
    }
    return walkQt(root);
#endif
}
