/*
 * A test clock whose time moves only through advance(), settle(), pass() and advanceToNextTimer().
 * singleShot() queues timers in a vector; advance() runs them by due time, then by queue order,
 * draining the event loop after each. Timers whose context object has been destroyed are dropped
 * without running. ScopedManualClock installs one as the current clock, and processReadyEvents()
 * drains the Qt event loop.
 */
#include "support/ManualClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>

namespace marlek::test {

ManualClock::ManualClock()
    : m_start(std::chrono::steady_clock::now())
    , m_now(m_start) {}

void ManualClock::singleShot(std::chrono::milliseconds delay, const QObject* context,
                             std::function<void()> action) const {
    // A negative delay is clamped to zero. order breaks ties, so of two timers due at once the one
    // set first runs first. hadContext separates "no context" (always runs) from "context since
    // destroyed" (QPointer null).
    m_timers.push_back(Timer{.due = m_now + std::max(delay, std::chrono::milliseconds(0)),
                             .order = m_nextOrder++,
                             .context = context,
                             .hadContext = context != nullptr,
                             .action = std::move(action)});
}

void ManualClock::advance(std::chrono::milliseconds step) {
    // target is fixed before anything runs, so timers set by actions during this advance also run
    // if they fall due by target. For example, in advance(100) from 0, a timer at 50 that sets one
    // 30 ms later makes it due at 80, and it runs in the same call.
    const TimePoint target = m_now + step;
    processReadyEvents();
    for (;;) {
        const auto next =
            std::min_element(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
        if (next == m_timers.end() || next->due > target)
            break;
        // The timer is moved out and erased before its action runs, because the action may add
        // timers and invalidate the iterator.
        Timer timer = std::move(*next);
        m_timers.erase(next);
        // A timer that fell due while time passed without running goes off late, as a real one does.
        m_now = std::max(m_now, timer.due);
        if (!timer.hadContext || timer.context)
            timer.action();
        processReadyEvents();
    }
    // max keeps time from moving backwards if an action called pass() beyond target.
    m_now = std::max(m_now, target);
    processReadyEvents();
}

bool ManualClock::advanceToNextTimer() {
    processReadyEvents();
    if (m_timers.empty())
        return false;
    const auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                       [](const Timer& a, const Timer& b) { return a.due < b.due; });
    // ceil makes sure the timer falls due: a timer 0.4 ms ahead means advancing 1 ms. A timer
    // already overdue after pass() gives zero.
    advance(std::max(std::chrono::ceil<std::chrono::milliseconds>(next->due - m_now),
                     std::chrono::milliseconds(0)));
    return true;
}

int ManualClock::pending() const {
    // Counts only timers that would still run; entries with a dead context stay in the vector
    // until an advance reaches them.
    return int(std::count_if(m_timers.begin(), m_timers.end(),
                             [](const Timer& timer) { return !timer.hadContext || timer.context; }));
}

std::chrono::milliseconds ManualClock::elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_start);
}

ScopedManualClock::ScopedManualClock()
    : m_clock(std::make_shared<ManualClock>()) {
    Clock::setCurrent(m_clock);
}

ScopedManualClock::~ScopedManualClock() {
    // Clears the current clock rather than restoring one saved at construction.
    Clock::setCurrent(nullptr);
}

void processReadyEvents() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Handling an event may post more; a source that is always ready would never let this end.
    for (int round = 0; round < 100000; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
            return;
    }
    qFatal("processReadyEvents: the event loop never ran out of ready events");
}

} // namespace marlek::test
