#include "platform/Clock.h"

#include <QTimer>
#include <algorithm>
#include <limits>

namespace marlek {

namespace {
std::shared_ptr<const Clock>& installed() {
    static std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    return clock;
}
} // namespace

const Clock& Clock::current() {
    return *installed();
}

void Clock::setCurrent(std::shared_ptr<const Clock> clock) {
    installed() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

Clock::TimePoint SystemClock::now() const {
    return std::chrono::steady_clock::now();
}

void SystemClock::singleShot(std::chrono::milliseconds delay, const QObject* context,
                             std::function<void()> action) const {
    // A timer counts in int milliseconds, under 25 days, and takes no negative time: a longer delay
    // (an idle time from the environment, say) is waited in steps instead of wrapping round to a
    // short one, and a negative one is none.
    constexpr std::chrono::milliseconds longest{std::numeric_limits<int>::max()};
    delay = std::max(delay, std::chrono::milliseconds(0));
    if (delay > longest) {
        QTimer::singleShot(longest, Qt::PreciseTimer, context,
                           [remaining = delay - longest, context, action = std::move(action)]() mutable {
                               // The clock keeps no state, and this one may have been replaced.
                               SystemClock().singleShot(remaining, context, std::move(action));
                           });
        return;
    }
    QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(action));
}

} // namespace marlek
