/*
 * Asks the Linux kernel to empty its caches and returns the failing step's error as text; on other
 * systems it only reports failure.
 */
#include "PageCache.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#endif

bool PageCache::drop(QString *error)
{
#if defined(Q_OS_LINUX)
    sync();
    const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    bool dropped = fd >= 0 && write(fd, "3\n", 2) == 2;
    // Saved at once because the close() below may change errno; a failed close() replaces it only
    // after a good write.
    int reason = errno;
    if (fd >= 0 && close(fd) != 0 && dropped) {
        dropped = false;
        reason = errno;
    }
    if (!dropped && error)
        *error = QStringLiteral("cannot write 3 to /proc/sys/vm/drop_caches: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(reason)));
    return dropped;
#else
    if (error)
        *error = QStringLiteral("dropping the page cache is only done on Linux");
    return false;
#endif
}
