// The running copy on a headless KDE Plasma (support/KWinSession) beside later starts of the real
// program: a start that hands over to it, or a self-test run beside it, leaves its window list
// alone, and its press still quits the clean apps. The test process plays the running copy: it
// holds the single instance and the KWin window list as the program does.
#include "InstalledEntries.h"
#include "app/AppModel.h"
#include "app/SingleInstance.h"
#include "platform/HotKey.h"
#include "platform/linux/wayland/CompositorWorkspace.h"
#include "platform/linux/wayland/KWinToplevelSource.h"
#include "support/Environment.h"
#include "support/KWinSession.h"
#include "support/SelfTestRun.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;
using Stage = AppModel::Stage;

namespace {

const QString kProgram = QStringLiteral(VESK_PROGRAM_PATH);
const QString kNotes = QStringLiteral("org.vesk.kwin.Notes");
const QString kSketch = QStringLiteral("org.vesk.kwin.Sketch");

class KWinInstanceIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.isRunning()) << session.failure().toStdString();
        ASSERT_TRUE(installTestApp(kNotes, QStringLiteral("VeskKWinNotes"), {}));
        ASSERT_TRUE(installTestApp(kSketch, QStringLiteral("VeskKWinSketch"), {}));
        environment = session.clientEnvironment();
        // The program's windows are on XWayland; it picks its Qt platform itself.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("MARLEK_VESK_LANG"), QStringLiteral("en"));
    }

    // An X11 app of the desktop, on XWayland, known by its installed entry.
    std::unique_ptr<TestApp> startApp(const QString& id, const char* windowClass) {
        ScopedEnvironment display("DISPLAY", session.x11Display().toUtf8());
        ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
        auto app = std::make_unique<TestApp>(
            QStringList{QStringLiteral("--class"), QString::fromLatin1(windowClass)}, testAppLink(id));
        EXPECT_TRUE(app->waitUntilReady()) << id.toStdString();
        return app;
    }

    // The running copy: the single instance of the session's display and the window list of KWin,
    // made at once as the program makes them at its start.
    void startRunningCopy() {
        instance = std::make_unique<SingleInstance>(SingleInstance::socketPathFor(
            environment.value(QStringLiteral("XDG_RUNTIME_DIR")), session.x11Display().toUtf8()));
        ASSERT_EQ(QCoro::waitFor(instance->claim()), SingleInstance::Claim::first);
        workspace = std::make_shared<CompositorWorkspace>(
            std::make_unique<KWinToplevelSource>(session.bus(), session.x11Display().toUtf8()));
        Workspace::setShared(workspace);
        QObject::connect(&workspace->source(), &ToplevelSource::changed, &workspace->source(), [this] {
            if (wasConnected && !workspace->source().isConnected())
                lostTheList = true;
            wasConnected = wasConnected || workspace->source().isConnected();
        });
    }
    void TearDown() override {
        model.reset();
        Workspace::setShared(nullptr);
        workspace.reset();
        instance.reset();
    }

    // A press of the running copy in end of day, the preview waiting for the button, then the
    // button: the outcome of every app it quit.
    QHash<QString, QuitOutcome> press() {
        if (!model) {
            model = std::make_unique<AppModel>();
            model->updateSettings([](StopSettings& settings) {
                settings.scenario = Scenario::everything;
                settings.autoGoSeconds = 0;
                settings.quitTimeout = 5;
            });
        }
        model->pressStop();
        EXPECT_TRUE(waitUntil([&] { return model->stage() == Stage::preview; }));
        model->go();
        EXPECT_TRUE(waitUntil([&] { return model->stage() == Stage::done; }));
        QHash<QString, QuitOutcome> outcomes;
        for (const QuitResult& result : model->results())
            outcomes.insert(result.app.bundleID, result.outcome);
        model->finish();
        return outcomes;
    }

    bool listed(qint32 pid) {
        const QList<RunningApplication> apps = workspace->runningApplications();
        return std::any_of(apps.begin(), apps.end(),
                           [pid](const RunningApplication& app) { return app.processIdentifier == pid; });
    }

    bool scriptLoaded(const QString& name) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
            QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("isScriptLoaded"));
        ask.setArguments({name});
        const QDBusMessage reply = session.bus().call(ask);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }

    // Long enough for the running copy to notice a script taken from it.
    static void giveTimeToNotice() { QTest::qWait(int(2 * KWinToplevelSource::scriptCheckInterval.count())); }

    KWinSession session;
    QProcessEnvironment environment;
    std::unique_ptr<SingleInstance> instance;
    std::shared_ptr<CompositorWorkspace> workspace;
    std::unique_ptr<AppModel> model;
    bool wasConnected = false;
    bool lostTheList = false;
};

TEST_F(KWinInstanceIntegrationTest, ThePressAtOnceAfterTheStartWaitsForTheFirstListing) {
    const auto notes = startApp(kNotes, "VeskKWinNotes");
    startRunningCopy();
    // Pressed before the script's first listing has arrived: the press waits for it.
    ASSERT_FALSE(workspace->hasAnswered());
    const QHash<QString, QuitOutcome> outcomes = press();
    EXPECT_EQ(outcomes.value(kNotes, QuitOutcome::refused), QuitOutcome::quit);
    EXPECT_TRUE(notes->waitForExit());
}

TEST_F(KWinInstanceIntegrationTest, TwoLaterStartsTouchNothingAndThePressQuitsTheCleanApps) {
    const auto notes = startApp(kNotes, "VeskKWinNotes");
    startRunningCopy();
    ASSERT_TRUE(waitUntil([&] { return workspace->isConnected(); }));
    QSignalSpy shown(instance.get(), &SingleInstance::showRequested);

    // A plain second start and the GNOME-style hot-key start both hand over and end.
    EXPECT_EQ(runToEnd(kProgram, environment), 0);
    EXPECT_EQ(runToEnd(kProgram, environment, {HotKey::startArgument()}), 0);
    EXPECT_EQ(shown.count(), 1) << "the plain start asked to be shown";
    giveTimeToNotice();
    EXPECT_TRUE(scriptLoaded(KWinToplevelSource::pluginName()));
    EXPECT_FALSE(lostTheList) << "the running copy's script was never taken away";

    // An app opened afterwards is heard of too.
    const auto sketch = startApp(kSketch, "VeskKWinSketch");
    EXPECT_TRUE(waitUntil([&] { return listed(sketch->pid()); }));

    const QHash<QString, QuitOutcome> outcomes = press();
    EXPECT_EQ(outcomes.value(kNotes, QuitOutcome::refused), QuitOutcome::quit);
    EXPECT_EQ(outcomes.value(kSketch, QuitOutcome::refused), QuitOutcome::quit);
    EXPECT_TRUE(notes->waitForExit());
    EXPECT_TRUE(sketch->waitForExit());
}

TEST_F(KWinInstanceIntegrationTest, ASelfTestBesideTheRunningCopySeesTheAppsAndLeavesItWorking) {
    const auto notes = startApp(kNotes, "VeskKWinNotes");
    startRunningCopy();
    ASSERT_TRUE(waitUntil([&] { return workspace->isConnected(); }));

    const std::optional<QString> report = runAISelfTest(kProgram, environment, QStringLiteral("everything"));
    ASSERT_TRUE(report) << "the self-test failed or wrote no report";
    const QString text = *report;
    // The self-test's own first snapshot waited for its script's listing: the app is in the plan.
    EXPECT_TRUE(text.contains(QStringLiteral("\tVeskKWinNotes\t")) || text.contains(kNotes))
        << text.toStdString();
    // Its script went with it; the running copy's stayed.
    EXPECT_TRUE(waitUntil([&] { return !scriptLoaded(KWinToplevelSource::guestPluginName()); }));
    giveTimeToNotice();
    EXPECT_TRUE(scriptLoaded(KWinToplevelSource::pluginName()));
    EXPECT_FALSE(lostTheList);

    EXPECT_EQ(press().value(kNotes, QuitOutcome::refused), QuitOutcome::quit);
    EXPECT_TRUE(notes->waitForExit());
}

TEST_F(KWinInstanceIntegrationTest, TheRunningCopyLoadsItsScriptAgainWhenItIsTakenAway) {
    const auto notes = startApp(kNotes, "VeskKWinNotes");
    startRunningCopy();
    ASSERT_TRUE(waitUntil([&] { return workspace->isConnected(); }));

    // Someone unloads it (an older copy of the program did so at every start).
    QDBusMessage unload = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
        QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("unloadScript"));
    unload.setArguments({KWinToplevelSource::pluginName()});
    ASSERT_EQ(session.bus().call(unload).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(waitUntil([&] { return lostTheList; })) << "the running copy noticed";
    EXPECT_TRUE(waitUntil(
        [&] { return workspace->isConnected() && scriptLoaded(KWinToplevelSource::pluginName()); }));

    EXPECT_EQ(press().value(kNotes, QuitOutcome::refused), QuitOutcome::quit);
    EXPECT_TRUE(notes->waitForExit());
}

} // namespace
