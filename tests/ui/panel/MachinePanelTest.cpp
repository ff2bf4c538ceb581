/*
 * Drives the machine panel the way a user would, with mouse presses on the red button and the
 * scenario switches, Return and Esc, accessible actions and footer clicks, then checks the model's
 * stage and settings and the panel's layers, display text and footer. Most tests call make() to
 * build a panel and showPress() to put the model in a stage with a given plan and outcomes before
 * acting. Loops over cases pair make() with forget(), so each case starts from a panel of its own.
 * Animations are checked by setting their current time directly instead of waiting, and
 * FireGlow::still is set where whole pictures must compare equal.
 */
#include "PanelFixture.h"
#include "ai/MLXEngine.h"
#include "ai/ModelStore.h"
#include "core/ModelCatalog.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "support/FakeModelRunner.h"
#include "support/Files.h"
#include "support/FolderTrash.h"
#include "support/Languages.h"
#include "ui/panel/ArtLayer.h"
#include "ui/panel/DisplayLine.h"
#include "ui/panel/FireGlow.h"
#include "ui/panel/KeyframeAnimation.h"
#include "ui/panel/PanelButton.h"
#include "ui/panel/PanelFooter.h"
#include "ui/panel/PanelGeometry.h"
#include "ui/panel/RedButton.h"
#include "ui/panel/ScenarioSwitch.h"
#include "ui/panel/TileView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace marlek::test {
namespace {

using Stage = AppModel::Stage;

// Three apps to quit and one to keep, none of them running.
QList<Decision> plan() {
    // The displays and counts checked below ("3 will quit", "Quitting 1/3", "Press to quit 3")
    // rely on exactly three quit verdicts here, with Terminal the only keep.
    return {madeUp(501, QStringLiteral("Firefox"), Verdict::quit),
            madeUp(502, QStringLiteral("Gedit"), Verdict::quit),
            madeUp(503, QStringLiteral("Telegram"), Verdict::quit),
            madeUp(504, QStringLiteral("Terminal"), Verdict::keep, true)};
}

// A plan with no quit verdict; in the preview it turns Return into going back to idle and gives
// the "nothing to quit" display.
QList<Decision> keepAll() {
    return {madeUp(504, QStringLiteral("Terminal"), Verdict::keep, true)};
}

// Goes through the accessibility layer instead of the pointer, so it still reaches widgets that
// ignore the mouse in the current stage.
void pressAccessibly(QWidget* widget) {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
    // A failed ASSERT here returns only from this helper, so the calling test carries on and fails
    // at its next check.
    ASSERT_NE(element, nullptr);
    ASSERT_NE(element->actionInterface(), nullptr);
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Adds to PanelTest a way to give the panel the keyboard and helpers for pressing and releasing
// the red button at chosen points.
class MachinePanelTest : public PanelTest {
protected:
    // The panel in a window of its own that has the keyboard, as the user has it.
    void activate() {
        panel->show();
        // Key clicks go to the active window, so every Return and Esc test calls activate() before
        // sending keys.
        QApplication::setActiveWindow(panel.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }

    // The red button's centre and a point `distance` to its right, in its own coordinates.
    static QPoint centre() { return RedButton::centre().toPoint(); }
    // Offsets along x only, so the release's distance from the centre is exactly `distance`; 105
    // falls inside the 110 radius checked below and 115 outside it.
    static QPoint rightOfCentre(int distance) { return centre() + QPoint(distance, 0); }

    // Defaults to the centre, the usual start of a press; release() has no default because where
    // it lands decides the outcome.
    void press(QPoint at = centre()) { QTest::mousePress(panel->bigButton(), Qt::LeftButton, {}, at); }
    void release(QPoint at) { QTest::mouseRelease(panel->bigButton(), Qt::LeftButton, {}, at); }
};

// --- the red button -------------------------------------------------------------------------

TEST_F(MachinePanelTest, AReleaseWithin110OfTheCentrePressesOneFartherOnlyLetsTheButtonUp) {
    struct Case {
        int distance;
        Stage after;
    };
    // 105 and 115 straddle the 110 radius by 5 on each side: the first starts the quit, the second
    // leaves the preview as it was.
    for (const Case& c : {Case{105, Stage::quitting}, Case{115, Stage::preview}}) {
        SCOPED_TRACE(c.distance);
        make();
        showPress(Stage::preview, plan());
        // The glow is only lit while the model is firing, so both are checked before the press to
        // make the "goes out" check below meaningful.
        ASSERT_TRUE(model->firing());
        ASSERT_TRUE(panel->fireGlow()->isOn());

        press();
        // Held: the pressed cap shows at once and the glow goes out.
        EXPECT_TRUE(panel->isPressed());
        EXPECT_FALSE(panel->downLayer()->isHidden());
        EXPECT_EQ(panel->downLayer()->opacity(), 1.0);
        EXPECT_FALSE(panel->fireGlow()->isOn());
        EXPECT_EQ(panel->fireGlow()->fadeTo(), 0.0);

        // The pointer is moved to the release point first, as a real drag would do, before the
        // button is let go there.
        QTest::mouseMove(panel->bigButton(), rightOfCentre(c.distance));
        release(rightOfCentre(c.distance));
        EXPECT_FALSE(panel->isPressed());
        EXPECT_EQ(model->stage(), c.after);
        // The glow comes back with the button unless the run has put it out for good.
        EXPECT_EQ(panel->fireGlow()->isOn(), model->firing());
        // Drops this case's panel and model so the next distance starts from a fresh preview.
        forget();
    }
}

TEST_F(MachinePanelTest, TheButtonLetsGoIn012SecondsWithEaseOut) {
    make();
    showPress(Stage::preview, plan());
    press();
    release(rightOfCentre(150));
    // From here `release` names the animation, hiding the fixture's release() helper for the rest
    // of this test.
    QVariantAnimation& release = panel->releaseAnimation();
    ASSERT_EQ(release.duration(), 120);
    release.setCurrentTime(60);
    // Ease-out: more than half-way up at half the time.
    EXPECT_GT(panel->downLayer()->opacity(), 0.0);
    // The down layer fades from 1 to 0, so an opacity under 0.5 at 60 of 120 ms is the "more than
    // half-way up" that ease-out gives; above 0 shows it has not finished early.
    EXPECT_LT(panel->downLayer()->opacity(), 0.5);
    release.setCurrentTime(120);
    // At the end the layer is hidden, not merely left at zero opacity.
    EXPECT_TRUE(panel->downLayer()->isHidden());
}

TEST_F(MachinePanelTest, APressThatBeginsWhileThinkingOrQuittingShowsNothingAndDoesNothing) {
    for (Stage stage : {Stage::thinking, Stage::quitting}) {
        SCOPED_TRACE(int(stage));
        make();
        showPress(stage, plan());
        // The press is refused outright: no pressed state and no pressed cap.
        press();
        EXPECT_FALSE(panel->isPressed());
        EXPECT_TRUE(panel->downLayer()->isHidden());
        // Released at the centre, well inside the 110 radius, and still nothing happens, because
        // the press never began.
        release(centre());
        EXPECT_EQ(model->stage(), stage);
        forget();
    }
}

TEST_F(MachinePanelTest, TheButtonsAccessibleActionPressesAndNamesIt) {
    make();
    // The done stage with one app quit, where the button's action is to finish the run.
    showPress(Stage::done, plan(), {{plan()[0].app, QuitOutcome::quit}});
    EXPECT_EQ(panel->bigButton()->accessibleName(), QStringLiteral("一鍵安全關閉 App"));
    pressAccessibly(panel->bigButton());
    EXPECT_EQ(model->stage(), Stage::idle); // the run was finished
}

// Return acts as the red button in every stage, Esc only goes back from the preview.
TEST_F(MachinePanelTest, ReturnAndEscByStage) {
    struct Case {
        const char* name;
        Stage stage;
        QList<Decision> plan;
        Qt::Key key;
        Stage after;
    };
    // Each case carries a name for SCOPED_TRACE so a failure shows its row; the keepAll() row
    // checks that Return in a preview with nothing to quit goes back instead of quitting.
    const QList<Case> cases{
        {"Return in preview quits", Stage::preview, plan(), Qt::Key_Return, Stage::quitting},
        {"Return in preview with nothing to quit goes back", Stage::preview, keepAll(), Qt::Key_Return,
         Stage::idle},
        {"Return in done finishes", Stage::done, plan(), Qt::Key_Return, Stage::idle},
        {"Return while thinking does nothing", Stage::thinking, plan(), Qt::Key_Return, Stage::thinking},
        {"Return while quitting does nothing", Stage::quitting, plan(), Qt::Key_Return, Stage::quitting},
        {"Enter on the keypad is Return", Stage::preview, plan(), Qt::Key_Enter, Stage::quitting},
        {"Esc in preview goes back", Stage::preview, plan(), Qt::Key_Escape, Stage::idle},
        {"Esc in done does nothing", Stage::done, plan(), Qt::Key_Escape, Stage::done},
        {"Esc while quitting does nothing", Stage::quitting, plan(), Qt::Key_Escape, Stage::quitting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        showPress(c.stage, c.plan);
        activate();
        // Keypad Enter carries KeypadModifier, as a real keypad press does; every other key is
        // sent with no modifier.
        QTest::keyClick(panel.get(), c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(model->stage(), c.after);
        forget();
    }
}

TEST_F(MachinePanelTest, ReturnInIdlePressesAndReturnWithAModifierDoesNot) {
    addApp(QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"));
    make();
    activate();
    // Return with Control held must not count as the button.
    QTest::keyClick(panel.get(), Qt::Key_Return, Qt::ControlModifier);
    // Settled after each key so that a press which did start would have moved the stage before it
    // is read.
    clock->settle();
    EXPECT_EQ(model->stage(), Stage::idle);
    QTest::keyClick(panel.get(), Qt::Key_Return);
    clock->settle();
    EXPECT_EQ(model->stage(), Stage::preview);
    // One app was added, so the plan made from it has one app to quit.
    EXPECT_EQ(model->quitList().size(), 1);
}

// --- the display line -------------------------------------------------------------------------

TEST_F(MachinePanelTest, TheDisplayReadsTheStageInBothLanguages) {
    // Copies of the first three decisions, captured by value in the [=] lambdas below.
    const Decision firefox = plan()[0], gedit = plan()[1], telegram = plan()[2];
    struct Case {
        const char* name;
        std::function<void(PanelTest&)> setUp;
        QString chinese;
        QString english;
    };
    // Each case sets up one stage and gives the display text expected in Chinese and in English.
    const QList<Case> cases{
        {"idle counts the live plan's quit lamps", [](PanelTest& t) { t.showLivePlan(plan()); },
         QStringLiteral("保護清單以外通通安全關閉\u3000亮燈 3 個會關"),
         QStringLiteral("Quit all but protected apps · 3 will quit")},
        {"thinking", [](PanelTest& t) { t.showPress(Stage::thinking, plan()); }, QStringLiteral("AI 挑選中…"),
         QStringLiteral("AI is choosing…")},
        {"preview with nothing to quit", [](PanelTest& t) { t.showPress(Stage::preview, keepAll()); },
         QStringLiteral("沒有要關的 App・按紅鈕回去"),
         QStringLiteral("Nothing to quit · press the button to go back")},
        {"preview waiting for the button", [](PanelTest& t) { t.showPress(Stage::preview, plan()); },
         QStringLiteral("按紅鈕關閉 3 個・點燈改保留・ESC 取消"),
         QStringLiteral("Press to quit 3 · tap a lamp to keep · Esc cancels")},
        {"preview counting down: the seconds first",
         [](PanelTest& t) {
             // The countdown is set before the press so the preview opens counting down and shows
             // the seconds first.
             t.model->setCountdown(3);
             t.showPress(Stage::preview, plan());
         },
         QStringLiteral("3 秒後關閉 3 個・點燈改保留・ESC 取消"),
         QStringLiteral("3 s, then quitting 3 · tap a lamp to keep · Esc cancels")},
        {"quitting counts the lamps gone dark",
         [=](PanelTest& t) {
             // Two quit outcomes but the display reads 1/3: Firefox's pid is passed in the last
             // list, and only Gedit counts as gone dark.
             t.showPress(Stage::quitting, plan(),
                         {{firefox.app, QuitOutcome::quit}, {gedit.app, QuitOutcome::quit}},
                         {firefox.app.pid});
         },
         QStringLiteral("關閉中 1/3"), QStringLiteral("Quitting 1/3")},
        {"done with one waiting: apps already gone count in neither number",
         [=](PanelTest& t) {
             // Gedit was already gone, so it counts neither as quit nor as waiting: one quit, one
             // waiting for Telegram.
             t.showPress(Stage::done, plan(),
                         {{firefox.app, QuitOutcome::quit},
                          {gedit.app, QuitOutcome::alreadyGone},
                          {telegram.app, QuitOutcome::waiting}});
         },
         QStringLiteral("已關閉 1 個・1 個等你存檔（點閃燈處理）"),
         QStringLiteral("Quit 1 · 1 waiting for you to save (tap the flashing lamp)")},
        {"done with a refusal instead: the finishing row",
         [=](PanelTest& t) {
             // With a refusal instead of a waiting app the display offers the button to finish.
             t.showPress(Stage::done, plan(),
                         {{firefox.app, QuitOutcome::quit},
                          {gedit.app, QuitOutcome::alreadyGone},
                          {telegram.app, QuitOutcome::refused}});
         },
         QStringLiteral("已關閉 1 個・按紅鈕完成"), QStringLiteral("Quit 1 · press the button to finish")},
    };
    // The English object lives only for one pass of the outer loop and is built only in the
    // English pass, where the expected texts switch to the English column.
    for (const bool inEnglish : {false, true}) {
        std::optional<English> english;
        if (inEnglish)
            english.emplace();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inEnglish ? " (English)" : " (Chinese)"));
            make();
            c.setUp(*this);
            EXPECT_EQ(panel->display()->text(), inEnglish ? c.english : c.chinese);
            // The scenario stays at its default, so the editable note never replaces the display
            // in any of these stages.
            EXPECT_TRUE(panel->noteField()->isHidden());
            forget();
        }
    }
}

TEST_F(MachinePanelTest, ALongTextIsCutOffOnOneLine) {
    make();
    DisplayLine* display = panel->display();
    // Far wider than the display, so it must be cut.
    display->setText(
        QStringLiteral("AI 這次沒派上用場：模型回覆的內容無法解讀，這次改用內建規則來決定要關哪些 App"));
    const QString shown = display->shownText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    // The shown text, ellipsis included, fits the display's width less 20.
    EXPECT_LE(QFontMetricsF(DisplayLine::font()).horizontalAdvance(shown),
              PanelGeometry::kDisplay.width() - 20);
}

TEST_F(MachinePanelTest, InTheCustomScenarioTheDisplayIsAnEditableNoteOnlyWhileIdle) {
    make();
    model->setDemoFrozen(true);
    // The custom scenario is what turns the display into the note field while idle.
    model->updateSettings([](StopSettings& s) { s.scenario = Scenario::custom; });
    QLineEdit* note = panel->noteField();
    EXPECT_FALSE(note->isHidden());
    // While the note shows, the display itself holds no text.
    EXPECT_EQ(panel->display()->text(), QString());
    EXPECT_EQ(note->placeholderText(), QStringLiteral("打一句話：例如 保留 Pro Tools 和音訊工具，其他都關"));
    // The placeholder at 38% of the display's amber.
    EXPECT_NEAR(note->palette().color(QPalette::PlaceholderText).alphaF(), 0.38, 0.01);

    // Each edit is one settings write.
    QTest::keyClicks(note, QStringLiteral("keep Ardour"));
    EXPECT_EQ(model->settings().options.userNote, QStringLiteral("keep Ardour"));

    // Leaving idle hides the note and brings back the normal preview display.
    showPress(Stage::preview, plan());
    EXPECT_TRUE(note->isHidden());
    EXPECT_EQ(panel->display()->text(), QStringLiteral("按紅鈕關閉 3 個・點燈改保留・ESC 取消"));
    model->finish();
    // Back in idle the note returns with the text typed earlier.
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), QStringLiteral("keep Ardour"));

    // A note written elsewhere (the settings window) shows up in the field.
    model->updateSettings([](StopSettings& s) { s.options.userNote = QStringLiteral("quit the browsers"); });
    EXPECT_EQ(note->text(), QStringLiteral("quit the browsers"));
}

TEST_F(MachinePanelTest, WhileThinkingTheLightAndTheTextPulseTogether) {
    make();
    showPress(Stage::thinking, plan());
    ArtLayer* light = panel->thinkingLayer();
    KeyframeAnimation& pulse = panel->pulseAnimation();
    EXPECT_FALSE(light->isHidden());
    EXPECT_EQ(pulse.state(), QAbstractAnimation::Running);
    // -1 is the animation's endless loop count.
    EXPECT_EQ(pulse.loopCount(), -1);

    struct Sample {
        int ms;
        double light;
        double text;
    };
    // 0.7 s up, 0.7 s down, ease-in-out both ways, forever.
    for (const Sample& s :
         {Sample{0, 0.25, 0.55}, Sample{700, 1.0, 1.0}, Sample{1400, 0.25, 0.55}, Sample{2100, 1.0, 1.0}}) {
        pulse.setCurrentTime(s.ms);
        EXPECT_NEAR(light->opacity(), s.light, 1e-6) << s.ms;
        EXPECT_NEAR(panel->display()->textOpacity(), s.text, 1e-6) << s.ms;
    }
    // Ease-in-out: slow at the ends, so a tenth of the way in time is less than a tenth of the way.
    pulse.setCurrentTime(70);
    EXPECT_GT(light->opacity(), 0.25);
    // 70 ms is a tenth of the 700 ms rise; a linear rise would reach 0.25 + 0.75 × 0.1 = 0.325,
    // and ease-in-out must stay below it.
    EXPECT_LT(light->opacity(), 0.25 + 0.075);
    pulse.setCurrentTime(1050);
    // 1050 ms is the middle of the 700–1400 ms fall, so the light sits midway: 0.25 + 0.75 / 2 =
    // 0.625.
    EXPECT_NEAR(light->opacity(), 0.625, 1e-6); // half-way down, by symmetry

    // Leaving thinking hides the light, stops the pulse and puts the text back at full opacity.
    model->setStage(Stage::preview);
    EXPECT_TRUE(light->isHidden());
    EXPECT_EQ(pulse.state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(panel->display()->textOpacity(), 1.0);
}

// --- the scenario switches ---------------------------------------------------------------------

TEST_F(MachinePanelTest, AHeldSwitchDarkensAndChoosesItsScenarioWhereverItIsReleased) {
    make();
    model->setDemoFrozen(true);
    ScenarioSwitch* focus = panel->korry(1);
    // 113 + 62 / 2 = 144 and 561 + 54 / 2 = 588, so the press at (31, 27) below is the switch's
    // own centre.
    EXPECT_EQ(focus->geometry(), QRect(113, 561, 62, 54)); // centred on (144, 588)
    QTest::mousePress(focus, Qt::LeftButton, {}, QPoint(31, 27));
    EXPECT_EQ(panel->korryDown(), 1);
    EXPECT_TRUE(focus->isHighlighted());
    // While held, the scenario is still the default; only the release chooses.
    EXPECT_EQ(model->settings().scenario, Scenario::everything);
    // Released far outside the switch, and it still chooses focus.
    QTest::mouseRelease(focus, Qt::LeftButton, {}, QPoint(200, -80));
    EXPECT_EQ(panel->korryDown(), std::nullopt);
    EXPECT_FALSE(focus->isHighlighted());
    EXPECT_EQ(model->settings().scenario, Scenario::focus);
    EXPECT_TRUE(focus->isSelected());
    EXPECT_FALSE(panel->korry(0)->isSelected());
}

TEST_F(MachinePanelTest, OutsideIdleTheSwitchesIgnoreThePointerButTheirAccessibleActionWorks) {
    // Every stage but idle, where pointer presses on the switches are honoured.
    for (Stage stage : {Stage::thinking, Stage::preview, Stage::quitting, Stage::done}) {
        SCOPED_TRACE(int(stage));
        make();
        showPress(stage, plan());
        ScenarioSwitch* memory = panel->korry(3);
        QTest::mousePress(memory, Qt::LeftButton, {}, QPoint(31, 27));
        EXPECT_FALSE(memory->isHighlighted());
        EXPECT_EQ(panel->korryDown(), std::nullopt);
        QTest::mouseRelease(memory, Qt::LeftButton, {}, QPoint(31, 27));
        // Everything is the scenario make() starts with, so an unchanged value means the release
        // did nothing.
        EXPECT_EQ(model->settings().scenario, Scenario::everything);

        // The accessible action still chooses the scenario in these stages.
        pressAccessibly(memory);
        EXPECT_EQ(model->settings().scenario, Scenario::memory);
        forget();
    }
}

TEST_F(MachinePanelTest, TheSwitchesTellTheirScenarioWithAFullwidthColonInBothLanguages) {
    for (const bool inEnglish : {false, true}) {
        std::optional<English> english;
        if (inEnglish)
            english.emplace();
        make();
        ScenarioSwitch* session = panel->korry(2);
        // The fullwidth colon separates title and description in the English tooltip as well as
        // the Chinese one.
        EXPECT_EQ(session->toolTip(),
                  inEnglish ? QStringLiteral("Before a session：Keep only your DAW and audio tools")
                            : QStringLiteral("錄音／混音前：只留 DAW 與音訊工具，其他都關"));
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(session);
        EXPECT_EQ(element->text(QAccessible::Name), title(Scenario::session));
        EXPECT_EQ(element->role(), QAccessible::Button);
        EXPECT_FALSE(element->state().selected);
        // The switch for the scenario in force reports itself selected; the others do not.
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(panel->korry(0))->state().selected);
        forget();
    }
}

// --- the footer, the gear and the window's controls --------------------------------------------

TEST_F(MachinePanelTest, TheReopenLinkShowsOnlyInIdleAndDone) {
    make();
    // Two apps in the last quit give the "2 個" in the link's text.
    model->setLastQuit({plan()[0].app, plan()[1].app});
    // One panel walks through every stage in turn; only idle and done offer the link.
    for (Stage stage : {Stage::idle, Stage::thinking, Stage::preview, Stage::quitting, Stage::done}) {
        showPress(stage, plan());
        const bool offered = stage == Stage::idle || stage == Stage::done;
        EXPECT_EQ(!panel->footer()->reopenLink()->isHidden(), offered) << int(stage);
    }
    EXPECT_EQ(panel->footer()->reopenLink()->text(), QStringLiteral("恢復剛剛關掉的 2 個"));
    // Reopening leaves the model idle, empties the last-quit list and hides the link again.
    panel->footer()->reopenLink()->click();
    EXPECT_EQ(model->stage(), Stage::idle);
    EXPECT_TRUE(model->lastQuit().isEmpty());
    EXPECT_TRUE(panel->footer()->reopenLink()->isHidden());
}

TEST_F(MachinePanelTest, TheEngineRowSaysEndOfDayNeedsNoAIWhateverTheEngineButItsSymbolFollowsTheEngine) {
    make();
    model->setDemoFrozen(true);
    PanelFooter* footer = panel->footer();
    // The end-of-day scenario needs no AI, so its text stays the same whatever the engine.
    EXPECT_EQ(footer->engineText(), QStringLiteral("收工模式不需要 AI"));
    EXPECT_EQ(footer->engineSymbol(), QStringLiteral("list.bullet.rectangle"));
    model->updateSettings([](StopSettings& s) { s.engine = EngineChoice::local; });
    EXPECT_EQ(footer->engineText(), QStringLiteral("收工模式不需要 AI"));
    EXPECT_EQ(footer->engineSymbol(), QStringLiteral("sparkles"));
    // A scenario that uses AI names the model, and none is chosen yet.
    model->updateSettings([](StopSettings& s) { s.scenario = Scenario::focus; });
    EXPECT_EQ(footer->engineText(), QStringLiteral("大腦：未選模型"));
}

TEST_F(MachinePanelTest, TheEngineRowFollowsTheModelStoreWithoutASettingsWrite) {
    const LocalModel local = ModelCatalog::all().first();
    // Removing the models folder makes sure the chosen model starts out not downloaded.
    ASSERT_TRUE(test::removeTree(Paths::modelsFolder()));
    make();
    model->setDemoFrozen(true);
    model->updateSettings([&](StopSettings& s) {
        s.scenario = Scenario::focus;
        s.engine = EngineChoice::local;
        s.localModelID = local.id;
    });
    PanelFooter* footer = panel->footer();
    const QString notDownloaded = QStringLiteral("大腦：%1（未下載）").arg(local.displayName);
    EXPECT_EQ(footer->engineText(), notDownloaded);

    // The wizard's download goes on after the wizard and ends while the panel is shown.
    ASSERT_TRUE(test::installModel(local));
    // The footer updates on the model store's announcement alone, with no settings write.
    ModelStore::changes().announce();
    EXPECT_EQ(footer->engineText(), QStringLiteral("大腦：") + local.displayName);

    // Deleted in the settings window.
    Trash::setCurrent(std::make_shared<test::FolderTrash>());
    ModelStore::remove(local);
    Trash::setCurrent(nullptr);
    EXPECT_EQ(footer->engineText(), notDownloaded);
}

TEST_F(MachinePanelTest, TheNoticeRowComesAndGoesWithTheControllersNotice) {
    make();
    // Height and vertical centre with one row, compared once the notice row comes and goes.
    const int oneRow = panel->footer()->height();
    const int centre = panel->footer()->geometry().center().y();
    model->setNotice(QStringLiteral("AI 模型沒準備好，這次用內建規則。"));
    EXPECT_EQ(panel->footer()->shownNotice(), QStringLiteral("AI 模型沒準備好，這次用內建規則。"));
    EXPECT_GT(panel->footer()->height(), oneRow);
    // The column stays centred on the footer strip.
    EXPECT_NEAR(panel->footer()->geometry().center().y(), centre, 1);
    model->setNotice(std::nullopt);
    EXPECT_EQ(panel->footer()->shownNotice(), std::nullopt);
    EXPECT_EQ(panel->footer()->height(), oneRow);
}

TEST_F(MachinePanelTest, TheGearOpensTheSettingsAndTheCapsCloseAndMinimiseTheWindow) {
    make();
    int opened = 0;
    // Counts calls so the test can tell a real open from a press that slid off.
    panel->setOpenSettings([&opened] { ++opened; });
    // The gear's centre at (414, 22) is checked as a point, so a one-pixel shift of its geometry
    // fails here.
    EXPECT_EQ(QRectF(panel->gear()->geometry()).center(), QPointF(414, 22)); // on its socket
    EXPECT_EQ(panel->gear()->toolTip(), QStringLiteral("設定"));
    QTest::mouseClick(panel->gear(), Qt::LeftButton, {}, panel->gear()->rect().center());
    EXPECT_EQ(opened, 1);
    // A press that slides off the gear before it is released does not open it.
    QTest::mousePress(panel->gear(), Qt::LeftButton, {}, panel->gear()->rect().center());
    // (60, 60) lies outside the gear, so the release does not count as a click.
    QTest::mouseRelease(panel->gear(), Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(opened, 1);

    // Minimising needs the panel shown in a window of its own, which activate() gives it.
    activate();
    QTest::mouseClick(panel->minimiseControl(), Qt::LeftButton, {},
                      panel->minimiseControl()->rect().center());
    EXPECT_TRUE(panel->windowState() & Qt::WindowMinimized);
    // Restored before the close test so the close control is on screen.
    panel->showNormal();
    EXPECT_EQ(panel->closeControl()->accessibleName(), QStringLiteral("關閉視窗"));
    QTest::mouseClick(panel->closeControl(), Qt::LeftButton, {}, panel->closeControl()->rect().center());
    EXPECT_FALSE(panel->isVisible());
}

// --- showing ------------------------------------------------------------------------------------

TEST_F(MachinePanelTest, ShowingThePanelStartsTheLivePlan) {
    addApp(QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"));
    make();
    // Before the first showing no plan has been made, so there are no lamps.
    EXPECT_TRUE(panel->lamps().isEmpty());
    panel->show();
    ASSERT_EQ(panel->lamps().size(), 1);
    EXPECT_EQ(panel->lamps().first()->tile().decision.app.name, QStringLiteral("Firefox"));
    // From then on the controller's five-second refresh keeps the lamps current.
    addApp(QStringLiteral("org.gnome.gedit"), QStringLiteral("Gedit"));
    // Waiting one refresh interval lets the controller's live refresh pick up the new app.
    spin(int(AppModel::liveInterval.count()));
    EXPECT_EQ(panel->lamps().size(), 2);
}

TEST_F(MachinePanelTest, AChangeOfScenarioAfterTheFirstShowingWarmsUpTheLocalModel) {
    FakeModelRunner runner;
    const LocalModel local = ModelCatalog::all()[0];
    ASSERT_TRUE(installModel(local));
    // The apple engine factory returns an empty pointer, so only the local model, run by the fake
    // runner, can be loaded.
    make(AppModel::EngineFactory{
        .apple = [] { return std::shared_ptr<AIEngine>(); },
        .local =
            [&runner](const LocalModel& chosen) {
                return std::make_shared<MLXEngine>(chosen, runner.loader());
            },
    });
    model->updateSettings([&local](StopSettings& s) {
        s.engine = EngineChoice::local;
        s.localModelID = local.id;
        s.scenario = Scenario::focus;
    });
    // Before the panel is shown, and at its first showing, the panel warms nothing up (the
    // window does that when it shows its content).
    panel->show();
    spin(100);
    EXPECT_EQ(runner.loadsStarted(), 0);
    // Nor while the panel is hidden again (its window closed), whatever changes the scenario.
    panel->hide();
    model->updateSettings([](StopSettings& s) { s.scenario = Scenario::memory; });
    spin(100);
    EXPECT_EQ(runner.loadsStarted(), 0);

    panel->show();
    // A click while shown in idle changes the scenario, which is what starts the warm-up here.
    QTest::mouseClick(panel->korry(2), Qt::LeftButton, {}, QPoint(31, 27));
    ASSERT_EQ(model->settings().scenario, Scenario::session);
    // Waits for the load to finish rather than just start, so the engine can be checked as loaded.
    EXPECT_TRUE(waitFor([&runner] { return runner.loadsFinished() == 1; }));
    EXPECT_TRUE(model->mlx() && model->mlx()->isLoaded());
}

// Hidden, the panel lets go of the artwork it decoded; shown again it draws the same picture, the
// button's glow and pressed cap included.
TEST_F(MachinePanelTest, AHiddenPanelLetsGoOfItsArtworkAndShowsTheSamePictureAgain) {
    make();
    // The still glow draws the same picture on every showing, so the pictures compare pixel for
    // pixel.
    FireGlow::still = true;
    panel->show();
    showPress(Stage::preview, plan());
    ASSERT_TRUE(panel->fireGlow()->isOn());
    const QImage before = picture();
    // The cache key identifies the decoded fire image; a different key after hiding shows the old
    // one was let go.
    const qint64 fire = PanelArt::piece(PanelArt::fireName()).image.cacheKey();

    panel->hide();
    EXPECT_NE(PanelArt::piece(PanelArt::fireName()).image.cacheKey(), fire);
    // Forgetting the art makes the next showing decode it again from scratch.
    PanelArt::forget();
    panel->show();
    EXPECT_TRUE(picture() == before);

    // A scenario chosen while hidden shows at the next showing.
    panel->hide();
    model->updateSettings([](StopSettings& s) { s.scenario = Scenario::memory; });
    PanelArt::forget();
    panel->show();
    const QImage other = picture();
    // The chosen scenario changes the picture, proving the comparison can fail.
    EXPECT_FALSE(other == before);
    model->updateSettings([](StopSettings& s) { s.scenario = Scenario::everything; });
    // The footer's line lays itself out again once the event loop has run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(picture() == before);
}

} // namespace
} // namespace marlek::test
