// The audio source over a PulseAudio server of the test's own, which the test stops and starts
// again: streams count while they last, and the facts come back with the server.
#include "platform/linux/PulseAudioActivitySource.h"
#include "support/Environment.h"
#include "support/PrivateSoundServer.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;
using namespace std::chrono_literals;

namespace {

TEST(PulseAudioIntegrationTest, StreamsCountWhileTheyLastAndTheFactsReturnWithARestartedServer) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.isRunning()) << "pulseaudio did not start";
    // The test apps play on this server too.
    const ScopedEnvironment pulse("PULSE_SERVER", server.address());
    PulseAudioActivitySource source(server.address(), 100ms);
    ASSERT_TRUE(waitUntil([&] { return source.isReady(); }));
    const auto state = [&](qint32 pid) { return source.activity({}).byPID.value(pid); };

    {
        TestApp player({"--play"});
        TestApp recorder({"--record"});
        ASSERT_TRUE(player.waitForLine(QStringLiteral("audio playing")));
        ASSERT_TRUE(recorder.waitForLine(QStringLiteral("audio recording")));
        ASSERT_TRUE(waitUntil([&] { return state(player.pid()).output && state(recorder.pid()).input; }));
        EXPECT_FALSE(state(player.pid()).input);
        EXPECT_FALSE(state(recorder.pid()).output);

        // A stream that ends stops counting; the other one goes on.
        ::kill(player.pid(), SIGKILL);
        ASSERT_TRUE(player.waitForExit());
        ASSERT_TRUE(waitUntil([&] { return !source.activity({}).byPID.contains(player.pid()); }));
        EXPECT_TRUE(state(recorder.pid()).input);
    }

    // The server goes: nothing is known, not even what was known before.
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return !source.isReady(); }));
    EXPECT_EQ(source.activity({}), AudioProcessActivity{});
    EXPECT_TRUE(source.clients().isEmpty());

    // It comes back at the same address: the source connects again by itself and new streams count.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return source.isReady(); }));
    TestApp player({"--play"});
    ASSERT_TRUE(player.waitForLine(QStringLiteral("audio playing")));
    EXPECT_TRUE(waitUntil([&] { return state(player.pid()).output; }));
}

} // namespace
