// The settings window as the program opens it: a new content on the first tab after each closing.
#include "SettingsFixture.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/MarlekVeskApp.h"

#include <QApplication>
#include <QPointer>
#include <QTabWidget>

namespace marlek {
namespace {

class SettingsWindowTest : public test::SettingsTest {};

TEST_F(SettingsWindowTest, TheProgramsSettingsWindowStartsAnewOnTheFirstTabAfterEachClosing) {
    make();
    // Takes the settings factory from the program's standard options, so the window under test is
    // the one the program itself opens.
    const auto open = MarlekVeskApp::standardOptions().settings;
    QPointer<QWidget> first = open(*model);
    auto* view = qobject_cast<SettingsView*>(first.data());
    ASSERT_NE(view, nullptr);
    view->show();
    // Leaves the first tab, so a window kept and shown again would still be on index 2 and fail
    // the check on the second opening.
    view->tabs()->setCurrentIndex(2);

    view->close();
    // Runs pending deferred deletions, so a window removed with deleteLater on closing is gone
    // before the QPointer is checked.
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
