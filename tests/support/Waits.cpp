#include "support/Waits.h"

#include <QTest>

namespace marlek::test {

bool waitUntil(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, int(patience.count()));
}

bool waitForSignals(QSignalSpy& spy, int count) {
    return waitUntil([&] { return spy.size() >= count; });
}

} // namespace marlek::test
