/*
 * Tests CancelToken, sleepFor and raceAgainstTimer against a ManualClock, so time moves only when
 * a test advances or settles it. The token tests fix how handlers, child tokens and copies share
 * one cancellation. The sleep tests check that sleepFor reports true for a full sleep and false
 * when cut short, and that a cut sleep leaves no timer pending. The race tests check which side
 * wins, that the losing operation is cancelled and woken, and that operation errors and caller
 * cancellation reach the caller.
 */
#include "core/CancelToken.h"

#include "core/Race.h"
#include "support/ManualClock.h"
#include "support/Tasks.h"

#include <gtest/gtest.h>

using namespace marlek;
using namespace std::chrono_literals;

namespace {

TEST(CancelToken, HandlersRunOnceAndCanBeDropped) {
    CancelToken token;
    int calls = 0;
    int dropped = 0;
    // Each registration lives as long as the object onCancel returns; gone is destroyed before
    // cancel, so its handler never runs.
    auto kept = token.onCancel([&] { ++calls; });
    {
        auto gone = token.onCancel([&] { ++dropped; });
    }
    token.cancel();
    // A second cancel must not run the handlers again, so calls stays 1.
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
    // Cancelling a child does not reach its parent or its siblings.
    sibling.cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(child.isCancelled());
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());
    // A child taken from an already cancelled parent starts cancelled.
    EXPECT_TRUE(parent.child().isCancelled());
}

TEST(CancelToken, CopiesShareTheCancellation) {
    CancelToken token;
    const CancelToken copy = token;
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
}

TEST(SleepFor, RunsItsWholeTimeOrWakesOnCancel) {
    const test::ScopedManualClock clock;
    auto whole = sleepFor(30ms);
    // At 29ms the sleep is still pending; it becomes ready only once the full 30ms has passed.
    clock->advance(29ms);
    EXPECT_FALSE(whole.isReady());
    clock->advance(1ms);
    ASSERT_TRUE(whole.isReady());
    EXPECT_TRUE(test::run(std::move(whole)));

    CancelToken token;
    auto cut = sleepFor(10s, token);
    clock->advance(20ms);
    token.cancel();
    // settle lets the cancellation handler and the resumed sleep run without moving the clock.
    clock->settle();
    ASSERT_TRUE(cut.isReady());
    EXPECT_FALSE(test::run(std::move(cut)));
    EXPECT_EQ(clock->pending(), 0) << "the cut sleep left its timer behind";

    // An already cancelled token does not sleep at all.
    auto none = sleepFor(10s, token);
    EXPECT_TRUE(none.isReady());
    EXPECT_FALSE(test::run(std::move(none)));
    // 30ms from the first sleep plus 20ms before the cancel; the sleep on a cancelled token adds
    // nothing.
    EXPECT_EQ(clock->elapsed(), 50ms);
}

// Turns a cut-short sleep into CancelledError, so a cancelled operation ends by throwing instead
// of returning a value.
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value, CancelToken token) {
    const bool slept = co_await sleepFor(delay, token);
    if (!slept)
        throw CancelledError();
    co_return value;
}

// An error type of the test's own, so a catch proves the race rethrows the operation's error as it
// is and not as some other type.
class OwnError : public std::runtime_error {
public:
    OwnError()
        : std::runtime_error("own") {}
};

TEST(Race, FastValueWins) {
    const test::ScopedManualClock clock;
    const std::optional<int> result = test::runToEnd(
        *clock, raceAgainstTimer<int>(5s, [](CancelToken token) { return valueAfter(10ms, 7, token); }));
    EXPECT_EQ(result, 7);
    // The race ends at the operation's 10ms, not at the 5s limit, and the unused timer is removed.
    EXPECT_EQ(clock->elapsed(), 10ms);
    EXPECT_EQ(clock->pending(), 0) << "the lost timer is still set";
}

TEST(Race, TimerWinsAndCancelsTheOperation) {
    bool sawCancel = false;
    bool finished = false;
    auto slow = [&](CancelToken token) -> QCoro::Task<int> {
        const bool slept = co_await sleepFor(10s, token);
        // True only if the sleep was cut short by the cancellation of the token the race handed to
        // the operation.
        sawCancel = !slept && token.isCancelled();
        finished = true;
        co_return 1;
    };
    const test::ScopedManualClock clock;
    const std::optional<int> result = test::runToEnd(*clock, raceAgainstTimer<int>(30ms, slow));
    EXPECT_EQ(result, std::nullopt);
    // The result is empty after exactly the 30ms limit; the slow operation's own 10s sleep never
    // ran out.
    EXPECT_EQ(clock->elapsed(), 30ms);
    // The loser is woken by the cancellation, not left sleeping.
    clock->settle();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(clock->pending(), 0);
}

TEST(Race, OperationErrorPassesThroughUnchanged) {
    auto failing = [](CancelToken) -> QCoro::Task<int> {
        co_await sleepFor(5ms);
        throw OwnError();
    };
    EXPECT_THROW(test::run(raceAgainstTimer<int>(5s, failing)), OwnError);
    // An error thrown before the first suspension passes through as well.
    auto immediate = [](CancelToken) -> QCoro::Task<int> {
        // Thrown before any co_await; co_return is only there to make the lambda a coroutine.
        throw OwnError();
        co_return 0;
    };
    EXPECT_THROW(test::run(raceAgainstTimer<int>(5s, immediate)), OwnError);
}

TEST(Race, VoidOperationsReportWhetherTheyFinished) {
    auto quick = [](CancelToken token) -> QCoro::Task<> { co_await sleepFor(1ms, token); };
    auto slow = [](CancelToken token) -> QCoro::Task<> { co_await sleepFor(10s, token); };
    EXPECT_TRUE(test::run(raceAgainstTimer<void>(5s, quick)));
    // For void operations the race yields whether the operation finished before the limit: 1ms
    // against 5s is true, 10s against 20ms is false.
    EXPECT_FALSE(test::run(raceAgainstTimer<void>(20ms, slow)));
}

TEST(Race, CancellingTheCallerCancelsTheOperation) {
    const test::ScopedManualClock clock;
    CancelToken caller;
    // The lambda holds a copy of caller, which shares its cancellation; mutable lets the copy call
    // cancel.
    Clock::current().singleShot(20ms, nullptr, [caller]() mutable { caller.cancel(); });
    auto op = [](CancelToken token) { return valueAfter(10s, 1, token); };
    EXPECT_THROW(test::runToEnd(*clock, raceAgainstTimer<int>(20s, op, caller)), CancelledError);
    // The caller is cancelled at 20ms, well before both the 10s operation and the 20s limit, and
    // the race throws CancelledError then.
    EXPECT_EQ(clock->elapsed(), 20ms);
}

} // namespace
