/*
 * Narrows the calling thread's affinity to one processor around a callback, then restores it.
 */
#include "OneProcessor.h"

#ifdef Q_OS_LINUX

#include <sched.h>

bool onOneProcessor(const std::function<void()> &work)
{
    cpu_set_t original;
    if (sched_getaffinity(0, sizeof(original), &original) != 0 || CPU_COUNT(&original) < 1)
        return false;
    int first = 0;
    // Ends at a set bit, as CPU_COUNT found at least one above.
    while (!CPU_ISSET(first, &original))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0)
        return false;
    work();
    return sched_setaffinity(0, sizeof(original), &original) == 0;
}

#endif
