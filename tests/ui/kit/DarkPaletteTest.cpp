// Windows opened from a dark widget are dark, whoever made them; those opened from a light one are
// not.
#include "ui/kit/DarkPalette.h"

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace marlek {
namespace {

// The window and window-text colours must both equal the dark palette's; polishing first applies
// any palette the widget takes from its surroundings.
bool isDark(QWidget& window) {
    window.ensurePolished();
    return window.palette().color(QPalette::Window) == DarkPalette::palette().color(QPalette::Window) &&
           window.palette().color(QPalette::WindowText) == DarkPalette::palette().color(QPalette::WindowText);
}

TEST(DarkPaletteTest, MenusDialogsAndTextFieldMenusOpenedFromADarkWidgetAreDark) {
    // A light window whose content is dark, as the main window holds the wizard or the panel.
    QWidget window;
    // Only content is made dark, so the outer window shows that the dark palette does not spread
    // up to a parent.
    auto* content = new QWidget(&window);
    auto* field = new QLineEdit(content);
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(field);
    DarkPalette::apply(content);
    QWidget light;
    auto* lightField = new QLineEdit(&light);

    struct Case {
        const char* name;
        std::function<QWidget*()> open;
        bool dark;
    };
    // Each case opens a top-level window from a widget inside content or inside the light widget,
    // and states whether it should come out dark.
    const Case cases[] = {
        {"a menu of a control", [&] { return new QMenu(field); }, true},
        {"a text field's own context menu", [&] { return field->createStandardContextMenu(); }, true},
        {"a question", [&] { return new QMessageBox(QMessageBox::Question, "?", "?", {}, content); }, true},
        {"a submenu", [&] { return new QMenu(new QMenu(content)); }, true},
        {"a menu of a light window", [&] { return new QMenu(lightField); }, false},
        {"a light text field's context menu", [&] { return lightField->createStandardContextMenu(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test owns each opened window and deletes it before the next case.
        std::unique_ptr<QWidget> opened(c.open());
        ASSERT_TRUE(opened->isWindow());
        EXPECT_EQ(isDark(*opened), c.dark);
    }
    EXPECT_FALSE(isDark(window)) << "the window around the dark content keeps its own palette";
}

TEST(DarkPaletteTest, AMenuMadeBeforeItsControlWasInTheDarkWindowIsDarkWhenItOpens) {
    QWidget content;
    DarkPalette::apply(&content);
    auto* control = new QWidget;
    QMenu menu(control);
    menu.addAction(QStringLiteral("item"));
    menu.ensurePolished();
    // While the control has no parent, the polished menu is light.
    EXPECT_FALSE(isDark(menu));
    control->setParent(&content);
    // The control was moved into the dark content only now, and its menu turns dark when it pops
    // up, not when it was made.
    menu.popup(QPoint(0, 0));
    EXPECT_TRUE(isDark(menu));
    menu.hide();
}

} // namespace
} // namespace marlek
