#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace marlek::runtime {

// The worker threads of one loaded model. A parallel loop hands out its tasks one at a time to the
// calling thread and the workers; the call returns when every task is done. Workers spin briefly
// between loops (a decoded token runs a few hundred short loops back to back) and then sleep, so an
// idle model costs no processor time. One loop at a time: the model serialises its callers.
class ThreadPool {
public:
    // `threads` counts the calling thread; 0 means one per processor this process may use.
    explicit ThreadPool(int threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(m_workers.size()) + 1; }

    // Calls body(task) for every task in [0, tasks) and returns when all are done. The body must
    // not throw.
    template <typename Body>
    void parallelFor(int tasks, Body&& body) {
        if (tasks <= 0)
            return;
        if (tasks == 1 || m_workers.empty()) {
            for (int task = 0; task < tasks; ++task)
                body(task);
            return;
        }
        if (tasks <= maxTasks) {
            runLoop(tasks, body);
            return;
        }
        // More tasks than one loop holds: each runs a consecutive share of them.
        const int per = (tasks + maxTasks - 1) / maxTasks;
        const auto shares = [&](int share) {
            const int end = std::min(tasks, (share + 1) * per);
            for (int task = share * per; task < end; ++task)
                body(task);
        };
        runLoop((tasks + per - 1) / per, shares);
    }

    // Calls body(begin, end) for stretches that together cover [0, count) once: a few per thread,
    // each but the last of at least `grain` items. For many small items, whose tasks would otherwise cost
    // more to hand out (one contended atomic step each) than to run.
    template <typename Body>
    void parallelForStretches(int count, int grain, Body&& body) {
        if (count <= 0)
            return;
        const int tasks = std::max(1, std::min(count / std::max(1, grain), 4 * size()));
        const int per = (count + tasks - 1) / tasks;
        parallelFor((count + per - 1) / per, [&](int task) {
            const int begin = task * per;
            body(begin, std::min(count, begin + per));
        });
    }

    // The processors this process may run on.
    static int availableProcessors();

    static constexpr int maxTasks = 0xffff;

private:
    using TaskFunction = void (*)(void*, int);
    template <typename Function>
    void runLoop(int tasks, Function& body) {
        run(
            tasks, [](void* context, int task) { (*static_cast<Function*>(context))(task); },
            const_cast<void*>(static_cast<const void*>(&body)));
    }
    void run(int tasks, TaskFunction function, void* context);
    void work();
    bool runTasks(std::uint32_t generation);

    std::vector<std::thread> m_workers;
    // The loop being run in one word: its generation (high 32 bits), its task count (16 bits) and
    // the next task (low 16 bits). A worker takes a task only from the generation it saw, and reads
    // the task count of that same generation.
    // Each on a cache line of its own: workers spin on the generation while others take tasks.
    alignas(64) std::atomic<std::uint64_t> m_next{0};
    alignas(64) std::atomic<std::uint32_t> m_generation{0};
    alignas(64) std::atomic<int> m_done{0};
    TaskFunction m_function = nullptr;
    void* m_context = nullptr;
    std::atomic<bool> m_stop{false};
    // Workers that gave up spinning sleep on the condition; a new loop wakes them when any sleep.
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    std::atomic<int> m_sleepers{0};
};

} // namespace marlek::runtime
