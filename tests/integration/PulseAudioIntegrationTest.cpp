// The audio source over a PulseAudio server of the test's own, which the test stops and starts
// again: streams count while they last, and the facts come back with the server.
#include "platform/linux/PulseAudioActivitySource.h"
#include "support/Environment.h"
#include "support/PrivateSoundServer.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>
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
    // Until the server has listed its streams the source knows nothing, and says so.
    EXPECT_FALSE(source.hasAnswered());
    ASSERT_TRUE(waitUntil([&] { return source.isReady(); }));
    EXPECT_TRUE(source.hasAnswered());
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

    // The server goes: nothing is known, not even what was known before; and there is nobody to
    // wait for.
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return !source.isReady(); }));
    EXPECT_EQ(source.activity({}), AudioProcessActivity{});
    EXPECT_TRUE(source.clients().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return source.hasAnswered(); }));

    // It comes back at the same address: the source connects again by itself and new streams count.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return source.isReady(); }));
    TestApp player({"--play"});
    ASSERT_TRUE(player.waitForLine(QStringLiteral("audio playing")));
    EXPECT_TRUE(waitUntil([&] { return state(player.pid()).output; }));
}

TEST(PulseAudioIntegrationTest, AServerThatTakesTheConnectionButNeverSpeaksHasNotAnswered) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(folder.filePath(QStringLiteral("native"))));
    PulseAudioActivitySource source("unix:" + silent.fullServerName().toUtf8(), 100ms);
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    // Longer than several of the source's retries: a connection that hangs is no answer.
    QTest::qWait(500);
    EXPECT_FALSE(source.hasAnswered());
    EXPECT_EQ(source.activity({}), AudioProcessActivity{});
}

TEST(PulseAudioIntegrationTest, NoServerAtTheAddressIsNothingToWaitFor) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PulseAudioActivitySource source("unix:" + QFile::encodeName(folder.filePath(QStringLiteral("none"))),
                                    100ms);
    EXPECT_TRUE(waitUntil([&] { return source.hasAnswered(); }));
    EXPECT_FALSE(source.isReady());
}

} // namespace
