#ifndef PARALLELFOR_H
#define PARALLELFOR_H

#include "WorkerBudget.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace Threads {

// How many threads a piece of work may run on, the calling thread included: one for each
// `workPerThread` items, at most `maximumThreads`, never more than the processors the process may
// run on (usableProcessors), and no more helpers than the address space affords
// (affordableWorkerThreads).
struct ThreadPolicy
{
    int workPerThread; // below this much work for each thread, a thread costs more than it saves
    int maximumThreads; // the calling thread included
};

// The helper threads, beside the calling one, that the policy gives for this much work.
inline int helperThreads(const ThreadPolicy &policy, int work)
{
    const int threads
        = std::min({ usableProcessors(), work / policy.workPerThread, policy.maximumThreads });
    return affordableWorkerThreads(threads - 1);
}

// Threads beside the calling one, each running one piece of work until it returns. A thread that
// cannot be started is simply not there: the others, and the calling thread, do its share. The
// threads are joined by join() or at the latest when the group is destroyed.
class HelperThreads
{
public:
    HelperThreads() = default;
    HelperThreads(const HelperThreads &) = delete;
    HelperThreads &operator=(const HelperThreads &) = delete;
    ~HelperThreads() { join(); }

    // Starts up to `count` more threads running `work`, which must let nothing escape it.
    template<typename Work> void start(int count, const Work &work) noexcept
    {
        try {
            threads.reserve(threads.size() + size_t(std::max(count, 0)));
            for (int i = 0; i < count; ++i)
                threads.emplace_back(work);
        } catch (...) {
            // Fewer threads: the ones started, and the calling thread, do more each.
        }
    }

    bool isEmpty() const { return threads.empty(); }

    void join()
    {
        for (std::thread &thread : threads)
            thread.join();
        threads.clear();
    }

private:
    std::vector<std::thread> threads;
};

// Runs `work` on the calling thread and on up to `helpers` more threads at once, and returns once
// they have all ended. Returns false, without running `work` at all, when not one helper could be
// started: the caller then does the work alone, its own way. `work` must let nothing escape it.
template<typename Work> bool parallelFor(int helpers, const Work &work)
{
    HelperThreads threads;
    threads.start(helpers, work);
    if (threads.isEmpty())
        return false;
    work();
    threads.join();
    return true;
}

// Runs body(begin, end) over the items [0, count) in runs of `run` items, on the calling thread
// and on as many helpers as the policy gives for `count` items. Each item is given to one body
// once, so a body that writes only the places of its own items needs no lock, and the result is
// the same whatever the threads' timing. A run whose body throws on a helper is done again on the
// calling thread once the helpers have ended, where what it throws reaches the caller as it would
// without threads; so is everything when no helper can be started.
template<typename Body>
void forEachRun(int count, int run, const ThreadPolicy &policy, const Body &body)
{
    const int helpers = count > run ? helperThreads(policy, count) : 0;
    if (helpers <= 0) {
        body(0, count);
        return;
    }
    const int runs = (count + run - 1) / run;
    std::vector<char> failed(size_t(runs), 0);
    std::atomic<int> next { 0 };
    const auto work = [&]() noexcept {
        for (;;) {
            const int r = next.fetch_add(1, std::memory_order_relaxed);
            if (r >= runs)
                return;
            try {
                body(r * run, std::min(count, (r + 1) * run));
            } catch (...) {
                failed[size_t(r)] = 1;
            }
        }
    };
    if (!parallelFor(helpers, work)) {
        body(0, count);
        return;
    }
    for (int r = 0; r < runs; ++r) {
        if (failed[size_t(r)])
            body(r * run, std::min(count, (r + 1) * run));
    }
}

} // namespace Threads

#endif // PARALLELFOR_H
