#include "platform/Clock.h"

#include <QObject>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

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

// Qt runs due timers in the order they fall due, so a timer that wrongly fell due sooner than a
// 50 ms one has run by the time that one runs, however loaded the machine.
TEST(SystemClock, TimersRunInOrderAndNeverWrapRoundOrOutliveTheirContext) {
    const SystemClock clock;
    QStringList ran;
    auto gone = std::make_unique<QObject>();
    const QObject alive;
    clock.singleShot(std::chrono::milliseconds((qint64(1) << 32) + 20), &alive, [&] { ran.append("long"); });
    clock.singleShot(-5s, &alive, [&] { ran.append("negative"); });
    clock.singleShot(10ms, gone.get(), [&] { ran.append("context gone"); });
    clock.singleShot(30ms, &alive, [&] { ran.append("30 ms"); });
    clock.singleShot(0ms, &alive, [&] { ran.append("no delay"); });
    EXPECT_TRUE(ran.isEmpty()) << "ran inside the call";
    gone.reset();
    bool last = false;
    clock.singleShot(50ms, &alive, [&] { last = true; });
    // Only a bound on a hang.
    ASSERT_TRUE(QTest::qWaitFor([&] { return last; }, 60000));
    EXPECT_EQ(ran, (QStringList{"negative", "no delay", "30 ms"}));
}

TEST(Clock, TheCurrentClockIsTheOneInstalledLastElseTheSystems) {
    EXPECT_NE(dynamic_cast<const SystemClock*>(&Clock::current()), nullptr);
    const auto installed = std::make_shared<SystemClock>();
    Clock::setCurrent(installed);
    EXPECT_EQ(&Clock::current(), installed.get());
    Clock::setCurrent(nullptr);
    EXPECT_NE(&Clock::current(), installed.get());
    EXPECT_NE(dynamic_cast<const SystemClock*>(&Clock::current()), nullptr);
}

} // namespace
