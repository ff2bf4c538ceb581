#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace marlek {

// Monotonic time and single-shot timers on it. Whatever paces itself (polling, deadlines, minimum
// intervals, forgetting after a while) asks the current clock, so that tests can move time by hand
// and check every pause and deadline exactly, on a machine under any load. Main thread only.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Calls `action` on the main thread once `delay` has passed (no delay: at a later turn of the
    // event loop, never inside this call), unless `context` has been destroyed by then.
    virtual void singleShot(std::chrono::milliseconds delay, const QObject* context,
                            std::function<void()> action) const = 0;

    // The clock installed last, else the system's.
    static const Clock& current();
    static void setCurrent(std::shared_ptr<const Clock> clock);
};

// The steady clock and Qt's precise timers.
class SystemClock : public Clock {
public:
    TimePoint now() const override;
    void singleShot(std::chrono::milliseconds delay, const QObject* context,
                    std::function<void()> action) const override;
};

} // namespace marlek
