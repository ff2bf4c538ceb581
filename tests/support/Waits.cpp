/*
 * Waits bounded by the shared patience: the first two let Qt's event loop run while checking, the
 * last only sleeps between checks.
 */
#include "support/Waits.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace marlek::test {

bool waitUntil(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, int(patience.count()));
}

bool waitForSignals(QSignalSpy& spy, int count) {
    return waitUntil([&] { return spy.size() >= count; });
}

bool waitUntilWithoutEvents(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(patience);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QThread::msleep(10);
    }
    return true;
}

} // namespace marlek::test
