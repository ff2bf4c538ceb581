// The settings window's frame: its three tabs in order, its fixed size, and, as the program opens
// it, a new content on the first tab after each closing.
#include "ui/SettingsView.h"

#include "SettingsFixture.h"
#include "core/Lang.h"
#include "support/Languages.h"
#include "ui/BrainSettings.h"
#include "ui/MarlekVeskApp.h"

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

TEST_F(SettingsViewTest, TheProgramsSettingsWindowStartsAnewOnTheFirstTabAfterEachClosing) {
    make();
    const auto open = MarlekVeskApp::standardOptions().settings;
    QPointer<QWidget> first = open(*model);
    auto* view = qobject_cast<SettingsView*>(first.data());
    ASSERT_NE(view, nullptr);
    view->show();
    view->tabs()->setCurrentIndex(2);

    view->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "a closed settings window lives on with its old content";

    QPointer<QWidget> second = open(*model);
    auto* again = qobject_cast<SettingsView*>(second.data());
    ASSERT_NE(again, nullptr);
    again->show();
    EXPECT_EQ(again->tabs()->currentIndex(), 0);
    again->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
}

} // namespace
} // namespace marlek
