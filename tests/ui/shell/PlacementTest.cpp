// The main window stays inside its screen's available area, whichever content it shows.
#include "app/AppModel.h"
#include "platform/Defaults.h"
#include "support/FakeWorkspace.h"
#include "support/ManualClock.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// `placedInside` returns the frame's new top-left corner, moved only as far as needed on each axis
// to lie inside the area. For example, at x 1000 a 440-wide frame ends past 1366, so it moves to
// 1366 − 440 = 926. A 680-high frame at y 93 moves up to 728 − 680 = 48. A frame taller than the
// area is aligned to the area's top.
TEST(MainWindowPlacement, AWindowMovesAsLittleAsItMustToLieInsideTheArea) {
    // A 1366 × 768 screen with a 40 high taskbar at the bottom, and a second screen beside it with
    // a 24 high bar at the top.
    const QRect laptop(0, 0, 1366, 728);
    // The second screen starts where the laptop ends (x 1366), and its area begins below its
    // 24-high bar. That leaves 1080 − 24 = 1056 of height.
    const QRect second(1366, 24, 1920, 1056);
    struct Case {
        const char* name;
        QRect frame;
        QRect available;
        QPoint expected;
    };
    const Case cases[] = {
        {"inside stays", {100, 93, 440, 600}, laptop, {100, 93}},
        {"the panel where the wizard was reaches under the taskbar", {463, 93, 440, 680}, laptop, {463, 48}},
        {"past the right edge", {1000, 10, 440, 600}, laptop, {926, 10}},
        {"above and left of the area", {-30, -5, 440, 600}, laptop, {0, 0}},
        {"exactly filling the area", {0, 0, 1366, 728}, laptop, {0, 0}},
        {"taller than the area keeps its title bar on screen", {200, 300, 440, 900}, laptop, {200, 0}},
        {"under the top bar of a screen beside the first", {1400, 0, 440, 680}, second, {1400, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MainWindow::placedInside(c.frame, c.available), c.expected);
    }
}

// Builds a frameless top-level widget of a fixed size, to stand for one of the window's two
// contents.
MainWindow::Content content(int width, int height) {
    auto* widget = new QWidget;
    widget->setFixedSize(width, height);
    return {widget, Qt::Window | Qt::FramelessWindowHint};
}

// The window first shows the 300×200 wizard, placed low on the screen. After onboarding it
// switches to the 420-high panel and moves up only until its bottom meets the area's bottom,
// keeping its x.
TEST(MainWindowPlacement, TheTallerPanelTakingTheWizardsPlaceMovesUpIntoTheScreen) {
    // The shared defaults and workspace are installed before `AppModel` is built. The workspace is
    // cleared only after the inner scope has destroyed the window and the model.
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
    Workspace::setShared(std::make_shared<test::FakeWorkspace>());
    test::ScopedManualClock clock;
    {
        AppModel model;
        MainWindow window(
            model, [](AppModel&) { return content(300, 200); }, [](AppModel&) { return content(300, 420); });
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // `area.bottom() + 1` is the area's exclusive lower edge, so this puts the window's top
        // 260 above it. The 200-high wizard fits there, which the next line checks.
        window.move(area.left() + 50, area.bottom() + 1 - 260);
        window.show();
        EXPECT_EQ(window.pos(), QPoint(area.left() + 50, area.bottom() + 1 - 260)) << "the wizard fits";

        // Marking onboarding done is what makes the window swap the wizard for the panel.
        // `clock->settle()` lets that swap happen before the checks.
        model.updateSettings([](StopSettings& settings) { settings.onboarded = true; });
        clock->settle();
        ASSERT_TRUE(window.showsPanel());
        // `QRect::bottom()` is inclusive, so equal bottoms mean the frame's last row sits on the
        // area's last row.
        EXPECT_EQ(window.frameGeometry().bottom(), area.bottom());
        EXPECT_EQ(window.x(), area.left() + 50);

        // Shown again after the user hid it low on the screen: pulled back up.
        window.hide();
        // Only 100 above the bottom, the 420-high panel would overflow, so showing the window
        // again is expected to pull it back up.
        window.move(area.left() + 50, area.bottom() - 100);
        window.show();
        EXPECT_EQ(window.frameGeometry().bottom(), area.bottom());
    }
    Workspace::setShared(nullptr);
}

} // namespace
