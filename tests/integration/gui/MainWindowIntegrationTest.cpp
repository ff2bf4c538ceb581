// The main window on the private X desktop (a real window manager, openbox): a change of its
// content (the settings' "Run the setup assistant again" puts the wizard in the panel's place)
// leaves it where the user had it, minimised or behind the window the user works in.
#include "app/AppModel.h"
#include "integration/X11Client.h"
#include "platform/Defaults.h"
#include "support/ManualClock.h"
#include "support/StandInContent.h"
#include "support/Waits.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

class MainWindowIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::setStandard(std::make_shared<MemoryDefaults>());
        model = std::make_unique<AppModel>();
        model->updateSettings([](StopSettings& settings) { settings.onboarded = true; });
        window = std::make_unique<MainWindow>(
            *model, [](AppModel&) { return test::standInContent("wizard", 440, 600, Qt::Window); },
            [](AppModel&) {
                return test::standInContent("panel", 440, 680, Qt::Window | Qt::FramelessWindowHint);
            });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        other.setWindowTitle(QStringLiteral("Settings"));
        other.resize(300, 200);
        other.move(500, 100);
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        other.activateWindow();
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == &other; }));
    }
    void TearDown() override {
        window.reset();
        model.reset();
    }

    void runTheWizardAgain() {
        model->updateSettings([](StopSettings& settings) { settings.onboarded = false; });
        ASSERT_TRUE(test::waitUntil([&] { return window->content()->objectName() == u"wizard"; }));
        // Whatever the window manager does with the window, it has done, and the program has heard:
        // the server has everything the program sent, the window manager has answered a request
        // sent after it, and the program has read what the server had for it since.
        test::processReadyEvents();
        QGuiApplication::sync();
        ASSERT_TRUE(test::X11Client().syncWithWindowManager()) << "the window manager did not answer";
        QGuiApplication::sync();
        test::processReadyEvents();
    }

    std::unique_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;
    QWidget other;
};

TEST_F(MainWindowIntegrationTest, ANewContentDoesNotTakeTheFocusFromTheWindowTheUserWorksIn) {
    runTheWizardAgain();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &other);
}

TEST_F(MainWindowIntegrationTest, AMinimisedWindowStaysMinimisedWhenItsContentChanges) {
    // Put away as the user does it: the window manager has taken it off the screen.
    window->showMinimized();
    ASSERT_TRUE(test::waitUntil([&] { return !window->windowHandle()->isExposed(); }));
    other.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == &other; }));
    runTheWizardAgain();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(QApplication::activeWindow(), &other);

    // Brought back, it has the wizard's frame and size.
    window->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(test::waitUntil([&] { return window->size() == QSize(440, 600); }));
}

} // namespace
