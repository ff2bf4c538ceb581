#include "platform/Clock.h"

#include <QTimer>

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
    QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(action));
}

} // namespace marlek
