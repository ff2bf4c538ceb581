// The settings window's frame: its three tabs in order and its fixed size.
#include "ui/settings/SettingsView.h"

#include "SettingsFixture.h"
#include "support/Languages.h"
#include "ui/settings/BrainSettings.h"

#include <QTabWidget>

namespace marlek {
namespace {

// Adds nothing to the shared settings fixture.
class SettingsViewTest : public test::SettingsTest {};

// For each language, the test checks the three tab labels in order, that every tab has an icon,
// the window title, a fixed 520×440 frame, and that the AI brain tab is selected first.
TEST_F(SettingsViewTest, ThreeTabsInAFixedFrameInBothLanguages) {
    make();
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        // Both language guards live inside the loop, so only the one emplaced for this pass is
        // active, and it ends with the pass. The view is built after the emplace, so its texts
        // follow that language.
        std::optional<test::English> inEnglish;
        std::optional<test::Chinese> inChinese;
        if (english)
            inEnglish.emplace();
        else
            inChinese.emplace();
        SettingsView view(*model);
        QStringList labels;
        for (int i = 0; i < view.tabs()->count(); ++i) {
            labels << view.tabs()->tabText(i);
            EXPECT_FALSE(view.tabs()->tabIcon(i).isNull()) << i;
        }
        EXPECT_EQ(labels, english ? (QStringList{"AI brain", "Protected", "Behavior"})
                                  : (QStringList{"AI 大腦", "保護清單", "行為"}));
        EXPECT_EQ(view.windowTitle(), english ? QStringLiteral("Settings") : QStringLiteral("設定"));
        // The minimum and maximum sizes are equal, so the window cannot be resized.
        EXPECT_EQ(view.minimumSize(), QSize(520, 440));
        EXPECT_EQ(view.maximumSize(), QSize(520, 440));
        EXPECT_EQ(view.tabs()->currentWidget(), view.brain());
    }
}

} // namespace
} // namespace marlek
