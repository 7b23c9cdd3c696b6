#ifndef PARALLELFOR_H
#define PARALLELFOR_H

#include "WorkerBudget.h"

#include <QThread>

#include <algorithm>
#include <thread>
#include <vector>

namespace Containers {

// How many threads a piece of work may run on, the calling thread included: one for each
// `workPerThread` items, at most `maximumThreads`, never more than the processor runs at once,
// and no more helpers than the address space affords (affordableWorkerThreads).
struct ThreadPolicy
{
    int workPerThread; // below this much work for each thread, a thread costs more than it saves
    int maximumThreads; // the calling thread included
};

// The helper threads, beside the calling one, that the policy gives for this much work.
inline int helperThreads(const ThreadPolicy &policy, int work)
{
    const int threads = std::min(
        { QThread::idealThreadCount(), work / policy.workPerThread, policy.maximumThreads });
    return affordableWorkerThreads(threads - 1);
}

// Runs `work` on the calling thread and on up to `helpers` more threads at once, and returns once
// they have all ended. A helper that cannot be started leaves its share to the others. Returns
// false, without running `work` at all, when not one helper could be started: the caller then
// does the work alone, its own way. `work` must let nothing escape it.
template<typename Work> bool parallelFor(int helpers, const Work &work)
{
    std::vector<std::thread> threads;
    if (helpers > 0) {
        try {
            threads.reserve(size_t(helpers));
            for (int i = 0; i < helpers; ++i)
                threads.emplace_back(work);
        } catch (...) {
            // Fewer threads: the ones started, and the calling thread, do more each.
        }
    }
    if (threads.empty())
        return false;
    work();
    for (std::thread &thread : threads)
        thread.join();
    return true;
}

} // namespace Containers

#endif // PARALLELFOR_H
