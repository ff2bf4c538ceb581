// The click through libcanberra on the private PulseAudio server of the test session.
#include "platform/linux/CanberraSound.h"
#include "platform/linux/PulseAudioActivitySource.h"
#include "support/Environment.h"
#include "support/Waits.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace marlek;
using test::patience;
using test::ScopedEnvironment;
using test::waitUntil;

TEST(CanberraSoundIntegrationTest, TheClickPlaysAsAStreamOfThisProcess) {
    PulseAudioActivitySource audio;
    ASSERT_TRUE(waitUntil([&] { return audio.isReady(); })) << "no PulseAudio server";
    const qint32 self = qint32(QCoreApplication::applicationPid());
    bool heard = false;
    QObject::connect(&audio, &PulseAudioActivitySource::changed, [&] {
        for (const AudioClients::Client& client : audio.clients())
            heard = heard || (client.pid == self && client.state.output);
    });

    CanberraSound sound;
    // The click lasts a few hundredths of a second: on a busy machine one may be over before the
    // server is asked about it, so a few are played until one is seen.
    constexpr int replayMs = 500;
    for (int attempt = 0; attempt < patience.count() / replayMs && !heard; ++attempt) {
        sound.play(QStringLiteral("Tink"));
        (void)QTest::qWaitFor([&] { return heard; }, replayMs);
    }
    EXPECT_TRUE(heard) << "no playing stream of this process appeared on the sound server";
}

TEST(CanberraSoundIntegrationTest, PlayReturnsWhileTheServerDoesNotAnswer) {
    // A server that takes the connection and never says a word: libcanberra waits for it forever.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(folder.filePath(QStringLiteral("native"))));
    const ScopedEnvironment server("PULSE_SERVER", "unix:" + silent.fullServerName().toUtf8());

    CanberraSound sound;
    sound.play(QStringLiteral("Tink"));
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }))
        << "the sound never tried to reach the server";
    // The first click is stuck in the connection; later ones still return to the caller.
    for (int i = 0; i < 10; ++i)
        sound.play(QStringLiteral("Tink"));
}
