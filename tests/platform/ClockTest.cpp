#include "platform/Clock.h"

#include <QObject>
#include <QTest>
#include <gtest/gtest.h>

using namespace marlek;
using namespace std::chrono_literals;

namespace {

TEST(SystemClock, ADelayBeyondWhatATimerCountsDoesNotWrapRound) {
    // 2^32 + 20 ms held in a 32-bit timer would be 20 ms.
    const SystemClock clock;
    const QObject context;
    bool fired = false;
    clock.singleShot(std::chrono::milliseconds((qint64(1) << 32) + 20), &context, [&] { fired = true; });
    QTest::qWait(200);
    EXPECT_FALSE(fired);
}

TEST(SystemClock, ANegativeDelayIsNone) {
    const SystemClock clock;
    const QObject context;
    bool fired = false;
    clock.singleShot(-5s, &context, [&] { fired = true; });
    EXPECT_FALSE(fired); // never inside the call
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 60000));
}

} // namespace
