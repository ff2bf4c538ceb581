#pragma once

#include "platform/Clock.h"
#include "support/Tasks.h"

#include <QPointer>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace marlek::test {

// A clock whose time moves only when the test moves it. Timers fall due on it, and run when the
// test advances the clock, each at its own time and in order, with the event loop let through
// after each, so that the coroutines they wake go on before the next one runs. Nothing waits for
// real time: a pause, a deadline or a window is checked to the millisecond on any machine.
class ManualClock : public Clock {
public:
    ManualClock();

    TimePoint now() const override { return m_now; }
    void singleShot(std::chrono::milliseconds delay, const QObject* context,
                    std::function<void()> action) const override;

    // Moves the time forward by `step`, running every timer that falls due on the way.
    void advance(std::chrono::milliseconds step);
    // Runs what is due now (timers without delay) and lets the event loop through.
    void settle() { advance(std::chrono::milliseconds(0)); }
    // Time passes while the program is busy and nothing runs: what falls due runs late, at the next
    // advance() or settle(), as a real timer would.
    void pass(std::chrono::milliseconds step) { m_now += step; }
    // Moves the time to the next timer and runs it, with every other one due then; false when no
    // timer is set.
    bool advanceToNextTimer();

    // How much time this clock has moved.
    std::chrono::milliseconds elapsed() const;
    // Timers not yet run whose context still lives.
    int pending() const;

private:
    struct Timer {
        TimePoint due;
        quint64 order;
        QPointer<const QObject> context;
        bool hadContext;
        std::function<void()> action;
    };

    TimePoint m_start;
    TimePoint m_now;
    mutable quint64 m_nextOrder = 0;
    mutable std::vector<Timer> m_timers;
};

// Installs a manual clock as the current one for the life of the object, and puts back the
// system's clock after.
class ScopedManualClock {
public:
    ScopedManualClock();
    ~ScopedManualClock();
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;

    ManualClock* operator->() const { return m_clock.get(); }
    ManualClock& operator*() const { return *m_clock; }

private:
    std::shared_ptr<ManualClock> m_clock;
};

// Lets the event loop handle everything that is ready, including what that handling posts.
void processReadyEvents();

// Runs a coroutine to its end on a manual clock: whenever it waits, the time moves on to the next
// timer. Throws when it waits for something no timer will bring.
template <typename T>
T runToEnd(ManualClock& clock, QCoro::Task<T> task) {
    clock.settle();
    while (!task.isReady()) {
        if (!clock.advanceToNextTimer())
            throw std::logic_error("the coroutine waits for something other than the clock");
    }
    return run(std::move(task));
}

} // namespace marlek::test
