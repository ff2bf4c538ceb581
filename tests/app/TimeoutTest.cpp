#include "app/Timeout.h"

#include "support/Languages.h"
#include "support/Tasks.h"

#include <gtest/gtest.h>

using namespace marlek;
using namespace std::chrono_literals;

namespace {

class OwnError : public std::runtime_error {
public:
    OwnError()
        : std::runtime_error("own") {}
};

// What an operation saw, filled in as it runs. Shared, so that an operation left running by a
// faulty time limit writes only into its own record.
struct Trace {
    bool ended = false;
    bool sawCancel = false;
};

TEST(WithTimeout, AFastValueIsReturnedUncancelled) {
    const auto trace = std::make_shared<Trace>();
    auto fast = [trace](CancelToken token) -> QCoro::Task<QList<int>> {
        const bool slept = co_await sleepFor(10ms, token);
        trace->sawCancel = !slept;
        trace->ended = true;
        co_return QList<int>{1, 2};
    };
    EXPECT_EQ(test::run(withTimeout(5.0, fast)), (QList<int>{1, 2}));
    EXPECT_TRUE(trace->ended);
    EXPECT_FALSE(trace->sawCancel);
}

TEST(WithTimeout, TheLimitCancelsAnOperationThatHonoursIt) {
    const auto trace = std::make_shared<Trace>();
    auto endless = [trace](CancelToken token) -> QCoro::Task<int> {
        const bool slept = co_await sleepFor(1h, token);
        trace->sawCancel = !slept && token.isCancelled();
        trace->ended = true;
        co_return 1;
    };
    EXPECT_THROW(test::run(withTimeout(0.03, endless)), TimeoutError);
    // The error comes only after the operation has ended, woken by its token.
    EXPECT_TRUE(trace->ended);
    EXPECT_TRUE(trace->sawCancel);
}

TEST(WithTimeout, AnOperationThatIgnoresTheLimitIsAwaitedAndItsValueDropped) {
    const auto trace = std::make_shared<Trace>();
    auto stubborn = [trace](CancelToken token) -> QCoro::Task<int> {
        const bool slept = co_await sleepFor(150ms);
        trace->sawCancel = token.isCancelled();
        trace->ended = slept;
        co_return 1;
    };
    EXPECT_THROW(test::run(withTimeout(0.02, stubborn)), TimeoutError);
    EXPECT_TRUE(trace->ended);
    EXPECT_TRUE(trace->sawCancel);
}

TEST(WithTimeout, TheOperationsOwnErrorPassesThroughUnchanged) {
    auto atOnce = [](CancelToken) -> QCoro::Task<int> {
        throw OwnError();
        co_return 0;
    };
    auto later = [](CancelToken token) -> QCoro::Task<int> {
        co_await sleepFor(5ms, token);
        throw OwnError();
    };
    // Even a cancellation error of the operation's own is not taken for the limit.
    auto ownCancel = [](CancelToken) -> QCoro::Task<int> {
        throw CancelledError();
        co_return 0;
    };
    EXPECT_THROW(test::run(withTimeout(5.0, atOnce)), OwnError);
    EXPECT_THROW(test::run(withTimeout(5.0, later)), OwnError);
    EXPECT_THROW(test::run(withTimeout(5.0, ownCancel)), CancelledError);
}

TEST(WithTimeout, TheErrorReadsInTheInterfaceLanguage) {
    {
        const test::Chinese chinese;
        EXPECT_STREQ(TimeoutError().what(), "超過時間");
    }
    const test::English english;
    EXPECT_STREQ(TimeoutError().what(), "Timed out");
}

} // namespace
