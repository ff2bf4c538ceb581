#include "runtime/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace marlek::test {
namespace {

using runtime::ThreadPool;

// Every task of every loop runs exactly once, whether the workers are spinning or asleep when the
// loop starts, and the pool shuts down from either state.
TEST(ThreadPoolTest, RunsEveryTaskOnceAcrossBusyAndIdleLoops) {
    for (int round = 0; round < 20; ++round) {
        ThreadPool pool(4);
        ASSERT_EQ(pool.size(), 4);
        for (int loop = 0; loop < 200; ++loop) {
            const int tasks = (loop * 7 + round) % 37;
            std::vector<std::atomic<int>> runs(tasks);
            pool.parallelFor(tasks, [&](int task) { runs[task].fetch_add(1); });
            for (int task = 0; task < tasks; ++task)
                ASSERT_EQ(runs[task].load(), 1) << "round " << round << " loop " << loop << " task " << task;
            if (loop % 50 == 49)
                std::this_thread::sleep_for(std::chrono::milliseconds(2)); // long enough for workers to sleep
        }
        if (round % 2 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Worker threads may get going only after the first loop, or the shutdown, was announced.
TEST(ThreadPoolTest, ShutsDownAndRunsLoopsRightAfterStarting) {
    for (int round = 0; round < 30; ++round) {
        ThreadPool idle(4);
        ThreadPool busy(4);
        std::atomic<int> runs{0};
        busy.parallelFor(16, [&](int) { runs.fetch_add(1); });
        ASSERT_EQ(runs.load(), 16);
    }
}

TEST(ThreadPoolTest, RunsMoreTasksThanOneLoopHolds) {
    ThreadPool pool(3);
    const int tasks = ThreadPool::maxTasks * 2 + 7;
    std::vector<std::atomic<int>> runs(tasks);
    pool.parallelFor(tasks, [&](int task) { runs[task].fetch_add(1); });
    for (int task = 0; task < tasks; ++task)
        ASSERT_EQ(runs[task].load(), 1) << "task " << task;
}

// Stretches cover every item once, none but the last smaller than the grain, and a few per thread
// at most.
TEST(ThreadPoolTest, StretchesCoverEveryItemOnce) {
    ThreadPool pool(4);
    struct Case {
        int count, grain;
    };
    for (const Case c : {Case{0, 8}, Case{1, 8}, Case{7, 8}, Case{8, 8}, Case{9, 8}, Case{512, 8},
                         Case{513, 1}, Case{100000, 16}}) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.count));
        std::atomic<int> stretches{0}, tooSmall{0};
        pool.parallelForStretches(c.count, c.grain, [&](int begin, int end) {
            stretches.fetch_add(1);
            if (end - begin < c.grain && end != c.count)
                tooSmall.fetch_add(1);
            for (int i = begin; i < end; ++i)
                runs[i].fetch_add(1);
        });
        for (int i = 0; i < c.count; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "count " << c.count << " item " << i;
        EXPECT_EQ(tooSmall.load(), 0) << "count " << c.count;
        EXPECT_LE(stretches.load(), 4 * pool.size()) << "count " << c.count;
        EXPECT_EQ(stretches.load() == 0, c.count == 0);
    }
}

// Each task waits until every thread of the pool holds one: that ends only when the tasks run on
// that many threads at once, however slowly the machine lets the workers wake.
TEST(ThreadPoolTest, RunsOneTaskOnEveryThreadAtOnce) {
    for (const int threads : {2, 3, 5}) {
        SCOPED_TRACE(threads);
        ThreadPool pool(threads);
        std::mutex mutex;
        std::condition_variable allThere;
        std::vector<std::thread::id> ran;
        bool gaveUp = false;
        pool.parallelFor(threads, [&](int) {
            std::unique_lock lock(mutex);
            ran.push_back(std::this_thread::get_id());
            allThere.notify_all();
            // Only a bound on a hang, should the tasks be run one after another.
            if (!allThere.wait_for(lock, std::chrono::minutes(1), [&] { return int(ran.size()) == threads; }))
                gaveUp = true;
        });
        EXPECT_FALSE(gaveUp);
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(std::unique(ran.begin(), ran.end()) - ran.begin(), threads);
        EXPECT_NE(std::find(ran.begin(), ran.end(), std::this_thread::get_id()), ran.end())
            << "the calling thread takes tasks too";
    }
}

// One thread per processor the process may run on: its affinity, not the machine's processor count.
TEST(ThreadPoolTest, ZeroMeansOneThreadPerProcessorThisProcessMayUse) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original))
            allowed.push_back(cpu);
    }
    ASSERT_FALSE(allowed.empty());
    for (const std::size_t count : {std::size_t(1), std::size_t(2)}) {
        if (count > allowed.size())
            continue;
        SCOPED_TRACE(count);
        cpu_set_t restricted;
        CPU_ZERO(&restricted);
        for (std::size_t i = 0; i < count; ++i)
            CPU_SET(allowed[i], &restricted);
        ASSERT_EQ(sched_setaffinity(0, sizeof restricted, &restricted), 0);
        const ThreadPool pool(0);
        const int size = pool.size();
        const int available = ThreadPool::availableProcessors();
        ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
        EXPECT_EQ(size, int(count));
        EXPECT_EQ(available, int(count));
    }
}

} // namespace
} // namespace marlek::test
