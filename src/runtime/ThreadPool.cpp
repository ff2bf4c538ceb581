#include "runtime/ThreadPool.h"

#include <chrono>
#include <sched.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace marlek::runtime {

namespace {

inline void relax() {
#if defined(__x86_64__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How long an idle worker keeps looking for the next loop before it sleeps.
constexpr auto spinTime = std::chrono::microseconds(300);

} // namespace

int ThreadPool::availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

ThreadPool::ThreadPool(int threads) {
    if (threads <= 0)
        threads = availableProcessors();
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard lock(m_sleepMutex);
        m_stop.store(true);
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

bool ThreadPool::runTasks(std::uint32_t generation) {
    bool ranAny = false;
    std::uint64_t next = m_next.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<std::uint32_t>(next >> 32) != generation)
            return ranAny;
        const int task = static_cast<int>(next & 0xffff);
        if (task >= static_cast<int>((next >> 16) & 0xffff))
            return ranAny;
        if (!m_next.compare_exchange_weak(next, next + 1, std::memory_order_acquire,
                                          std::memory_order_acquire))
            continue;
        // The loop cannot end before this task is counted, so its function and context are valid.
        m_function(m_context, task);
        m_done.fetch_add(1, std::memory_order_release);
        ranAny = true;
        next = m_next.load(std::memory_order_acquire);
    }
}

void ThreadPool::work() {
    // Generations count from 0, the pool's first, not from whatever the worker finds when its
    // thread gets going: by then a loop, or the shutdown, may already have been announced.
    std::uint32_t seen = 0;
    for (;;) {
        // Wait for the next loop: spin for a moment, then sleep until it is announced.
        const auto spinUntil = std::chrono::steady_clock::now() + spinTime;
        std::uint32_t generation = m_generation.load(std::memory_order_acquire);
        int spins = 0;
        while (generation == seen) {
            relax();
            if (++spins % 64 == 0) {
                // On a busy machine another thread may be waiting for this processor, perhaps one
                // of ours that holds a task of the loop everyone waits for.
                sched_yield();
                if (std::chrono::steady_clock::now() > spinUntil) {
                    // Counted as a sleeper before the last look at the generation: a loop announced
                    // after that look sees the sleeper and wakes it.
                    std::unique_lock lock(m_sleepMutex);
                    m_sleepers.fetch_add(1);
                    m_wake.wait(lock, [&] { return m_generation.load() != seen; });
                    m_sleepers.fetch_sub(1);
                }
            }
            generation = m_generation.load(std::memory_order_acquire);
        }
        seen = generation;
        if (m_stop.load(std::memory_order_acquire))
            return;
        runTasks(generation);
    }
}

void ThreadPool::run(int tasks, TaskFunction function, void* context) {
    const std::uint32_t generation = m_generation.load(std::memory_order_relaxed) + 1;
    m_function = function;
    m_context = context;
    m_done.store(0, std::memory_order_relaxed);
    m_next.store(static_cast<std::uint64_t>(generation) << 32 | static_cast<std::uint64_t>(tasks) << 16,
                 std::memory_order_release);
    m_generation.store(generation);
    if (m_sleepers.load() > 0) {
        // Taking the lock waits until a worker that counted itself is really asleep.
        { const std::lock_guard lock(m_sleepMutex); }
        m_wake.notify_all();
    }

    runTasks(generation);
    // The others finish within microseconds unless one of them lost its processor: then this
    // thread gives its own away now and then rather than keep it from them.
    for (int spins = 1; m_done.load(std::memory_order_acquire) < tasks; ++spins) {
        relax();
        if (spins >= 256 && spins % 64 == 0)
            sched_yield();
    }
}

} // namespace marlek::runtime
