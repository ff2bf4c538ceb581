// How a decoded token's attention splits the cached positions of its key-value heads among threads.
#include "runtime/Qwen3Model.h"

#include <gtest/gtest.h>

namespace marlek::test {
namespace {

using runtime::Qwen3Model;

TEST(AttentionSplits, KeepEveryThreadBusyWithStretchesOfAUsefulLength) {
    struct Case {
        int length;
        int headTasks;
        int threads;
        // The busiest thread's positions at most this share above an even share of all of them.
        double slack;
    };
    // Eight key-value heads (every catalogue model's) on the thread counts of ordinary machines, at a
    // press's lengths; and one head of a long cache.
    const Case cases[] = {{700, 8, 7, 0.25},   {1024, 8, 7, 0.2}, {1150, 8, 7, 0.2}, {1024, 8, 3, 0.2},
                          {1024, 8, 15, 0.35}, {4096, 8, 7, 0.1}, {4096, 1, 8, 0.1}, {1024, 16, 7, 0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.length << " positions, " << c.headTasks << " heads, " << c.threads << " threads");
        const int splits = Qwen3Model::attentionSplits(c.length, c.headTasks, c.threads);
        ASSERT_GE(splits, 1);
        const int stretch = (c.length + splits - 1) / splits;
        EXPECT_GE(stretch, 128);
        const int tasks = c.headTasks * splits;
        const double busiest = static_cast<double>((tasks + c.threads - 1) / c.threads) * stretch;
        const double even = static_cast<double>(c.length) * c.headTasks / c.threads;
        EXPECT_LE(busiest, (1 + c.slack) * even);
    }
}

TEST(AttentionSplits, LeaveShortCachesAndSingleThreadsWhole) {
    struct Case {
        int length;
        int headTasks;
        int threads;
    };
    const Case cases[] = {{100, 8, 7}, {255, 1, 8}, {5000, 8, 1}, {5000, 0, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(Qwen3Model::attentionSplits(c.length, c.headTasks, c.threads), 1)
            << c.length << " positions, " << c.headTasks << " heads, " << c.threads << " threads";
}

} // namespace
} // namespace marlek::test
