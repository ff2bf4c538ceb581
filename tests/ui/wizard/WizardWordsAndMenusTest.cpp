// What the wizard says about bringing the panel back, with and without a tray, and the colour of
// the menu it opens.
#include "Rendering.h"
#include "WizardFixture.h"
#include "support/Languages.h"
#include "ui/kit/DarkPalette.h"
#include "ui/kit/Tray.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/BrainStep.h"
#include "ui/wizard/Bullet.h"
#include "ui/wizard/FinishStep.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/ProtectStep.h"

#include <QMenu>
#include <QToolButton>

namespace marlek {
namespace {

using test::WizardTest;

class WizardWordsAndMenusTest : public WizardTest {
protected:
    // Clears the availability override so the next test starts with an empty function again, not
    // with this test's last choice.
    void TearDown() override {
        Tray::setAvailability({});
        WizardTest::TearDown();
    }
    // The same path as the protection tests, without AI: engine choice straight to step 4, then to
    // step 5.
    void reachFinish() {
        setMachine(test::machine(false, 8));
        make();
        reachEngineChoice();
        page<BrainStep>().button()->click();
        settle();
        page<ProtectStep>().button()->click();
        settle();
        ASSERT_EQ(view->step(), 5);
    }
};

TEST_F(WizardWordsAndMenusTest, TheLastTipNamesTheTrayOnlyWhereTheDesktopShowsOne) {
    struct Case {
        bool tray;
        bool english;
        const char* expected;
    };
    const Case cases[] = {
        {true, false, "系統匣的紅點和 Ctrl+Alt+Super+S 也能隨時叫出來"},
        {false, false, "Ctrl+Alt+Super+S 或再開一次程式都能隨時叫出來"},
        {true, true, "The red dot in the system tray and Ctrl+Alt+Super+S bring it up any time"},
        {false, true, "Ctrl+Alt+Super+S or starting it again brings it up any time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::optional<test::English> english;
        if (c.english)
            english.emplace();
        // Each case captures its own tray value, and the wizard is rebuilt for it; the view and
        // model are dropped at the end of the pass so that the next reachFinish makes new ones.
        Tray::setAvailability([tray = c.tray] { return tray; });
        reachFinish();
        EXPECT_EQ(page<FinishStep>().reachTip()->textLabel()->text(), QString::fromUtf8(c.expected));
        keep(QStringLiteral("finish-%1-%2").arg(c.tray ? "tray" : "no-tray", c.english ? "en" : "zh"));
        view.reset();
        model.reset();
    }
}

TEST_F(WizardWordsAndMenusTest, TheTrayThatComesOrGoesIsFollowedAtTheNextShowing) {
    Tray::setAvailability([] { return true; });
    reachFinish();
    // Availability is read again when the view is shown again, not only when the wizard is built.
    Tray::setAvailability([] { return false; });
    view->hide();
    view->show();
    EXPECT_EQ(page<FinishStep>().reachTip()->textLabel()->text(),
              QStringLiteral("Ctrl+Alt+Super+S 或再開一次程式都能隨時叫出來"));
}

TEST_F(WizardWordsAndMenusTest, TheModelMenuOfTheDarkWizardIsDark) {
    setMachine(test::machine(true, 32));
    make();
    reachEngineChoice();
    QMenu* menu = page<BrainStep>().modelMenu()->menu();
    ASSERT_FALSE(menu->actions().isEmpty());
    // Made with the step, before the step was in the dark wizard: dark when it opens.
    menu->popup(QPoint(0, 0));
    EXPECT_EQ(menu->palette().color(QPalette::Window), DarkPalette::palette().color(QPalette::Window));
    EXPECT_EQ(menu->palette().color(QPalette::WindowText),
              DarkPalette::palette().color(QPalette::WindowText));
    menu->adjustSize();
    const QImage image = test::render(*menu);
    test::keepRendering(image, QStringLiteral("wizard-model-menu"));
    // Its background, beside the first entry's text, is drawn dark.
    const QColor background = image.pixelColor(image.width() - 12, image.height() / 2);
    EXPECT_LT(background.lightnessF(), 0.3) << background.name().toStdString();
    menu->hide();
}

} // namespace
} // namespace marlek
