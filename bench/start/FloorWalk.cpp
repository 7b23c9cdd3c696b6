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
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#endif

namespace {

#if defined(Q_OS_UNIX)
bool hasManifestSuffix(const char *name)
{
    const char *dot = strrchr(name, '.');
    return dot && strcasecmp(dot + 1, "manifest") == 0;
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
    QDirIterator it(root, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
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

FloorResult FloorWalk::walkNative(const QString &root)
{
#if defined(Q_OS_UNIX)
    FloorResult result;
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = processCpuNanoseconds();
    std::vector<std::string> pending { QFile::encodeName(root).toStdString() };
    std::vector<char> buffer(1 << 16);
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        DIR *dir = opendir(folder.c_str());
        if (!dir)
            continue;
        ++result.folders;
        const int dirFd = dirfd(dir);
        while (dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.')
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN || type == DT_LNK) {
                struct stat status;
                if (fstatat(dirFd, name, &status, 0) != 0)
                    continue;
                type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_DIR) {
                pending.push_back(folder + '/' + name);
                continue;
            }
            if (!hasManifestSuffix(name))
                continue;
            const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            ssize_t got = 0;
            while ((got = read(fd, buffer.data(), buffer.size())) > 0)
                result.bytes += got;
            close(fd);
            ++result.files;
        }
        closedir(dir);
    }
    result.nanoseconds = timer.nsecsElapsed();
    result.cpuNanoseconds = processCpuNanoseconds() - cpuStart;
    return result;
#else
    return walkQt(root);
#endif
}
