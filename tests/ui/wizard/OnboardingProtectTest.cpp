// The protection list and the finish step: what is ticked, what is saved, the download note, and a
// download that goes on after the wizard has ended.
#include "WizardFixture.h"
#include "ai/ModelStore.h"
#include "core/KnownApps.h"
#include "core/ModelCatalog.h"
#include "ui/kit/LoginItemToggle.h"
#include "ui/kit/ModelDownloadKeeper.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/Badge.h"
#include "ui/wizard/BrainStep.h"
#include "ui/wizard/CheckRow.h"
#include "ui/wizard/DownloadStep.h"
#include "ui/wizard/FinishStep.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/ProtectStep.h"

#include <QTest>

namespace marlek {
namespace {

using test::WizardTest;
using Kind = ModelDownloader::Phase::Kind;

// Tests of the wizard's protection list and finish step on top of WizardTest's view, model,
// page<>() and settle(); the helpers walk the wizard to step 4 or step 5 so that each test starts
// on the page it checks.
class OnboardingProtectTest : public WizardTest {
protected:
    void TearDown() override {
        ModelDownloadKeeper::shared().setDownloader(nullptr);
        WizardTest::TearDown();
    }
    // To the protection list with the rules alone, the settings stored as given.
    void reachProtection(std::optional<StopSettings> stored = std::nullopt) {
        // With no consent ticked, the engine step's button leads straight to step 4, as the assert
        // below requires, with no download step in between.
        setMachine(test::machine(false, 8));
        make(stored);
        reachEngineChoice();
        page<BrainStep>().button()->click();
        settle();
        // A fatal assert in a void helper returns only from the helper, so the calling test still
        // goes on after a failure here.
        ASSERT_EQ(view->step(), 4);
    }
    // To the last step on a machine that gets the medium model, its download left running.
    void reachFinishWhileDownloading() {
        // Consent and then the engine button start the download; settle() after each click lets
        // the step change finish before the next page<>() looks up the current page.
        setMachine(test::machine(true, 16));
        make();
        reachEngineChoice();
        page<BrainStep>().consentBox()->click();
        page<BrainStep>().button()->click();
        settle();
        page<DownloadStep>().primaryButton()->click(); // 邊下載邊設定
        settle();
        page<ProtectStep>().button()->click();
        settle();
    }
    ProtectStep& protect() { return page<ProtectStep>(); }
    // Running apps by name, in the order the view keeps them.
    QStringList listed() {
        QStringList names;
        for (const AppSnapshot& app : view->running())
            names.append(app.name);
        return names;
    }
    // Turns a list into a set so that protected IDs compare without regard to order.
    static QSet<QString> set(const QStringList& ids) { return QSet<QString>(ids.cbegin(), ids.cend()); }
};

TEST_F(OnboardingProtectTest, TicksTheSavedListAndTheRunningSuggestedAppsAndKeepsWhatItDoesNotShow) {
    // A terminal known under its Linux id and a password manager are suggested; a browser is not; a
    // system component is never listed.
    const qint32 terminal =
        addApp(QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal")).processIdentifier;
    const qint32 keepass =
        addApp(QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("KeePassXC")).processIdentifier;
    const qint32 browser = addApp(QStringLiteral("firefox-esr"), QStringLiteral("Firefox")).processIdentifier;
    const qint32 editor =
        addApp(QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor")).processIdentifier;
    // Any one of the hard-never IDs will do: whichever it is, it must never be listed.
    const QString system = *KnownApps::hardNever().cbegin();
    addApp(system, QStringLiteral("Desktop"));
    // The terminal counts as suggested although its ID is not in the suggested list itself, so it
    // is matched by some other rule.
    ASSERT_TRUE(KnownApps::isSuggestedProtected(QStringLiteral("org.gnome.Terminal")));
    ASSERT_FALSE(KnownApps::suggestedProtected().contains(QStringLiteral("org.gnome.Terminal")));

    StopSettings stored;
    // One saved app runs (the editor), one does not (a DAW closed for now).
    stored.options.protectedBundleIDs = {QStringLiteral("org.gnome.TextEditor"),
                                         QStringLiteral("org.ardour.Ardour")};
    reachProtection(stored);
    // The apps were added as Terminal, KeePassXC, Firefox, Text Editor, so this order checks that
    // the list is sorted by name; Desktop is left out.
    EXPECT_EQ(listed(), (QStringList{"Firefox", "KeePassXC", "Terminal", "Text Editor"}));
    // Both saved IDs, including Ardour, which is not running, plus the two running suggested apps;
    // Firefox is not suggested and so is not ticked.
    EXPECT_EQ(view->protected_(), set({"org.gnome.TextEditor", "org.ardour.Ardour", "org.gnome.Terminal",
                                       "org.keepassxc.KeePassXC"}));
    EXPECT_TRUE(protect().row(terminal)->isChecked());
    EXPECT_TRUE(protect().row(keepass)->isChecked());
    EXPECT_TRUE(protect().row(editor)->isChecked());
    EXPECT_FALSE(protect().row(browser)->isChecked());

    // Unticking a suggested app and a saved one, ticking the browser.
    protect().row(terminal)->click();
    protect().row(editor)->click();
    protect().row(browser)->click();
    // Pressing the button stores the settings exactly once.
    const qsizetype before = writes.size();
    protect().button()->click();
    EXPECT_EQ(writes.size(), before + 1);
    EXPECT_EQ(model->settings().options.protectedBundleIDs,
              set({"org.ardour.Ardour", "org.keepassxc.KeePassXC", "firefox-esr"}));
    EXPECT_EQ(view->step(), 5);
}

TEST_F(OnboardingProtectTest, ARecordingAppShowsItsBadgeAndCanStillBeTickedEitherWay) {
    const qint32 obs =
        addApp(QStringLiteral("com.obsproject.Studio"), QStringLiteral("OBS Studio")).processIdentifier;
    const qint32 other =
        addApp(QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor")).processIdentifier;
    setRecording({obs});
    reachProtection();
    CheckRow* recording = protect().row(obs);
    const QList<Badge*> badges = recording->findChildren<Badge*>();
    ASSERT_EQ(badges.size(), 1);
    // Only the recording row carries a badge, and the row stays enabled so its tick can still be
    // changed by hand.
    EXPECT_EQ(badges[0]->text(), QStringLiteral("錄音中・自動保護"));
    EXPECT_TRUE(protect().row(other)->findChildren<Badge*>().isEmpty());
    EXPECT_TRUE(recording->isEnabled());
    recording->click();
    EXPECT_TRUE(view->protected_().contains(QStringLiteral("com.obsproject.Studio")));
    recording->click();
    EXPECT_FALSE(view->protected_().contains(QStringLiteral("com.obsproject.Studio")));
}

// With only a hard-never app running the list has no rows, yet the saved list goes through
// unchanged and the wizard still moves on to step 5.
TEST_F(OnboardingProtectTest,
       WithNothingButSystemComponentsRunningTheListIsEmptyAndTheSavedListIsSavedAgain) {
    addApp(*KnownApps::hardNever().cbegin(), QStringLiteral("Desktop"));
    StopSettings stored;
    stored.options.protectedBundleIDs = {QStringLiteral("org.ardour.Ardour")};
    reachProtection(stored);
    EXPECT_TRUE(protect().rows().isEmpty());
    protect().button()->click();
    EXPECT_EQ(model->settings().options.protectedBundleIDs, set({"org.ardour.Ardour"}));
    EXPECT_EQ(view->step(), 5);
}

TEST_F(OnboardingProtectTest, TheDownloadNoteShowsOnlyWhileFilesAreFetched) {
    // Two weight files: the downloader goes back to fetching after checking the first.
    const LocalModel medium = ModelCatalog::medium();
    test::FakeHub hub(medium, 499'989, 456'978, 2);
    reachFinishWhileDownloading();
    ASSERT_EQ(view->step(), 5);
    FinishStep& finish = page<FinishStep>();

    ASSERT_TRUE(test::waitUntil([&] { return view->downloader().receivedMB() >= hub.heldMB(); }));
    ASSERT_EQ(view->downloader().phase().kind, Kind::downloading);
    // At 0.457 the note reads 45%: 45.7 is cut down to 45, not rounded up to 46.
    ASSERT_EQ(view->downloader().fraction(), 0.457);
    ASSERT_TRUE(finish.downloadNote()->isVisible());
    EXPECT_EQ(finish.downloadNote()->text(),
              QStringLiteral("模型還在下載（45%），下載完 AI 會自動啟用；之前先用規則。"));

    // Records each phase change together with whether the note is visible at that moment; the view
    // is the context, so the connection ends with the view.
    QList<std::pair<Kind, bool>> seen;
    QObject::connect(&view->downloader(), &ModelDownloader::phaseChanged, view.get(), [&] {
        seen.append({view->downloader().phase().kind, finish.downloadNote()->isVisible()});
    });
    hub.release();
    ASSERT_TRUE(test::waitUntil([&] { return view->downloader().phase().kind == Kind::done; }));
    // After each check the downloader fetches again, if only for the moment before it ends.
    const QList<std::pair<Kind, bool>> expected{{Kind::verifying, false},
                                                {Kind::downloading, true},
                                                {Kind::verifying, false},
                                                {Kind::downloading, true},
                                                {Kind::done, false}};
    // The note shows only in the downloading phases, never while verifying or once the download is
    // done.
    EXPECT_EQ(seen, expected);
}

TEST_F(OnboardingProtectTest, TheFinishOffersTheLoginItemBelowTheTipsAndStartEndsTheWizard) {
    reachProtection();
    protect().button()->click();
    settle();
    ASSERT_EQ(view->step(), 5);
    FinishStep& finish = page<FinishStep>();
    LoginItemToggle* loginItem = finish.loginItem();
    ASSERT_TRUE(loginItem->isVisible());
    // The login item has a fixed width, is centred on the step (its x plus half its width equals
    // half the step's width), and sits above the Start button.
    EXPECT_EQ(loginItem->width(), FinishStep::loginItemWidth);
    EXPECT_EQ(loginItem->x() + loginItem->width() / 2, finish.width() / 2);
    EXPECT_LT(loginItem->y(), finish.button()->y());
    // No download: no note.
    EXPECT_FALSE(finish.downloadNote()->isVisible());

    // Clicking the middle of the switch registers the login item once, but onboarded stays false
    // until Start is pressed.
    QTest::mouseClick(loginItem->toggle(), Qt::LeftButton, {}, loginItem->toggle()->switchRect().center());
    EXPECT_EQ(loginItems->registrations, 1);
    EXPECT_TRUE(loginItem->toggle()->isChecked());
    EXPECT_FALSE(model->settings().onboarded);

    finish.button()->click();
    EXPECT_TRUE(model->settings().onboarded);
    EXPECT_EQ(ModelDownloadKeeper::shared().downloader().get(), &view->downloader());
}

TEST_F(OnboardingProtectTest, StartEndsTheWizardWhileTheDownloadGoesOnToInstallTheModel) {
    const LocalModel medium = ModelCatalog::medium();
    test::FakeHub hub(medium, 999'978, 456'978);
    reachFinishWhileDownloading();
    ASSERT_EQ(view->step(), 5);
    ASSERT_TRUE(test::waitUntil([&] { return view->downloader().receivedMB() >= hub.heldMB(); }));

    page<FinishStep>().button()->click();
    EXPECT_TRUE(model->settings().onboarded);
    // Reading the settings back with load() shows that onboarded was saved, not only set in
    // memory.
    EXPECT_TRUE(StopSettings::load().onboarded);
    EXPECT_EQ(ModelDownloadKeeper::shared().downloader().get(), &view->downloader());
    // The main window lets the wizard go.
    view.reset();
    test::processReadyEvents();
    hub.release();
    ASSERT_TRUE(test::waitUntil([&] { return ModelStore::isInstalled(medium); }));
    EXPECT_EQ(ModelDownloadKeeper::shared().downloader()->phase().kind, Kind::done);
    EXPECT_EQ(model->settings().engine, EngineChoice::local);
    EXPECT_EQ(model->settings().localModelID, medium.id);
}

} // namespace
} // namespace marlek
