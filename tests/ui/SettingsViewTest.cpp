// The settings window's frame: its three tabs in order, its fixed size, and a new content on the
// first tab each time the window is opened anew.
#include "ui/SettingsView.h"

#include "SettingsFixture.h"
#include "core/Lang.h"
#include "support/Languages.h"
#include "ui/BrainSettings.h"

#include <QApplication>
#include <QPointer>
#include <QTabWidget>

namespace marlek {
namespace {

class SettingsViewTest : public test::SettingsTest {};

TEST_F(SettingsViewTest, ThreeTabsInAFixedFrameInBothLanguages) {
    make();
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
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
        EXPECT_EQ(view.windowTitle(), L("設定"));
        EXPECT_EQ(view.minimumSize(), QSize(520, 440));
        EXPECT_EQ(view.maximumSize(), QSize(520, 440));
        EXPECT_EQ(view.tabs()->currentWidget(), view.brain());
    }
}

TEST_F(SettingsViewTest, OpeningBringsTheOpenWindowForwardOrMakesANewOneOnTheFirstTab) {
    make();
    QPointer<SettingsView> first = SettingsView::showWindow(*model);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    first->tabs()->setCurrentIndex(2);

    // Opened again while open: the same window, on the tab the user left it.
    EXPECT_EQ(SettingsView::showWindow(*model), first.data());
    EXPECT_EQ(first->tabs()->currentIndex(), 2);

    first->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "a closed window stays alive";

    QPointer<SettingsView> second = SettingsView::showWindow(*model);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->tabs()->currentIndex(), 0);
    second->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
}

} // namespace
} // namespace marlek
