// The inventory over the real Linux platform layer: windows of a real X server, streams of a real
// PulseAudio server, memory from /proc and sleep holds from a fake logind on a private bus.
#include "InstalledEntries.h"
#include "core/ActivityTracker.h"
#include "core/Inventory.h"
#include "platform/AudioActivitySource.h"
#include "platform/BackgroundProcessInfo.h"
#include "platform/PowerAssertionSource.h"
#include "platform/linux/DBusPowerAssertionSource.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/PulseAudioActivitySource.h"
#include "platform/linux/x11/X11Workspace.h"
#include "support/FakeLogind.h"
#include "support/ManualClock.h"
#include "support/PrivateBus.h"
#include "support/RunningApps.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace marlek;
using namespace marlek::test;
using namespace std::chrono_literals;

namespace {

void writeClassEntry(const QString& id, const QByteArray& body) {
    // Found by the window class alone: an Exec line naming the test app would claim every window of it.
    ASSERT_TRUE(writeEntry(id, "[Desktop Entry]\nType=Application\nExec=true\n" + body));
}

const AppSnapshot* find(const QList<AppSnapshot>& apps, qint32 pid) {
    for (const AppSnapshot& app : apps) {
        if (app.pid == pid)
            return &app;
    }
    return nullptr;
}

// A window of this very process, which makes it a regular application of the desktop.
class OwnWindow {
public:
    OwnWindow() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char wmClass[] = "vesktests\0VeskTests";
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                            8, sizeof wmClass, wmClass);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    ~OwnWindow() {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
};

} // namespace

class InventoryIntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        writeClassEntry(QStringLiteral("org.vesk.Player"),
                        "Name=Player\nCategories=AudioVideo;Player;\nStartupWMClass=VeskPlayer\n");
        writeClassEntry(QStringLiteral("org.vesk.Recorder"), "Name=Recorder\nStartupWMClass=VeskRecorder\n");
        writeClassEntry(QStringLiteral("org.vesk.Quiet"), "Name=Quiet\nStartupWMClass=VeskQuiet\n");
        writeClassEntry(QStringLiteral("org.vesk.Viewer"), "Name=viewer\nStartupWMClass=VeskViewer\n");
        writeClassEntry(QStringLiteral("org.vesk.Shy"), "Name=Shy\nStartupWMClass=VeskShy\n");
        // Two terminals of distinct identities: helpers count for every app of their app's identity.
        writeClassEntry(QStringLiteral("org.vesk.TermPlaying"),
                        "Name=Term 1\nStartupWMClass=VeskTermPlaying\n");
        writeClassEntry(QStringLiteral("org.vesk.TermStudio"),
                        "Name=Term 2\nStartupWMClass=VeskTermStudio\n");
    }

    void SetUp() override {
        workspace = std::make_shared<X11Workspace>();
        ASSERT_TRUE(workspace->isConnected()) << "the integration tests need an X display";
        Workspace::setShared(workspace);
        memory = std::make_shared<BackgroundProcessInfo>(std::make_shared<LinuxProcessInfo>(), 0ms);
        ProcessInfo::setCurrent(memory);
        audio = std::make_shared<PulseAudioActivitySource>();
        AudioActivitySource::setCurrent(audio);
        ASSERT_TRUE(waitUntil([&] { return audio->isReady(); })) << "no PulseAudio server";

        ASSERT_FALSE(bus.address().isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        services = QDBusConnection::connectToBus(bus.address(), QStringLiteral("logind"));
        ASSERT_TRUE(logind.serveOn(services));
    }

    void TearDown() override {
        PowerAssertionSource::setCurrent(nullptr);
        AudioActivitySource::setCurrent(nullptr);
        ProcessInfo::setCurrent(nullptr);
        Workspace::setShared(nullptr);
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
    }

    void installPower() {
        QDBusConnection::disconnectFromBus(QStringLiteral("system"));
        QDBusConnection::disconnectFromBus(QStringLiteral("session"));
        power = std::make_shared<DBusPowerAssertionSource>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("system")),
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("session")), nullptr);
        PowerAssertionSource::setCurrent(power);
    }

    // Snapshots again (the sources answer from what they have learnt so far) until `settled` holds.
    QList<AppSnapshot> snapshotWhen(const std::function<bool(const QList<AppSnapshot>&)>& settled,
                                    const ActivityTracker* tracker = nullptr) {
        QList<AppSnapshot> apps;
        (void)waitUntil([&] {
            apps = Inventory::snapshot(tracker);
            return settled(apps);
        });
        return apps;
    }

    std::shared_ptr<X11Workspace> workspace;
    std::shared_ptr<BackgroundProcessInfo> memory;
    std::shared_ptr<PulseAudioActivitySource> audio;
    std::shared_ptr<DBusPowerAssertionSource> power;
    PrivateBus bus;
    QDBusConnection services{QString()};
    FakeLogind logind;
};

TEST_F(InventoryIntegrationTest, SnapshotsOfRealAppsCarryTheirFacts) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    TestApp player({"--class", "VeskPlayer", "--play"});
    TestApp recorder({"--class", "VeskRecorder", "--record"});
    TestApp quiet({"--class", "VeskQuiet", "--audio-idle"});
    TestApp viewer({"--class", "VeskViewer", "--windows", "2"});
    TestApp shy({"--class", "VeskShy", "--minimized"});
    for (TestApp* app : {&player, &recorder, &quiet, &viewer, &shy})
        ASSERT_TRUE(app->waitUntilReady());
    ASSERT_TRUE(player.waitForLine("audio playing"));
    ASSERT_TRUE(recorder.waitForLine("audio recording"));
    ASSERT_TRUE(quiet.waitForLine("audio idle"));
    OwnWindow own;
    logind.inhibitors = {logindInhibitor("sleep", "block", quint32(recorder.pid())),
                         logindInhibitor("sleep", "delay", quint32(player.pid()))};
    installPower();

    // The viewer's activation must be news to the tracker. The focus goes to the player first, and
    // the workspace takes that in (its handling of the change is let through) before the tracker
    // starts, stamping the player as the frontmost app; only then does the focus pass to the viewer.
    // (Started before, the tracker could wait in vain for the player's activation: the workspace
    // announces only a change of the active app, and the app it last took as active may already be
    // the player, with the focus moved since only to windows of no app it lists, or to others in
    // changes it has not taken in yet. Once the windows of five apps and the test's own appear at
    // once on a loaded machine, the window manager's order is anyone's.)
    std::optional<RunningApplication> viewerApp;
    std::optional<RunningApplication> playerRunning;
    ASSERT_TRUE(waitUntil([&] {
        viewerApp = workspace->runningApplicationWithProcessIdentifier(viewer.pid());
        playerRunning = workspace->runningApplicationWithProcessIdentifier(player.pid());
        return viewerApp.has_value() && playerRunning.has_value();
    }));
    ASSERT_TRUE(playerRunning->bundleIdentifier);
    ASSERT_TRUE(workspace->activate(*playerRunning));
    ASSERT_TRUE(waitUntilFrontmost(*workspace, player.pid()));
    processReadyEvents();
    ActivityTracker tracker;
    ASSERT_TRUE(tracker.lastActive(*playerRunning->bundleIdentifier));
    const QDateTime beforeActivation = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(workspace->activate(*viewerApp));

    const qint32 self = qint32(QCoreApplication::applicationPid());
    const QList<AppSnapshot> apps = snapshotWhen(
        [&](const QList<AppSnapshot>& apps) {
            for (const TestApp* app : {&player, &recorder, &quiet, &viewer, &shy}) {
                const AppSnapshot* snapshot = find(apps, app->pid());
                if (!snapshot || snapshot->memoryMB <= 0)
                    return false;
            }
            return find(apps, viewer.pid())->isFrontmost &&
                   find(apps, viewer.pid())->lastActive.value_or(QDateTime()) >= beforeActivation &&
                   find(apps, player.pid())->playingAudio && find(apps, recorder.pid())->recordingAudio &&
                   find(apps, recorder.pid())->preventsSleep;
        },
        &tracker);

    // The own process has a window of a regular application, and still is never listed.
    EXPECT_TRUE(waitUntil([&] {
        const QList<RunningApplication> running = workspace->runningApplications();
        return std::any_of(running.cbegin(), running.cend(),
                           [&](const RunningApplication& app) { return app.processIdentifier == self; });
    }));
    EXPECT_FALSE(find(apps, self));
    EXPECT_FALSE(find(Inventory::snapshot(&tracker), self));

    const AppSnapshot* playerApp = find(apps, player.pid());
    const AppSnapshot* recorderApp = find(apps, recorder.pid());
    const AppSnapshot* quietApp = find(apps, quiet.pid());
    const AppSnapshot* viewerSnap = find(apps, viewer.pid());
    const AppSnapshot* shyApp = find(apps, shy.pid());
    ASSERT_TRUE(playerApp && recorderApp && quietApp && viewerSnap && shyApp);

    EXPECT_EQ(playerApp->bundleID, QStringLiteral("org.vesk.Player"));
    EXPECT_EQ(playerApp->name, QStringLiteral("Player"));
    EXPECT_EQ(playerApp->category, QStringLiteral("public.app-category.video"));
    EXPECT_TRUE(playerApp->playingAudio);
    EXPECT_FALSE(playerApp->recordingAudio);
    EXPECT_FALSE(playerApp->preventsSleep); // a delay only postpones sleep
    EXPECT_TRUE(recorderApp->recordingAudio);
    EXPECT_FALSE(recorderApp->playingAudio);
    EXPECT_TRUE(recorderApp->preventsSleep);
    EXPECT_FALSE(quietApp->playingAudio);
    EXPECT_FALSE(quietApp->recordingAudio);

    EXPECT_TRUE(viewerSnap->isFrontmost);
    EXPECT_EQ(viewerSnap->windowCount, 2);
    EXPECT_FALSE(viewerSnap->isHidden);
    ASSERT_TRUE(viewerSnap->lastActive);
    EXPECT_GE(*viewerSnap->lastActive, beforeActivation);
    EXPECT_TRUE(shyApp->isHidden);
    EXPECT_EQ(shyApp->windowCount, 0);
    EXPECT_FALSE(shyApp->isFrontmost);
    EXPECT_FALSE(shyApp->lastActive);

    for (const AppSnapshot& app : apps) {
        if (!QList<qint32>{player.pid(), recorder.pid(), quiet.pid(), viewer.pid(), shy.pid()}.contains(
                app.pid))
            continue;
        SCOPED_TRACE(app.bundleID.toStdString());
        ASSERT_TRUE(app.launchDate);
        EXPECT_GE(*app.launchDate, before);
        EXPECT_LE(*app.launchDate, QDateTime::currentDateTimeUtc());
        EXPECT_GT(app.memoryMB, 0.5);
        EXPECT_LT(app.memoryMB, 1024.0);
    }

    // By name, ignoring case: "viewer" after "Shy".
    QStringList names;
    for (const AppSnapshot& app : apps)
        names << app.name;
    EXPECT_LT(names.indexOf(QStringLiteral("Shy")), names.indexOf(QStringLiteral("viewer")));
    EXPECT_LT(names.indexOf(QStringLiteral("Player")), names.indexOf(QStringLiteral("Quiet")));
}

TEST_F(InventoryIntegrationTest, ProgramsStartedFromATerminalCountForItUnlessTheyAreAppsThemselves) {
    installPower();
    // A player without a window of its own, run in a terminal, makes the terminal play.
    QProcess playingTerminal;
    playingTerminal.start(QStringLiteral("xterm"),
                          {"-class", "VeskTermPlaying", "-e", "paplay", "--raw", "/dev/zero"});
    ASSERT_TRUE(playingTerminal.waitForStarted());
    // A recording app started from a terminal records for itself, not for the terminal.
    QProcess studioTerminal;
    studioTerminal.start(QStringLiteral("xterm"), {"-class", "VeskTermStudio", "-e", testAppPath(), "--class",
                                                   "VeskStudio", "--record"});
    ASSERT_TRUE(studioTerminal.waitForStarted());
    const qint32 playingPid = qint32(playingTerminal.processId());
    const qint32 studioTerminalPid = qint32(studioTerminal.processId());

    const auto byBundle = [](const QList<AppSnapshot>& apps, const QString& bundleID) -> const AppSnapshot* {
        for (const AppSnapshot& app : apps) {
            if (app.bundleID == bundleID)
                return &app;
        }
        return nullptr;
    };
    const QList<AppSnapshot> apps = snapshotWhen([&](const QList<AppSnapshot>& apps) {
        const AppSnapshot* studio = byBundle(apps, QStringLiteral("VeskStudio"));
        const AppSnapshot* playing = find(apps, playingPid);
        return studio && studio->recordingAudio && playing && playing->playingAudio &&
               find(apps, studioTerminalPid);
    });
    const AppSnapshot* studio = byBundle(apps, QStringLiteral("VeskStudio"));
    ASSERT_TRUE(studio);
    EXPECT_TRUE(studio->recordingAudio);
    ASSERT_TRUE(find(apps, playingPid));
    EXPECT_TRUE(find(apps, playingPid)->playingAudio);
    ASSERT_TRUE(find(apps, studioTerminalPid));
    EXPECT_FALSE(find(apps, studioTerminalPid)->recordingAudio);
    EXPECT_FALSE(find(apps, studioTerminalPid)->playingAudio);

    playingTerminal.kill();
    studioTerminal.kill();
    playingTerminal.waitForFinished();
    studioTerminal.waitForFinished();
}

TEST_F(InventoryIntegrationTest, OwnSoundsNeverCountForWhoeverStartedThisProcess) {
    // This process plays for a moment, and so does a player it starts. The thread is stopped and
    // joined however the test ends: a failed assertion must report, not end the whole program.
    std::atomic<bool> playing = false;
    std::jthread own([&](const std::stop_token& stop) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
        pa_simple* stream = pa_simple_new(nullptr, "vesk-tests", PA_STREAM_PLAYBACK, nullptr, "own sound",
                                          &spec, nullptr, nullptr, nullptr);
        if (!stream)
            return;
        playing = true;
        std::vector<char> silence(4410 * 4, 0);
        while (!stop.stop_requested() &&
               pa_simple_write(stream, silence.data(), silence.size(), nullptr) >= 0) {
        }
        pa_simple_free(stream);
    });
    QProcess player;
    player.start(QStringLiteral("paplay"), {"--raw", "/dev/zero"});
    ASSERT_TRUE(player.waitForStarted());

    // Whoever started the tests stands for a listed app.
    const QHash<qint32, QString> listed{{qint32(getppid()), QStringLiteral("org.example.Launcher")}};
    const qint32 self = qint32(QCoreApplication::applicationPid());
    AudioProcessActivity activity;
    const bool seen = waitUntil([&] {
        activity = audio->activity(listed);
        return playing && activity.byPID.contains(qint32(player.processId())) &&
               std::any_of(audio->clients().cbegin(), audio->clients().cend(),
                           [&](const AudioClients::Client& client) { return client.pid == self; });
    });
    own.request_stop();
    own.join();
    player.kill();
    player.waitForFinished();

    ASSERT_TRUE(seen);
    EXPECT_FALSE(activity.byPID.contains(self));
    EXPECT_EQ(activity.byBundle.keys(), QStringList{QStringLiteral("org.example.Launcher.paplay")});
}
