#include "ParallelFor.h"
#include "OneProcessor.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

using Threads::helperThreads;
using Threads::parallelFor;
using Threads::ThreadPolicy;

namespace {

// Small work stays on the calling thread; larger work gets a thread per share, up to the
// policy's maximum and the processor's count, the calling thread always counted among them.
TEST(ParallelFor, HelpersFollowTheWorkAndTheCaps)
{
    const int ideal = usableProcessors();
    const struct
    {
        ThreadPolicy policy;
        int work;
        int expected;
    } cases[] = {
        { { 1024, 16 }, 0, 0 },
        { { 1024, 16 }, 1023, 0 },
        { { 1024, 16 }, 2048, std::min(ideal, 2) - 1 },
        { { 1024, 16 }, 1 << 30, std::min(ideal, 16) - 1 },
        { { 1, 9 }, 16, std::min(ideal, 9) - 1 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(helperThreads(c.policy, c.work), std::max(c.expected, 0))
            << c.policy.workPerThread << " " << c.policy.maximumThreads << " " << c.work;
    }
}

#ifdef Q_OS_LINUX
// A process pinned to fewer processors than the machine has gets threads for those it may use,
// also on Qt 5, whose idealThreadCount counts the machine's.
TEST(ParallelFor, HelpersFollowTheAffinityMask)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    int usable = 0;
    int helpers = -1;
    ASSERT_TRUE(onOneProcessor([&] {
        usable = usableProcessors();
        helpers = helperThreads({ 1, 16 }, 1 << 20);
    }));
    EXPECT_EQ(usable, 1);
    EXPECT_EQ(helpers, 0);
    EXPECT_EQ(usableProcessors(), CPU_COUNT(&original));
}
#else
TEST(ParallelFor, HelpersFollowTheAffinityMask)
{
    GTEST_SKIP() << "the affinity mask is read on Linux only; elsewhere the processors are "
                    "QThread::idealThreadCount's";
}
#endif

TEST(ParallelFor, WithoutHelpersTheWorkIsLeftToTheCaller)
{
    int runs = 0;
    EXPECT_FALSE(parallelFor(0, [&runs]() noexcept { ++runs; }));
    EXPECT_EQ(runs, 0);
}

// Every started helper and the calling thread run the work once each, and all have ended when
// parallelFor returns.
TEST(ParallelFor, TheCallerAndEachHelperRunTheWorkOnce)
{
    std::atomic<int> runs { 0 };
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const auto work = [&]() noexcept {
        ++runs;
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    };
    ASSERT_TRUE(parallelFor(3, work));
    EXPECT_EQ(runs.load(), 4);
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

// A group joins what it started before it is destroyed, and can be started again after a join.
TEST(ParallelFor, HelperThreadsAreJoinedBeforeTheGroupEnds)
{
    std::atomic<int> runs { 0 };
    const auto work = [&runs]() noexcept { ++runs; };
    {
        Threads::HelperThreads threads;
        EXPECT_TRUE(threads.isEmpty());
        threads.start(2, work);
        threads.join();
        EXPECT_EQ(runs.load(), 2);
        EXPECT_TRUE(threads.isEmpty());
        threads.start(3, work);
    }
    EXPECT_EQ(runs.load(), 5);
}

} // namespace
