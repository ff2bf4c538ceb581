// A real media player, mpv, playing a tone into the private desktop's sound server, and a program
// that starts and presses at once: the sound server has not answered yet at that moment, and the
// press waits for it rather than take mpv for silent. Ten times in a row, each with a start of its
// own.
#include "app/AppModel.h"
#include "platform/linux/DBusPowerAssertionSource.h"
#include "platform/linux/PulseAudioActivitySource.h"
#include "platform/linux/x11/X11Workspace.h"
#include "support/SelfTestRun.h"
#include "support/Waits.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;
using Stage = AppModel::Stage;

namespace {

const QString kProgram = QStringLiteral(VESK_PROGRAM_PATH);
constexpr int kRounds = 10;

// mpv with a window of its own, playing a generated tone for as long as it runs.
class Mpv {
public:
    Mpv() {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("mpv"),
                        {QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                         QStringLiteral("--vo=x11"), QStringLiteral("--force-window=immediate"),
                         QStringLiteral("--loop=inf"), QStringLiteral("--ao=pulse"),
                         QStringLiteral("av://lavfi:sine=frequency=440")});
    }
    ~Mpv() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() { return m_process.waitForStarted(); }
    qint32 pid() const { return qint32(m_process.processId()); }

private:
    QProcess m_process;
};

class PlayingAppIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mpv.started()) << "mpv is not installed (scripts/setup.sh)";
        // Listed with its window, and heard by a sound server client of the test's own.
        X11Workspace workspace;
        ASSERT_TRUE(workspace.isConnected()) << "the integration tests need an X display";
        ASSERT_TRUE(waitUntil([&] {
            for (const RunningApplication& app : workspace.runningApplications()) {
                if (app.processIdentifier == mpv.pid())
                    return true;
            }
            return false;
        })) << "mpv shows no window";
        PulseAudioActivitySource audio;
        ASSERT_TRUE(waitUntil([&] { return audio.activity({}).byPID.value(mpv.pid()).output; }))
            << "mpv does not play";
    }
    void TearDown() override {
        Workspace::setShared(nullptr);
        AudioActivitySource::setCurrent(nullptr);
        PowerAssertionSource::setCurrent(nullptr);
    }

    Mpv mpv;
};

TEST_F(PlayingAppIntegrationTest, APressRightAfterTheStartKeepsThePlayingMpvTenTimesInARow) {
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        // What the program's start makes: the workspace and the sources, which begin to ask their
        // servers now.
        auto workspace = std::make_shared<X11Workspace>();
        Workspace::setShared(workspace);
        AudioActivitySource::setCurrent(std::make_shared<PulseAudioActivitySource>());
        PowerAssertionSource::setCurrent(std::make_shared<DBusPowerAssertionSource>(
            [workspace](quint32 window) { return workspace->processOwningWindow(window); }));
        AppModel model;
        model.updateSettings([](StopSettings& settings) {
            settings.scenario = Scenario::everything;
            settings.autoGoSeconds = 0;
        });

        model.pressStop();
        ASSERT_TRUE(waitUntil([&] { return model.stage() == Stage::preview; }));
        bool found = false;
        for (const Decision& decision : model.decisions()) {
            if (decision.app.pid != mpv.pid())
                continue;
            found = true;
            EXPECT_EQ(decision.verdict, Verdict::keep);
            EXPECT_EQ(decision.source, VerdictSource::audio) << decision.reason.toStdString();
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(model.notice(), std::nullopt);
        model.cancel();
    }
}

TEST_F(PlayingAppIntegrationTest, TheAISelfTestRightAfterTheStartKeepsThePlayingMpvTenTimesInARow) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("MARLEK_VESK_LANG"), QStringLiteral("en"));
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::optional<QString> report =
            runAISelfTest(kProgram, environment, QStringLiteral("everything"));
        ASSERT_TRUE(report) << "the self-test failed or wrote no report";
        QStringList mpvLines;
        for (const QString& line : report->split(u'\n')) {
            if (line.split(u'\t').value(2) == QStringLiteral("mpv Media Player"))
                mpvLines.append(line);
        }
        EXPECT_EQ(mpvLines, QStringList{QStringLiteral("keep\taudio\tmpv Media Player\tPlaying audio")});
    }
}

} // namespace
