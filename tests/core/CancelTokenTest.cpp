#include "core/CancelToken.h"

#include "core/Race.h"
#include "support/Tasks.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace marlek;
using namespace std::chrono_literals;

namespace {

TEST(CancelToken, HandlersRunOnceAndCanBeDropped) {
    CancelToken token;
    int calls = 0;
    int dropped = 0;
    auto kept = token.onCancel([&] { ++calls; });
    {
        auto gone = token.onCancel([&] { ++dropped; });
    }
    token.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dropped, 0);
    // Registering on a cancelled token runs the handler at once.
    auto late = token.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(token.throwIfCancelled(), CancelledError);
}

TEST(CancelToken, ChildrenFollowTheirParentButNotTheOtherWay) {
    CancelToken parent;
    CancelToken child = parent.child();
    CancelToken grandchild = child.child();
    CancelToken sibling = parent.child();
    sibling.cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(child.isCancelled());
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_TRUE(parent.child().isCancelled());
}

TEST(CancelToken, CopiesShareTheCancellation) {
    CancelToken token;
    const CancelToken copy = token;
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
}

TEST(SleepFor, RunsItsWholeTimeOrWakesOnCancel) {
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(test::run(sleepFor(30ms)));
    EXPECT_GE(clock.elapsed(), 29);

    CancelToken token;
    QTimer::singleShot(20ms, [token]() mutable { token.cancel(); });
    clock.restart();
    EXPECT_FALSE(test::run(sleepFor(10s, token)));
    EXPECT_LT(clock.elapsed(), 5000);

    // An already cancelled token does not sleep at all.
    EXPECT_FALSE(test::run(sleepFor(10s, token)));
}

QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value, CancelToken token) {
    const bool slept = co_await sleepFor(delay, token);
    if (!slept)
        throw CancelledError();
    co_return value;
}

class OwnError : public std::runtime_error {
public:
    OwnError()
        : std::runtime_error("own") {}
};

TEST(Race, FastValueWins) {
    const std::optional<int> result =
        test::run(raceAgainstTimer<int>(5s, [](CancelToken token) { return valueAfter(10ms, 7, token); }));
    EXPECT_EQ(result, 7);
}

TEST(Race, TimerWinsAndCancelsTheOperation) {
    bool sawCancel = false;
    bool finished = false;
    auto slow = [&](CancelToken token) -> QCoro::Task<int> {
        const bool slept = co_await sleepFor(10s, token);
        sawCancel = !slept && token.isCancelled();
        finished = true;
        co_return 1;
    };
    QElapsedTimer clock;
    clock.start();
    const std::optional<int> result = test::run(raceAgainstTimer<int>(30ms, slow));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_LT(clock.elapsed(), 5000);
    // The loser is woken by the cancellation, not left sleeping.
    QCoreApplication::processEvents();
    EXPECT_TRUE(test::run(sleepFor(5ms)));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(sawCancel);
}

TEST(Race, OperationErrorPassesThroughUnchanged) {
    auto failing = [](CancelToken) -> QCoro::Task<int> {
        co_await sleepFor(5ms);
        throw OwnError();
    };
    EXPECT_THROW(test::run(raceAgainstTimer<int>(5s, failing)), OwnError);
    // An error thrown before the first suspension passes through as well.
    auto immediate = [](CancelToken) -> QCoro::Task<int> {
        throw OwnError();
        co_return 0;
    };
    EXPECT_THROW(test::run(raceAgainstTimer<int>(5s, immediate)), OwnError);
}

TEST(Race, VoidOperationsReportWhetherTheyFinished) {
    auto quick = [](CancelToken token) -> QCoro::Task<> { co_await sleepFor(1ms, token); };
    auto slow = [](CancelToken token) -> QCoro::Task<> { co_await sleepFor(10s, token); };
    EXPECT_TRUE(test::run(raceAgainstTimer<void>(5s, quick)));
    EXPECT_FALSE(test::run(raceAgainstTimer<void>(20ms, slow)));
}

TEST(Race, CancellingTheCallerCancelsTheOperation) {
    CancelToken caller;
    QTimer::singleShot(20ms, [caller]() mutable { caller.cancel(); });
    auto op = [](CancelToken token) { return valueAfter(10s, 1, token); };
    EXPECT_THROW(test::run(raceAgainstTimer<int>(20s, op, caller)), CancelledError);
}

} // namespace
