// The chooser of installed applications: what it offers, how typing narrows it, how several are
// ticked at once, what it returns, and how it looks in both languages.
#include "ui/kit/AppChooser.h"

#include "Rendering.h"
#include "core/Lang.h"
#include "support/Languages.h"
#include "ui/kit/DarkPalette.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace marlek {
namespace {

// A desktop whose applications have plain coloured icons, each by its entry.
class ColourWorkspace : public NullWorkspace {
public:
    // Only the three listed entries have icons; the Mousepad and XTerm entries, like any other
    // path, get a null icon.
    QIcon iconForFile(const QString& path) override {
        static const QHash<QString, QColor> colours{
            {"/a/org.gnome.Calculator.desktop", QColor(0x3d, 0x84, 0xe6)},
            {"/a/org.gnome.gedit.desktop", QColor(0x2e, 0xc2, 0x7e)},
            {"/a/featherpad.desktop", QColor(0xe6, 0x9f, 0x3d)}};
        if (!colours.contains(path))
            return {};
        QPixmap square(48, 48);
        square.fill(colours.value(path));
        return QIcon(square);
    }
};

// Five applications in name order; the chooser's rows and chosen() keep this order.
QList<InstalledApplication> offered() {
    return {{"org.gnome.Calculator", "Calculator", "/a/org.gnome.Calculator.desktop"},
            {"featherpad", "FeatherPad", "/a/featherpad.desktop"},
            {"org.gnome.gedit", "gedit", "/a/org.gnome.gedit.desktop"},
            {"org.xfce.mousepad", "Mousepad", "/a/org.xfce.mousepad.desktop"},
            {"debian-xterm", "XTerm", "/a/debian-xterm.desktop"}};
}

class AppChooserTest : public ::testing::Test {
protected:
    // Each chooser takes its icons from this desktop; TearDown clears the shared workspace so it
    // does not reach other tests.
    void SetUp() override { Workspace::setShared(std::make_shared<ColourWorkspace>()); }
    void TearDown() override { Workspace::setShared(nullptr); }

    // Clicks the row of an identifier, as the user does.
    static void clickRow(AppChooser& chooser, const QString& bundleID) {
        QListWidget* list = chooser.list();
        for (int row = 0; row < list->count(); ++row) {
            // Rows are found by the identifier held in their user-role data, not by their shown
            // name.
            if (list->item(row)->data(Qt::UserRole).toString() == bundleID) {
                const QRect rect = list->visualItemRect(list->item(row));
                // The click lands on the centre of the row's rectangle in the viewport, where the
                // list's items receive mouse events.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
                return;
            }
        }
        // A non-fatal failure: the test goes on after reporting the missing row.
        ADD_FAILURE() << "no row for " << bundleID.toStdString();
    }
};

TEST_F(AppChooserTest, OffersEveryAppByIconAndNameAndReturnsTheTickedOnesInTheirOrder) {
    AppChooser chooser(offered());
    chooser.show();
    // The window must be exposed so the rows have real rectangles for clickRow to hit.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    ASSERT_EQ(chooser.list()->count(), 5);
    EXPECT_EQ(chooser.list()->item(0)->text(), QStringLiteral("Calculator"));
    EXPECT_FALSE(chooser.list()->item(0)->icon().isNull());
    EXPECT_FALSE(chooser.addButton()->isEnabled()) << "nothing ticked yet";

    // Several at once, by clicks on their rows; a second click unticks.
    clickRow(chooser, "org.gnome.gedit");
    clickRow(chooser, "debian-xterm");
    clickRow(chooser, "org.gnome.Calculator");
    clickRow(chooser, "debian-xterm");
    EXPECT_TRUE(chooser.addButton()->isEnabled());
    // gedit, XTerm and Calculator were ticked, then XTerm unticked; Calculator comes before gedit
    // because chosen() follows the list's order, not the order of the clicks.
    EXPECT_EQ(chooser.chosen(), (QStringList{"org.gnome.Calculator", "org.gnome.gedit"}));

    // Space ticks the current row.
    chooser.list()->setCurrentRow(1);
    chooser.list()->setFocus();
    QTest::keyClick(chooser.list(), Qt::Key_Space);
    // FeatherPad, row 1, lands between them for the same reason.
    EXPECT_EQ(chooser.chosen(), (QStringList{"org.gnome.Calculator", "featherpad", "org.gnome.gedit"}));

    QTest::mouseClick(chooser.addButton(), Qt::LeftButton);
    // The add button accepts the dialog.
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
}

TEST_F(AppChooserTest, TypingNarrowsTheListByNameOrIdentifierAndTicksSurvive) {
    AppChooser chooser(offered());
    // Ticked before any filtering, to show that a tick survives while its row is hidden.
    chooser.setChosen("org.gnome.Calculator", true);
    struct Case {
        const char* typed;
        QStringList shown;
    };
    // Matching ignores case (PAD), trims the typed spaces around xterm, and searches identifiers
    // too: gnome is in neither Calculator's nor gedit's name. An empty filter shows all five again
    // in their order.
    const Case cases[] = {
        {"pad", {"featherpad", "org.xfce.mousepad"}},
        {"PAD", {"featherpad", "org.xfce.mousepad"}},
        {"gnome", {"org.gnome.Calculator", "org.gnome.gedit"}}, // by identifier
        {"  xterm ", {"debian-xterm"}},
        {"nothing like it", {}},
        {"", {"org.gnome.Calculator", "featherpad", "org.gnome.gedit", "org.xfce.mousepad", "debian-xterm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        chooser.filterField()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(chooser.shownIDs(), c.shown);
        // The tick on Calculator holds while it is filtered out.
        EXPECT_EQ(chooser.chosen(), QStringList{"org.gnome.Calculator"});
    }
}

TEST_F(AppChooserTest, OpenedFromADarkWindowItIsDark) {
    QWidget window;
    DarkPalette::apply(&window);
    AppChooser chooser(offered(), &window);
    // Polishing applies the palette inherited from the dark parent before it is read.
    chooser.ensurePolished();
    EXPECT_EQ(chooser.palette().color(QPalette::Window), DarkPalette::palette().color(QPalette::Window));
    EXPECT_EQ(chooser.list()->palette().color(QPalette::Base), DarkPalette::palette().color(QPalette::Base));
}

TEST_F(AppChooserTest, LooksInBothLanguages) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english);
        std::optional<test::English> inEnglish;
        std::optional<test::Chinese> inChinese;
        if (english)
            inEnglish.emplace();
        else
            inChinese.emplace();
        AppChooser chooser(offered());
        chooser.setWindowTitle(L("加入已安裝的 App"));
        EXPECT_EQ(chooser.filterField()->placeholderText(),
                  english ? QStringLiteral("Search") : QStringLiteral("搜尋"));
        EXPECT_EQ(chooser.addButton()->text(), english ? QStringLiteral("Add") : QStringLiteral("加入"));
        // Two ticks make the first rendering show ticked rows; the filtered one then shows ticked
        // FeatherPad beside unticked Mousepad.
        chooser.setChosen("org.gnome.gedit", true);
        chooser.setChosen("featherpad", true);
        chooser.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
        test::keepRendering(test::render(chooser),
                            QStringLiteral("app_chooser_%1").arg(english ? "en" : "zh"));
        chooser.filterField()->setText(QStringLiteral("pad"));
        // Lets the list follow the filter before it is rendered.
        QApplication::processEvents();
        test::keepRendering(test::render(chooser),
                            QStringLiteral("app_chooser_filtered_%1").arg(english ? "en" : "zh"));
    }
}

} // namespace
} // namespace marlek
