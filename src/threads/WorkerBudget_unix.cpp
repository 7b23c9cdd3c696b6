// The worker budget on POSIX systems: RLIMIT_AS against the address space in use, and the
// processors of the affinity mask where the system keeps one.

#include "WorkerBudget.h"

#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The address space the process uses now, or -1 where the system does not tell (no /proc).
qint64 addressSpaceInUse()
{
    FILE *statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return -1;
    long pages = -1;
    const int read = std::fscanf(statm, "%ld", &pages);
    std::fclose(statm);
    return read == 1 && pages >= 0 ? qint64(pages) * sysconf(_SC_PAGESIZE) : -1;
}

// What one more thread takes from the address space: its stack, and the arena that glibc's
// allocator reserves for it (64 MiB on 64-bit systems).
qint64 threadCost()
{
    size_t stack = 8 * 1024 * 1024;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }
#if defined(__GLIBC__)
    const qint64 arena = sizeof(void *) == 8 ? qint64(64) * 1024 * 1024 : qint64(1024) * 1024;
#else
    const qint64 arena = 0;
#endif
    return qint64(stack) + arena;
}

} // namespace

int affordableWorkerThreads(int wanted)
{
    if (wanted <= 0)
        return 0;
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    // Without knowing what is in use, no thread is safe to add.
    const qint64 inUse = addressSpaceInUse();
    if (inUse < 0 || qint64(limit.rlim_cur) <= inUse)
        return 0;
    const qint64 room = qint64(limit.rlim_cur) - inUse;
    return int(std::min<qint64>(wanted, room / 2 / threadCost()));
}

int usableProcessors()
{
#if defined(Q_OS_LINUX)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0)
            return count;
    }
#endif
    return QThread::idealThreadCount();
}
