// The behaviour tab: every switch and stepper writes its one setting as the user moves it, shows
// stored values as they are (also outside the steppers' ranges) without writing them back, and the
// language picker's restart note follows the stored choice.
#include "ui/settings/BehaviorSettings.h"

#include "SettingsFixture.h"
#include "core/Lang.h"
#include "platform/AudioActivitySource.h"
#include "platform/Defaults.h"
#include "support/Languages.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/settings/LanguagePicker.h"
#include "ui/settings/Stepper.h"

#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>

namespace marlek {
namespace {

using test::SettingsTest;

// Fixture for the behaviour tab. The inherited settings model, the `writes` list and the fixture
// helpers (make, show, click, change) carry the state that the tests below inspect.
class BehaviorSettingsTest : public SettingsTest {
protected:
    // Builds the settings model from `settings` first, because the tab takes a reference to
    // `*model`. The default argument opens the tab on default-constructed StopSettings.
    BehaviorSettings& open(const StopSettings& settings = {}) {
        make(settings);
        tab = std::make_unique<BehaviorSettings>(*model);
        tab->resize(520, 400);
        show(*tab);
        return *tab;
    }
    // Kept as a member so the tab lives for the whole test. It must be reset before the model it
    // refers to.
    std::unique_ptr<BehaviorSettings> tab;
};

TEST_F(BehaviorSettingsTest, EachKeepSwitchWritesItsOwnOptionAtOnce) {
    struct Case {
        const char* name;
        // A pointer to the getter of each switch, so that one loop checks all four switches the
        // same way.
        ToggleSwitch* (BehaviorSettings::*control)() const;
        // A pointer to the PlanOptions field that the matching switch must flip.
        bool PlanOptions::*field;
    };
    const Case cases[] = {
        {"playing", &BehaviorSettings::keepPlayingSwitch, &PlanOptions::keepPlaying},
        {"busy", &BehaviorSettings::keepBusySwitch, &PlanOptions::keepBusy},
        {"frontmost", &BehaviorSettings::keepFrontmostSwitch, &PlanOptions::keepFrontmost},
        {"network", &BehaviorSettings::keepNetworkSwitch, &PlanOptions::keepNetwork},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with empty writes and a fresh tab. The tab is reset before the model so
        // it never outlives the model it references.
        writes.clear();
        tab.reset();
        model.reset();
        open();
        // A snapshot of the stored defaults, so the test need not hard-code whether each option
        // starts on or off.
        const StopSettings before = model->settings();
        ToggleSwitch* toggle = (tab.get()->*c.control)();
        EXPECT_EQ(toggle->isChecked(), before.options.*c.field);

        click(toggle);

        StopSettings expected = before;
        // Only the one field flips. If keepBusy starts true, `expected` differs from `before` only
        // in keepBusy being false. Comparing whole settings proves nothing else changed.
        expected.options.*c.field = !(before.options.*c.field);
        ASSERT_EQ(writes.size(), 1);
        EXPECT_EQ(writes[0], expected);
        // Reading back through load shows the write reached the store, not just the model.
        EXPECT_EQ(StopSettings::load(), expected);
        EXPECT_EQ(toggle->isChecked(), expected.options.*c.field);
    }
}

TEST_F(BehaviorSettingsTest, ThePlayerSwitchedOffIsQuitByTheLivePlanAtOnce) {
    // App pid 300 is reported as playing audio output. With keepPlaying on, the live plan keeps
    // it.
    addApp("org.example.Player", "Player", {.pid = 300});
    AudioProcessActivity playing;
    playing.byPID.insert(300, {.output = true});
    AudioActivitySource::setCurrent(std::make_shared<FixedAudioActivitySource>(playing));
    open();
    // Builds the live plan once, so the verdict can be checked before and after the switch.
    model->refreshLive();
    ASSERT_EQ(model->livePlan().size(), 1);
    ASSERT_EQ(model->livePlan()[0].verdict, Verdict::keep);

    // No second refreshLive follows. The verdict must change because the setting changed.
    click(tab->keepPlayingSwitch());

    EXPECT_FALSE(model->settings().options.keepPlaying);
    ASSERT_EQ(model->livePlan().size(), 1);
    EXPECT_EQ(model->livePlan()[0].verdict, Verdict::quit);
}

TEST_F(BehaviorSettingsTest, TheRecordingSwitchIsFixedOnAndTouchesNoSetting) {
    StopSettings settings;
    settings.options.keepRecording = false; // whatever is stored, recording apps are kept
    BehaviorSettings& behavior = open(settings);
    ToggleSwitch* recording = behavior.recordingSwitch();
    // Shown on and disabled, whatever is stored.
    EXPECT_TRUE(recording->isChecked());
    EXPECT_FALSE(recording->isEnabled());
    EXPECT_EQ(recording->toolTip(), QStringLiteral("錄音中的 App 一律保留，不能關掉這個選項"));

    // Both the fixture's click and the widget's own click are tried, and neither may flip or write
    // anything.
    click(recording);
    recording->click(); // not even a programmatic click gets through a disabled button

    EXPECT_TRUE(recording->isChecked());
    EXPECT_TRUE(writes.isEmpty());
    // The stored false stays as it is: the switch shows on without writing true back.
    EXPECT_FALSE(model->settings().options.keepRecording);
}

TEST_F(BehaviorSettingsTest, TheRecordingSwitchShowsItsHelpOnHoverThoughDisabled) {
    BehaviorSettings& behavior = open();
    ToggleSwitch* recording = behavior.recordingSwitch();
    const QPoint inside = recording->rect().center();
    // The event carries the widget-local centre and its global position, as a hover at that point
    // would.
    QHelpEvent hover(QEvent::ToolTip, inside, recording->mapToGlobal(inside));
    QApplication::sendEvent(recording, &hover);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("錄音中的 App 一律保留，不能關掉這個選項"));
    // Hidden so the tooltip cannot carry into later tests.
    QToolTip::hideText();
}

TEST_F(BehaviorSettingsTest, CountdownLabelsInBothLanguages) {
    struct Case {
        int seconds;
        const char* chinese;
        const char* english;
    };
    const Case cases[] = {
        {0, "預覽後要按確認才關", "Wait for me to confirm"},
        {1, "預覽 1 秒後自動關", "Quit automatically after 1 s"},
        {10, "預覽 10 秒後自動關", "Quit automatically after 10 s"},
        // Below 1 the preview waits for the button, whatever the number says.
        {-2, "預覽後要按確認才關", "Wait for me to confirm"},
    };
    // countdownText is static, and its language comes only from the scoped test::Chinese or
    // test::English object alive at the call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        {
            test::Chinese chinese;
            EXPECT_EQ(BehaviorSettings::countdownText(c.seconds), QString::fromUtf8(c.chinese));
        }
        test::English english;
        EXPECT_EQ(BehaviorSettings::countdownText(c.seconds), QString::fromUtf8(c.english));
    }
    // The fraction is dropped, not rounded: 10.5 shows as 10, and 59.9 below shows as 59.
    EXPECT_EQ(BehaviorSettings::quitTimeoutText(10.5), QStringLiteral("等每個 App 自己關閉最多 10 秒"));
    test::English english;
    EXPECT_EQ(BehaviorSettings::quitTimeoutText(59.9), QStringLiteral("Give each app up to 59 s to quit"));
}

TEST_F(BehaviorSettingsTest, TheCountdownStepsFromZeroToTenAndStopsThere) {
    StopSettings settings;
    // Starting at the lower end, so the down button is closed.
    settings.autoGoSeconds = 0;
    BehaviorSettings& behavior = open(settings);
    Stepper* stepper = behavior.countdownStepper();
    EXPECT_EQ(stepper->text(), QStringLiteral("預覽後要按確認才關"));
    EXPECT_FALSE(stepper->downButton()->isEnabled());

    // A step below the bottom changes nothing and writes nothing.
    stepper->stepDown();
    EXPECT_TRUE(writes.isEmpty());

    click(stepper->upButton());
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes.last().autoGoSeconds, 1);
    EXPECT_EQ(stepper->text(), QStringLiteral("預覽 1 秒後自動關"));

    // From 1, nine steps reach 10 and the other three write nothing. That is 1 + 9 = 10 writes in
    // all.
    for (int i = 0; i < 12; ++i)
        stepper->stepUp();
    EXPECT_EQ(model->settings().autoGoSeconds, 10);
    EXPECT_EQ(writes.size(), 10); // one write a step, none beyond the end
    EXPECT_FALSE(stepper->upButton()->isEnabled());
    EXPECT_EQ(stepper->text(), QStringLiteral("預覽 10 秒後自動關"));
}

TEST_F(BehaviorSettingsTest, WithThePreviewOffTheCountdownIsDimmedButKeepsItsValue) {
    StopSettings settings;
    settings.autoGoSeconds = 5;
    BehaviorSettings& behavior = open(settings);
    Stepper* stepper = behavior.countdownStepper();
    ASSERT_TRUE(stepper->isEnabled());

    // Turning the preview off is one write, and it leaves the countdown value at 5.
    click(behavior.previewSwitch());
    ASSERT_EQ(writes.size(), 1);
    EXPECT_FALSE(writes[0].previewBeforeQuit);
    EXPECT_EQ(writes[0].autoGoSeconds, 5);

    EXPECT_FALSE(stepper->isEnabled());
    EXPECT_EQ(stepper->text(), QStringLiteral("預覽 5 秒後自動關"));
    // A disabled stepper ignores both a button click and a direct stepDown, so writes stays at the
    // one from the switch.
    click(stepper->upButton());
    stepper->stepDown();
    EXPECT_EQ(writes.size(), 1);
    EXPECT_EQ(model->settings().autoGoSeconds, 5);

    // Turning the preview back on enables the stepper again.
    click(behavior.previewSwitch());
    EXPECT_TRUE(stepper->isEnabled());
}

TEST_F(BehaviorSettingsTest, TheQuitTimeoutKeepsItsFractionAndStopsAtThreeAndSixty) {
    StopSettings settings;
    // A fractional stored value, so the test shows that whole steps keep the half.
    settings.quitTimeout = 10.5;
    BehaviorSettings& behavior = open(settings);
    Stepper* stepper = behavior.quitTimeoutStepper();
    EXPECT_EQ(stepper->text(), QStringLiteral("等每個 App 自己關閉最多 10 秒"));

    // 10.5 steps up to 11.5. The two downs that follow give 9.5.
    click(stepper->upButton());
    EXPECT_EQ(model->settings().quitTimeout, 11.5);
    EXPECT_EQ(stepper->text(), QStringLiteral("等每個 App 自己關閉最多 11 秒"));
    click(stepper->downButton());
    click(stepper->downButton());
    EXPECT_EQ(model->settings().quitTimeout, 9.5);

    // Ten steps down from 9.5 would pass below 3. The value stops exactly on 3 rather than on 3.5,
    // so the last step lands on the bound.
    for (int i = 0; i < 10; ++i)
        stepper->stepDown();
    EXPECT_EQ(model->settings().quitTimeout, 3);
    EXPECT_FALSE(stepper->downButton()->isEnabled());
    // Sixty steps up from 3 overshoot. The value stops exactly on 60, and up closes.
    for (int i = 0; i < 60; ++i)
        stepper->stepUp();
    EXPECT_EQ(model->settings().quitTimeout, 60);
    EXPECT_FALSE(stepper->upButton()->isEnabled());
}

TEST_F(BehaviorSettingsTest, StoredValuesOutsideTheRangesAreShownAndNotRewrittenByOpening) {
    StopSettings settings;
    // Both values lie above the steppers' tops of 10 and 60.
    settings.autoGoSeconds = 15;
    settings.quitTimeout = 90;
    BehaviorSettings& behavior = open(settings);

    EXPECT_EQ(behavior.countdownStepper()->text(), QStringLiteral("預覽 15 秒後自動關"));
    EXPECT_EQ(behavior.quitTimeoutStepper()->text(), QStringLiteral("等每個 App 自己關閉最多 90 秒"));
    // Opening the tab neither clamps nor writes, and the store still holds 15 and 90.
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(StopSettings::load().autoGoSeconds, 15);
    EXPECT_EQ(StopSettings::load().quitTimeout, 90);

    // Steps start from the stored value: up is closed beyond the end, down goes one lower.
    EXPECT_FALSE(behavior.countdownStepper()->upButton()->isEnabled());
    // The down step counts from the stored 15 and gives 14. It does not jump to the top of the
    // range.
    click(behavior.countdownStepper()->downButton());
    EXPECT_EQ(model->settings().autoGoSeconds, 14);
    click(behavior.quitTimeoutStepper()->downButton());
    EXPECT_EQ(model->settings().quitTimeout, 89);
}

TEST_F(BehaviorSettingsTest, ChangesMadeElsewhereAreShown) {
    BehaviorSettings& behavior = open();
    // A change made through the model, not the tab. The tab must update without being reopened.
    change([](StopSettings& s) {
        s.options.keepBusy = false;
        s.autoGoSeconds = 7;
        s.previewBeforeQuit = false;
    });
    EXPECT_FALSE(behavior.keepBusySwitch()->isChecked());
    EXPECT_FALSE(behavior.previewSwitch()->isChecked());
    EXPECT_EQ(behavior.countdownStepper()->text(), QStringLiteral("預覽 7 秒後自動關"));
    // previewBeforeQuit is now false, so the countdown stepper dims along with it.
    EXPECT_FALSE(behavior.countdownStepper()->isEnabled());
}

TEST_F(BehaviorSettingsTest, RunningTheWizardAgainClearsOnlyTheOnboardedFlag) {
    StopSettings settings;
    settings.onboarded = true;
    // Other fields are set to non-default values, so comparing whole settings proves only
    // onboarded was cleared.
    settings.scenario = Scenario::focus;
    settings.options.protectedBundleIDs = {QStringLiteral("org.example.Keep")};
    settings.autoGoSeconds = 4;
    BehaviorSettings& behavior = open(settings);

    click(behavior.wizardButton());

    StopSettings expected = settings;
    expected.onboarded = false;
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0], expected);
    EXPECT_EQ(StopSettings::load(), expected);
}

// --- the language picker --------------------------------------------------------------------

class LanguagePickerTest : public SettingsTest {};

TEST_F(LanguagePickerTest, WithoutAStoredChoiceItFollowsTheSystem) {
    LanguagePicker picker;
    show(picker);
    // With no key stored, stored() reports system.
    EXPECT_EQ(picker.stored(), QStringLiteral("system"));
    EXPECT_EQ(picker.picker()->currentText(), QStringLiteral("跟隨系統"));
    // isVisibleTo checks the note relative to the picker, independent of whether the top-level
    // window is mapped.
    EXPECT_FALSE(picker.note()->isVisibleTo(&picker));
    EXPECT_FALSE(Defaults::standard().value(Lang::defaultsKey)); // showing writes nothing
}

TEST_F(LanguagePickerTest, StoredValuesTheLanguageRulesDoNotKnowReadAsSystem) {
    // An uppercase code, an unknown language, a number and a bool. None matches a known choice, so
    // each reads as system at index 0.
    const QVariant stored[] = {QStringLiteral("EN"), QStringLiteral("fr"), qint64(1), true};
    for (const QVariant& value : stored) {
        SCOPED_TRACE(value.toString().toStdString());
        // The write must succeed, so each case tests reading an odd value and not a failed write.
        ASSERT_TRUE(Defaults::standard().setValue(Lang::defaultsKey, value));
        LanguagePicker picker;
        show(picker);
        EXPECT_EQ(picker.stored(), QStringLiteral("system"));
        EXPECT_EQ(picker.picker()->currentIndex(), 0);
    }
}

TEST_F(LanguagePickerTest, TheRestartNoteShowsWhileTheChoiceDiffersFromTheFirstShown) {
    LanguagePicker picker;
    show(picker);
    // opened() is the choice read when the picker was first shown.
    ASSERT_EQ(picker.opened(), QStringLiteral("system"));

    picker.picker()->setCurrentIndex(2);
    // In Qt, setCurrentIndex alone does not emit activated, so the signal is emitted by hand.
    // Index 2 stores en.
    Q_EMIT picker.picker()->activated(2); // as a user's pick does
    EXPECT_EQ(Defaults::standard().string(Lang::defaultsKey), QStringLiteral("en"));
    EXPECT_TRUE(picker.note()->isVisibleTo(&picker));
    EXPECT_EQ(picker.note()->text(), QStringLiteral("重新開啟 App 後生效"));

    // choose both stores the value and moves the combo box. Back at the opened value, the note
    // hides.
    picker.choose(QStringLiteral("system"));
    EXPECT_EQ(Defaults::standard().string(Lang::defaultsKey), QStringLiteral("system"));
    EXPECT_FALSE(picker.note()->isVisibleTo(&picker));
    EXPECT_EQ(picker.picker()->currentIndex(), 0);

    // Hiding and showing again keeps the first value; a new picker starts from the stored one.
    picker.choose(QStringLiteral("zh"));
    picker.hide();
    // Showing the picker again does not reread the store, so opened stays system and the stored zh
    // still differs.
    show(picker);
    EXPECT_EQ(picker.opened(), QStringLiteral("system"));
    EXPECT_TRUE(picker.note()->isVisibleTo(&picker));
    // A new picker reads zh as its opened value, so no note shows.
    LanguagePicker again;
    show(again);
    EXPECT_EQ(again.opened(), QStringLiteral("zh"));
    EXPECT_EQ(again.picker()->currentText(), QStringLiteral("中文（繁體）"));
    EXPECT_FALSE(again.note()->isVisibleTo(&again));
}

TEST_F(LanguagePickerTest, ChoosingNeverChangesTheLanguageOfTheRunningProcess) {
    const Lang::Choice before = Lang::choice();
    LanguagePicker picker;
    show(picker);
    // Picks whichever language is not the current one, so the stored choice really differs from
    // the running one.
    picker.choose(before == Lang::Choice::en ? QStringLiteral("zh") : QStringLiteral("en"));
    EXPECT_EQ(Lang::choice(), before);
}

} // namespace
} // namespace marlek
