#include "runtime/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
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

TEST(ThreadPoolTest, SpreadsTasksOverTheWorkers) {
    ThreadPool pool(3);
    std::vector<std::thread::id> ran(64);
    pool.parallelFor(64, [&](int task) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ran[task] = std::this_thread::get_id();
    });
    std::sort(ran.begin(), ran.end());
    EXPECT_GT(std::unique(ran.begin(), ran.end()) - ran.begin(), 1);
}

TEST(ThreadPoolTest, ZeroMeansOneThreadPerAvailableProcessor) {
    ThreadPool pool(0);
    EXPECT_EQ(pool.size(), ThreadPool::availableProcessors());
    EXPECT_GE(pool.size(), 1);
}

} // namespace
} // namespace marlek::test
