/*
 * Drives a LoginItemToggle against a fake login-item service made current for each test, clicking
 * its switch and checking what the switch, the approval button and the error label show
 * afterwards. Each case sets the fake's status, approval need or failure first, then calls show()
 * to build a fresh window around a new view, then flip() to click the switch. The fixture puts an
 * unavailable service back after each test. Two tests also keep renderings of the error and
 * approval states.
 */
#include "ui/kit/LoginItemToggle.h"

#include "Rendering.h"
#include "support/FakeLoginItemService.h"
#include "support/Languages.h"
#include "ui/kit/DarkPalette.h"
#include "ui/kit/ToggleSwitch.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace marlek {
namespace {

using Status = LoginItemService::Status;

class LoginItemToggleTest : public ::testing::Test {
protected:
    // SetUp runs before each test body, so the view built in show() meets the fake rather than
    // whichever service was current before.
    void SetUp() override { LoginItemService::setCurrent(service); }
    void TearDown() override {
        // Replacing the current service after each test takes the fixture's fake out of the
        // process-wide slot, so its counters cannot reach later tests.
        LoginItemService::setCurrent(std::make_shared<UnavailableLoginItemService>());
    }

    // The view as the wizard's last step holds it: in a 360 wide frame of a shown window, dark as
    // the wizard or in the desktop's palette as the settings window.
    LoginItemToggle& show(bool dark = true) {
        // Assigning a new window destroys the previous one and the view inside it, which lets a
        // loop call show() once per case.
        window = std::make_unique<QWidget>();
        // Without the dark palette the window keeps the desktop's palette, as the settings window
        // does.
        if (dark)
            DarkPalette::apply(window.get());
        auto* column = new QVBoxLayout(window.get());
        view = new LoginItemToggle;
        column->addWidget(view);
        // The stretch takes the spare height, keeping the view at its preferred height at the top
        // of the frame.
        column->addStretch(1);
        window->setFixedSize(360, 160);
        // Showing the window matters: on a hidden window, isVisible() on the approval button and
        // error label would read false whatever they were set to.
        window->show();
        return *view;
    }
    void flip() {
        // The click lands on the centre of the switch's rectangle inside the toggle, so it flips
        // the switch as a user would instead of calling setChecked.
        QTest::mouseClick(view->toggle(), Qt::LeftButton, {}, view->toggle()->switchRect().center());
    }

    // Shared with LoginItemService as the current service, so tests can change its fields between
    // clicks and read its counters afterwards.
    std::shared_ptr<test::FakeLoginItemService> service = std::make_shared<test::FakeLoginItemService>();
    std::unique_ptr<QWidget> window;
    LoginItemToggle* view = nullptr;
};

TEST_F(LoginItemToggleTest, TheSwitchShowsWhatTheSystemDid) {
    const struct {
        const char* label;
        Status before;
        bool needsApproval;
        std::optional<QString> failure;
        bool shownOn;
        bool approvalButton;
        std::optional<QString> error;
    } cases[] = {
        {"turned on", Status::notRegistered, false, std::nullopt, true, false, std::nullopt},
        {"turned off", Status::enabled, false, std::nullopt, false, false, std::nullopt},
        {"turned on, waiting for approval", Status::notRegistered, true, std::nullopt, true, true,
         std::nullopt},
        {"refused", Status::notRegistered, false, QStringLiteral("Permission denied"), false, false,
         QStringLiteral("Permission denied")},
        {"refused to turn off", Status::enabled, false, QStringLiteral("Read-only file system"), true, false,
         QStringLiteral("Read-only file system")},
    };
    // Each case rebuilds the view after setting the fake. For "refused", the switch starts off,
    // the click fails, and the switch shows off again beside the error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        service->currentStatus = c.before;
        service->needsApproval = c.needsApproval;
        service->failure = c.failure;
        show();
        flip();
        // shownOn is what the system ended with, not the direction of the click: a failure leaves
        // the switch where it began.
        EXPECT_EQ(view->toggle()->isChecked(), c.shownOn);
        EXPECT_EQ(view->approvalButton()->isVisible(), c.approvalButton);
        EXPECT_EQ(view->error(), c.error);
        EXPECT_EQ(view->errorLabel()->isVisible(), c.error.has_value());
        // With no error the label's text must be empty, not only hidden.
        EXPECT_EQ(view->errorLabel()->text(), c.error.value_or(QString()));
    }
}

TEST_F(LoginItemToggleTest, ALaterSuccessClearsTheError) {
    test::English english;
    // The first flip fails and shows the error. The second, with the failure cleared, must turn
    // the switch on and hide the label.
    service->failure = QStringLiteral("Permission denied");
    show(false);
    flip();
    ASSERT_TRUE(view->errorLabel()->isVisible());
    // The light palette is not painted by default, so the background is filled for the kept
    // rendering.
    window->setAutoFillBackground(true);
    test::keepRendering(test::render(*window), QStringLiteral("login-item-error-light"));
    service->failure.reset();
    flip();
    EXPECT_TRUE(view->toggle()->isChecked());
    EXPECT_FALSE(view->errorLabel()->isVisible());
    // Both clicks reached the service, including the one that failed.
    EXPECT_EQ(service->registrations, 2);
}

TEST_F(LoginItemToggleTest, WaitingForApprovalShowsOffAtFirstAndTheButtonUntilApproved) {
    // requiresApproval counts as off for the switch but still shows the approval button.
    service->currentStatus = Status::requiresApproval;
    show();
    // The first position looks only for "enabled".
    EXPECT_FALSE(view->toggle()->isChecked());
    ASSERT_TRUE(view->approvalButton()->isVisible());
    test::keepRendering(test::render(*window), QStringLiteral("login-item-approval"));

    // The button only asks the service to open the system's settings. The switch stays as it was.
    QTest::mouseClick(view->approvalButton(), Qt::LeftButton);
    EXPECT_EQ(service->settingsOpened, 1);
    EXPECT_FALSE(view->toggle()->isChecked());

    // Approved in the system's settings, another window: the button is gone when ours is back in
    // front.
    QWidget settings;
    settings.show();
    settings.activateWindow();
    // Waiting until the other window is really active means reactivating ours below is a change
    // the view can notice.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    // The status changes while another window is in front, with no click on the view.
    service->currentStatus = Status::enabled;
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_FALSE(view->approvalButton()->isVisible());
}

} // namespace
} // namespace marlek
