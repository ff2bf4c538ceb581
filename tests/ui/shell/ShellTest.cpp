// The application shell offscreen: which content the main window shows, and what each showing of
// it does (hot key, warm-up, the login-launch hide, the demo switch).
#include "app/LoginItem.h"
#include "core/ModelCatalog.h"
#include "platform/Defaults.h"
#include "platform/UserMessages.h"
#include "support/FakeHotKey.h"
#include "support/FakeLoginItemService.h"
#include "support/FakeModelRunner.h"
#include "support/FakeWorkspace.h"
#include "support/Languages.h"
#include "support/ManualClock.h"
#include "support/StandInContent.h"
#include "ui/shell/MarlekVeskApp.h"
#include "ui/shell/TrayMenu.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// Builds the shell offscreen over fakes for the workspace, hot key and login items, with content
// factories that return plain widgets named "wizard", "panel" and "settings", so each test can
// tell which content the main window holds by its object name.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from empty in-memory defaults, so settings saved in one test never
        // reach the next; the shared services point at this fixture's fakes before make() builds
        // the app.
        Defaults::setStandard(std::make_shared<MemoryDefaults>());
        Workspace::setShared(workspace);
        HotKey::setShared(hotKey);
        LoginItemService::setCurrent(loginItems);
        // The flag is static and outlives the fixture, so it is cleared both here and in TearDown;
        // tests set it and expect the shell to clear it.
        LoginItem::launchedAtLogin = false;
    }
    void TearDown() override {
        // The app is dropped first, while the fakes it may still use are registered; only then are
        // the shared services cleared.
        app.reset();
        LoginItem::launchedAtLogin = false;
        LoginItemService::setCurrent(nullptr);
        HotKey::setShared(nullptr);
        Workspace::setShared(nullptr);
    }

    // Saves the flag to the stored settings before make(), so the app starts with that state
    // already on disk.
    void onboard(bool onboarded = true) {
        StopSettings settings = StopSettings::load();
        settings.onboarded = onboarded;
        ASSERT_TRUE(settings.save());
    }

    MarlekVeskApp& make() {
        MarlekVeskApp::Options options;
        options.demoPreview = demo;
        // Counts each wizard made, so a test can tell a new wizard from the old one shown again.
        options.wizard = [this](AppModel&) {
            ++wizardsMade;
            // The window takes its size and flags from its content: 440 by 600 with a frame for
            // the wizard, 440 by 680 frameless for the panel, as the tests check.
            return test::standInContent("wizard", 440, 600, Qt::Window);
        };
        options.panel = [](AppModel&) {
            return test::standInContent("panel", 440, 680, Qt::Window | Qt::FramelessWindowHint);
        };
        // A bare widget with no delete-on-close, so a closed settings window can be shown again as
        // the same object.
        options.settings = [](AppModel&) {
            auto* window = new QWidget;
            window->setObjectName("settings");
            return window;
        };
        // Read each time the shell asks, so a test may change trayAvailable before start().
        options.trayAvailable = [this] { return trayAvailable; };
        options.engines.local = [this](const LocalModel& model) {
            // Local engines load through the fake runner, whose load counts the warm-up test
            // reads.
            return std::make_shared<MLXEngine>(model, runner.loader());
        };
        app = std::make_unique<MarlekVeskApp>(options);
        // showings counts each contentShown of the main window; the tests expect one per new
        // content and one per showing.
        QObject::connect(&app->mainWindow(), &MainWindow::contentShown, [this] { ++showings; });
        return *app;
    }

    // Lets the turns of the event loop that the shell posts go by.
    void settle() {
        clock->settle();
        // Runs deferred deletions too, so content replaced through deleteLater is gone before a
        // test checks its QPointer.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget& window() { return app->mainWindow(); }
    QString contentName() { return app->mainWindow().content()->objectName(); }

    // Time moves only when a test advances or settles this clock.
    test::ScopedManualClock clock;
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    std::shared_ptr<test::FakeHotKey> hotKey = std::make_shared<test::FakeHotKey>();
    std::shared_ptr<test::FakeLoginItemService> loginItems = std::make_shared<test::FakeLoginItemService>();
    test::FakeModelRunner runner;
    // demo becomes options.demoPreview in make(); both flags must be set before make().
    bool demo = false;
    bool trayAvailable = true;
    int wizardsMade = 0;
    int showings = 0;
    std::unique_ptr<MarlekVeskApp> app;
};

TEST_F(ShellTest, TheWindowShowsTheWizardUntilOnboardedThenThePanelLive) {
    make();
    EXPECT_EQ(window().objectName(), "main");
    EXPECT_EQ(window().windowTitle(), "MARLEK Vesk");
    app->start();
    settle();
    EXPECT_EQ(contentName(), "wizard");
    EXPECT_EQ(window().size(), QSize(440, 600));
    EXPECT_EQ(window().minimumSize(), window().maximumSize()) << "sized by its content, not resizable";
    EXPECT_EQ(showings, 1);

    // The wizard's last step marks the settings onboarded: the panel takes its place at once.
    QPointer<QWidget> wizard = app->mainWindow().content();
    // The swap follows the model's settings update alone; settle() lets the posted steps run.
    app->model().updateSettings([](StopSettings& settings) { settings.onboarded = true; });
    settle();
    EXPECT_EQ(contentName(), "panel");
    EXPECT_EQ(window().size(), QSize(440, 680));
    EXPECT_TRUE(window().windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(app->mainWindow().content()->isVisible());
    EXPECT_EQ(showings, 2) << "the new content is announced once";
    EXPECT_TRUE(wizard.isNull()) << "the wizard is gone with its state";

    // Onboarding undone: a new wizard, from its beginning.
    app->model().updateSettings([](StopSettings& settings) { settings.onboarded = false; });
    settle();
    EXPECT_EQ(contentName(), "wizard");
    // Two counts the wizard from start() and this one, so the earlier wizard was not reused.
    EXPECT_EQ(wizardsMade, 2);
    EXPECT_EQ(window().size(), QSize(440, 600));
    EXPECT_FALSE(window().windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(showings, 3);
}

TEST_F(ShellTest, EachShowingRegistersTheHotKeyWhichOnlyShowsThePanel) {
    onboard();
    // Another program holds the key at start, so the first registration is refused.
    hotKey->heldByAnother = true;
    make().start();
    settle();
    EXPECT_EQ(contentName(), "panel");
    EXPECT_EQ(hotKey->registrations, 1);
    EXPECT_FALSE(hotKey->isHeld());

    // Refused while another program held it; the next showing tries again.
    hotKey->heldByAnother = false;
    // Hiding then showing counts as a new showing, which tries the registration again.
    window().hide();
    window().show();
    settle();
    EXPECT_EQ(hotKey->registrations, 2);
    EXPECT_TRUE(hotKey->isHeld());
    window().hide();
    window().show();
    settle();
    EXPECT_EQ(hotKey->registrations, 3);
    EXPECT_EQ(hotKey->grabs, 2) << "taken once, then only the handler is replaced";

    // The key brings back a closed window; it never presses.
    workspace->add({.bundleIdentifier = QStringLiteral("org.example.editor"),
                    .localizedName = QStringLiteral("Editor")});
    window().close();
    EXPECT_FALSE(window().isVisible());
    hotKey->press();
    settle();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(app->model().stage(), AppModel::Stage::idle);
    // Start and two hide-show pairs make three showings; the key's bring-back is the fourth.
    EXPECT_EQ(showings, 4);
    // Pressed while the window is on screen: it stays as it is.
    hotKey->press();
    settle();
    EXPECT_TRUE(window().isVisible());
    // Still four: a press on a visible window shows nothing anew.
    EXPECT_EQ(showings, 4);
}

TEST_F(ShellTest, EachShowingWarmsUpTheLocalModel) {
    // The first catalogue model is installed and chosen as the local engine, so the warm-up has a
    // model to load.
    const LocalModel model = ModelCatalog::all().first();
    ASSERT_TRUE(test::installModel(model));
    StopSettings settings;
    settings.onboarded = true;
    settings.scenario = Scenario::focus;
    settings.engine = EngineChoice::local;
    settings.localModelID = model.id;
    ASSERT_TRUE(settings.save());

    make().start();
    settle();
    EXPECT_EQ(runner.loadsStarted(), 1);
    // The model stays loaded; a later showing loads nothing more.
    window().hide();
    window().show();
    settle();
    EXPECT_EQ(runner.loadsStarted(), 1);
    EXPECT_EQ(runner.loadsFinished(), 1);
}

TEST_F(ShellTest, ALoginLaunchPutsTheWindowAwayOnceAfterOnboarding) {
    struct Case {
        const char* name;
        bool tray;
    };
    // Both cases run in one test: onboard(), the flag and the app are set again each pass, and
    // app.reset() at the end drops the window before the next make().
    for (const Case c : {Case{"with a tray: hidden", true}, Case{"without a tray: minimised", false}}) {
        SCOPED_TRACE(c.name);
        onboard();
        // With a tray the window is hidden; without one it is only minimised, so it stays
        // reachable from the task bar.
        trayAvailable = c.tray;
        LoginItem::launchedAtLogin = true;
        make().start();
        // Shown first, put away right after.
        EXPECT_TRUE(window().isVisible());
        settle();
        // The flag is consumed, so it acts on one showing only; the later hide and show below
        // leave the window in view.
        EXPECT_FALSE(LoginItem::launchedAtLogin);
        if (c.tray) {
            EXPECT_FALSE(window().isVisible());
        } else {
            EXPECT_TRUE(window().isVisible());
            EXPECT_TRUE(window().isMinimized());
        }
        // The key (or the menu) brings it back, and nothing puts it away again.
        hotKey->press();
        settle();
        EXPECT_TRUE(window().isVisible());
        EXPECT_FALSE(window().isMinimized());
        window().hide();
        window().show();
        settle();
        EXPECT_TRUE(window().isVisible());
        app.reset();
    }
}

TEST_F(ShellTest, ALoginLaunchBeforeOnboardingKeepsTheWizardAndThePanelAfterItOnScreen) {
    LoginItem::launchedAtLogin = true;
    make().start();
    settle();
    EXPECT_EQ(contentName(), "wizard");
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(LoginItem::launchedAtLogin) << "the launch's first showing was the wizard";

    // The user finishes setting up: the panel takes the wizard's place and stays in view.
    app->model().updateSettings([](StopSettings& settings) { settings.onboarded = true; });
    settle();
    EXPECT_EQ(contentName(), "panel");
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(window().isMinimized());
}

TEST_F(ShellTest, TheDemoSwitchPressesWithThePreviewHeldAfterOnboarding) {
    // One running app, so the preview's quit list has one entry.
    workspace->add({.bundleIdentifier = QStringLiteral("org.example.editor"),
                    .localizedName = QStringLiteral("Editor")});
    demo = true;
    // The preview off, so that each of the switch's two writes changes something.
    StopSettings start;
    start.previewBeforeQuit = false;
    ASSERT_TRUE(start.save());
    make();
    QList<StopSettings> writes;
    // Records the settings after each change, in order, so the switch's separate writes can be
    // counted.
    QObject::connect(&app->model(), &AppModel::settingsChanged, [&] { writes << app->model().settings(); });
    app->start();
    settle();
    // Nothing before onboarding.
    EXPECT_EQ(app->model().stage(), AppModel::Stage::idle);
    EXPECT_TRUE(writes.isEmpty());

    app->model().updateSettings([](StopSettings& settings) { settings.onboarded = true; });
    settle();
    // Onboarding, then the two writes of the switch, each saved.
    ASSERT_EQ(writes.size(), 3);
    EXPECT_FALSE(writes[0].previewBeforeQuit);
    EXPECT_TRUE(writes[1].previewBeforeQuit);
    // The switch's first write turns the preview on with autoGoSeconds 3; its second sets
    // autoGoSeconds to 0, so no countdown runs.
    EXPECT_EQ(writes[1].autoGoSeconds, 3);
    EXPECT_EQ(writes[2].autoGoSeconds, 0);
    // The stored settings equal the last write, so each write was saved, not only held in the
    // model.
    EXPECT_EQ(StopSettings::load(), writes[2]);
    EXPECT_EQ(app->model().stage(), AppModel::Stage::preview);
    EXPECT_EQ(app->model().quitList().size(), 1);
    EXPECT_EQ(app->model().countdown(), 0);
    // It waits for the button however long it takes.
    clock->advance(std::chrono::seconds(30));
    EXPECT_EQ(app->model().stage(), AppModel::Stage::preview);
}

TEST_F(ShellTest, RunningTheWizardAgainLeavesTheWindowWhereItWas) {
    onboard();
    make().start();
    settle();
    ASSERT_EQ(contentName(), "panel");
    // The user put the panel away and works in the settings window.
    window().showMinimized();
    app->openSettings();
    QWidget* settings = app->settingsWindow();
    // The settings window takes the focus; the assertion makes sure it is active before onboarding
    // is undone.
    settings->activateWindow();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), settings);

    // The settings' "Run the setup assistant again".
    app->model().updateSettings([](StopSettings& s) { s.onboarded = false; });
    settle();
    EXPECT_EQ(contentName(), "wizard");
    EXPECT_TRUE(window().isMinimized()) << "not brought back from the task bar";
    EXPECT_EQ(QApplication::activeWindow(), settings) << "the settings window keeps the focus";

    // Brought back, it has the wizard's frame and size.
    window().showNormal();
    settle();
    EXPECT_FALSE(window().windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window().size(), QSize(440, 600));
}

TEST_F(ShellTest, WhatNoNotificationCarriedIsShownInAWindowOfItsOwn) {
    int shown = 0;
    // Posted before the app exists; start() is expected to show it in a message box and run its
    // callback once.
    UserMessages::post({QStringLiteral("Log out and back in once"), [&] { ++shown; }});
    make().start();
    settle();
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            texts.append(box->text());
    }
    EXPECT_EQ(texts, QStringList{QStringLiteral("Log out and back in once")});
    EXPECT_EQ(shown, 1);
    // Taking the messages finds none left, so a shown message is not shown again.
    EXPECT_TRUE(UserMessages::take().isEmpty());
    // Closes the boxes, so none outlives the app this test made.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget))
            widget->close();
    }
    settle();
}

TEST_F(ShellTest, TheSettingsWindowIsOneWindow) {
    make().start();
    {
        // The title is fixed at opening, so the English scope only needs to cover openSettings().
        test::English english;
        app->openSettings();
    }
    QWidget* settings = app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->windowTitle(), "Settings");
    settings->close();
    // Reopening through the tray entry gives back the same widget, shown again: closing only hid
    // it.
    app->trayMenu().settingsEntry()->trigger();
    EXPECT_EQ(app->settingsWindow(), settings);
    EXPECT_TRUE(settings->isVisible());
}

} // namespace
