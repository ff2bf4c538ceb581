// SIGTERM and SIGINT reach the event loop as a request to end, and give the signals back when the
// listener goes.
#include "app/EndSignals.h"

#include "support/Waits.h"

#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

void (*currentHandler(int number))(int) {
    struct sigaction action {};
    ::sigaction(number, nullptr, &action);
    return action.sa_handler;
}

TEST(EndSignals, TermAndIntArriveOnTheEventLoopAndTheDefaultsComeBack) {
    {
        EndSignals endSignals;
        ASSERT_TRUE(endSignals.isListening());
        QSignalSpy received(&endSignals, &EndSignals::received);
        for (const int number : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(number);
            received.clear();
            ASSERT_EQ(::raise(number), 0);
            // Never inside the handler: only once the event loop reads the pipe.
            EXPECT_EQ(received.count(), 0);
            ASSERT_TRUE(test::waitForSignals(received));
            EXPECT_EQ(received.count(), 1);
            EXPECT_EQ(received.first().first().toInt(), number);
        }
        // Two at once (a log-out's SIGTERM and a Ctrl+C) are both told.
        received.clear();
        ::raise(SIGTERM);
        ::raise(SIGINT);
        ASSERT_TRUE(test::waitForSignals(received, 2));
    }
    EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);
    EXPECT_EQ(currentHandler(SIGINT), SIG_DFL);
}

} // namespace
