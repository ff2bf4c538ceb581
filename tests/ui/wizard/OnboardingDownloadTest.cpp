// The download step against a real downloader and a local hub: every phase with its content and
// buttons, what each button writes and starts, and a download another window already runs.
#include "WizardFixture.h"
#include "ai/ModelStore.h"
#include "core/ModelCatalog.h"
#include "support/Languages.h"
#include "ui/kit/LinearProgress.h"
#include "ui/kit/ModelDownloadKeeper.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/BrainStep.h"
#include "ui/wizard/CheckRow.h"
#include "ui/wizard/DownloadStep.h"
#include "ui/wizard/PlainButton.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/ProtectStep.h"

#include <QTest>

namespace marlek {
namespace {

using test::WizardTest;
using Phase = ModelDownloader::Phase;
using Kind = Phase::Kind;
using Content = DownloadStep::Content;

// The machine recommends the 4B model; its hub sends 45.7% of it (of exactly 1 MB in all) and holds
// the rest until the test releases it.
constexpr qint64 kWeightBytes = 999'978;
// 456,978 of 999,978 bytes is about 0.457, which the bar shows as is and the caption rounds to
// 46%, beside 0 / 1 MB.
constexpr qint64 kHeldFrom = 456'978;

// Each test runs a real downloader against a fake hub, starting from a machine that recommends the
// medium model.
class OnboardingDownloadTest : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        setMachine(test::machine(true, 16));
    }
    // The keeper is shared across the process, so its downloader is cleared before the base
    // teardown; otherwise a later test's view could pick up this test's download.
    void TearDown() override {
        ModelDownloadKeeper::shared().setDownloader(nullptr);
        WizardTest::TearDown();
    }

    // From the welcome to the download step, the download under way.
    void startDownload(std::optional<StopSettings> stored = std::nullopt) {
        make(stored);
        reachEngineChoice();
        page<BrainStep>().consentBox()->click();
        page<BrainStep>().button()->click();
        settle();
        // Step 3 is the download step.
        ASSERT_EQ(view->step(), 3);
    }
    DownloadStep& step() { return page<DownloadStep>(); }
    // Plain buttons in order, then the primary one in brackets, so a single list shows which
    // button Return would press.
    QStringList buttonTitles() {
        QStringList titles;
        for (PlainButton* button : step().buttons())
            titles.append(button->text());
        if (step().primaryButton())
            titles.append(QStringLiteral("[") + step().primaryButton()->text() + QStringLiteral("]"));
        return titles;
    }
    bool waitForPhase(Kind kind) {
        return test::waitUntil([&] { return view->downloader().phase().kind == kind; });
    }

    const LocalModel medium = ModelCatalog::medium();
};

TEST_F(OnboardingDownloadTest, TheCaptionRoundsAsPrintfDoesWithFullWidthBracketsInBothLanguages) {
    struct Case {
        Phase phase;
        double received;
        double total;
        double fraction;
        bool english;
        const char* caption;
    };
    const Phase downloading{Kind::downloading};
    const QList<Case> cases{
        // A fresh downloader: nothing known yet.
        {Phase{Kind::idle}, 0, 0, 0, false, "0 / 0 MB（0%）"},
        {downloading, 1234.4, 4800, 1234.4 / 4800, false, "1234 / 4800 MB（26%）"},
        // printf rounds a half to even; rounding half up would say 1235.
        {downloading, 1234.5, 4800, 1234.5 / 4800, false, "1234 / 4800 MB（26%）"},
        {downloading, 1235.5, 4800, 0.125, true, "1236 / 4800 MB（12%）"},
        {Phase{Kind::listing}, 0, 2279, 0, true, "0 / 2279 MB（0%）"},
        {Phase{Kind::verifying}, 1000, 2279, 0.44, false, "驗證檔案中…"},
        {Phase{Kind::verifying}, 1000, 2279, 0.44, true, "Verifying files…"},
    };
    for (const Case& c : cases) {
        std::optional<test::English> english;
        if (c.english)
            english.emplace();
        EXPECT_EQ(OnboardingView::progressCaption(c.phase, c.received, c.total, c.fraction),
                  QString::fromUtf8(c.caption));
    }
}

// Walks the download from progress through verifying to done, checking the caption, bar and
// buttons at each phase.
TEST_F(OnboardingDownloadTest, ShowsEachPhaseWithItsButtonsTheBarHeldStillWhileVerifying) {
    test::FakeHub hub(medium, kWeightBytes, kHeldFrom);
    startDownload();
    EXPECT_EQ(step().content(), Content::progress);
    EXPECT_EQ(buttonTitles(), (QStringList{"取消下載", "[邊下載邊設定]"}));
    // The hub stops at the held point, so waiting for it gives a fixed fraction to check.
    ASSERT_TRUE(test::waitUntil([&] { return view->downloader().receivedMB() >= hub.heldMB(); }));
    EXPECT_EQ(view->downloader().phase().kind, Kind::downloading);
    EXPECT_EQ(step().caption()->text(), QStringLiteral("0 / 1 MB（46%）"));
    EXPECT_DOUBLE_EQ(step().bar()->value(), 0.457);

    // While a file is checked the caption says so and the bar keeps its place.
    QList<std::pair<QString, double>> verifying;
    // Records the caption and bar at the moment the phase turns to verifying, since by the time
    // done is reached the page has changed; the view as context ends the connection with the view.
    QObject::connect(&view->downloader(), &ModelDownloader::phaseChanged, view.get(), [&] {
        if (view->downloader().phase().kind == Kind::verifying)
            verifying.append({step().caption()->text(), step().bar()->value()});
    });
    hub.release();
    ASSERT_TRUE(waitForPhase(Kind::done));
    // Exactly one verifying phase, for the single held file.
    ASSERT_EQ(verifying.size(), 1);
    EXPECT_EQ(verifying[0].first, QStringLiteral("驗證檔案中…"));
    // All of the file is in: the bar stands full while it is checked.
    EXPECT_DOUBLE_EQ(verifying[0].second, 1.0);
    EXPECT_EQ(step().content(), Content::done);
    EXPECT_EQ(buttonTitles(), (QStringList{"[下一步]"}));
    EXPECT_TRUE(ModelStore::isInstalled(medium));
}

// Cancel writes nothing, a new download lists afresh from zero, and the fall-back writes only the
// engine.
TEST_F(OnboardingDownloadTest,
       CancelAndDownloadAgainStartOverFromTheListingAndTheFallBackWritesOnlyTheEngine) {
    test::FakeHub hub(medium, kWeightBytes, kHeldFrom);
    startDownload();
    ASSERT_TRUE(test::waitUntil([&] { return view->downloader().receivedMB() >= hub.heldMB(); }));
    const qsizetype writesBefore = writes.size();
    step().buttons().at(0)->click(); // 取消下載
    EXPECT_EQ(view->downloader().phase().kind, Kind::cancelled);
    EXPECT_EQ(step().content(), Content::cancelled);
    EXPECT_EQ(buttonTitles(), (QStringList{"重新下載", "先用規則"}));
    // Cancelling leaves the write count unchanged.
    EXPECT_EQ(writes.size(), writesBefore);

    step().buttons().at(0)->click(); // 重新下載
    EXPECT_EQ(view->downloader().phase().kind, Kind::listing);
    // Received bytes drop to zero: the download starts over rather than resuming.
    EXPECT_EQ(view->downloader().receivedMB(), 0);
    EXPECT_EQ(step().content(), Content::progress);
    ASSERT_TRUE(test::waitUntil(
        [&] { return hub.listings() == 2 && view->downloader().receivedMB() >= hub.heldMB(); }));

    step().buttons().at(0)->click();
    step().buttons().at(1)->click(); // 先用規則
    EXPECT_EQ(writes.size(), writesBefore + 1);
    EXPECT_EQ(model->settings().engine, EngineChoice::rulesOnly);
    // The model id from the earlier write stays; only the engine changes to the rules.
    EXPECT_EQ(model->settings().localModelID, medium.id);
    EXPECT_EQ(view->step(), 4);
}

TEST_F(OnboardingDownloadTest, AFailureShowsItsMessageAndRetryStartsOverFromTheListing) {
    test::FakeHub hub(medium, kWeightBytes);
    // The listing fails, and the retry below meets the same failure.
    hub.failListing(500);
    startDownload();
    ASSERT_TRUE(waitForPhase(Kind::failed));
    EXPECT_EQ(step().content(), Content::failed);
    // The message is the fixed prefix followed by the downloader's own non-empty error text.
    EXPECT_EQ(step().message()->text(), QStringLiteral("下載失敗：") + view->downloader().phase().message);
    EXPECT_FALSE(view->downloader().phase().message.isEmpty());
    EXPECT_EQ(buttonTitles(), (QStringList{"重試", "先用規則，之後再下載"}));
    // No primary button: Return does nothing here.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(view->step(), 3);

    step().buttons().at(0)->click(); // 重試
    EXPECT_EQ(view->downloader().phase().kind, Kind::listing);
    EXPECT_EQ(step().content(), Content::progress);
    ASSERT_TRUE(waitForPhase(Kind::failed));
    // The retry made a second listing request.
    EXPECT_EQ(hub.listings(), 2);

    step().buttons().at(1)->click(); // 先用規則，之後再下載
    EXPECT_EQ(model->settings().engine, EngineChoice::rulesOnly);
    EXPECT_EQ(model->settings().localModelID, medium.id);
    EXPECT_EQ(view->step(), 4);
}

TEST_F(OnboardingDownloadTest, NextAfterAFinishedDownloadWarmsUpTheNewModel) {
    test::FakeHub hub(medium, 1000);
    StopSettings stored;
    stored.scenario = Scenario::focus; // the warm-up's own rule leaves out the end of the day
    addApp(QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal"));
    startDownload(stored);
    ASSERT_TRUE(waitForPhase(Kind::done));
    // No model load starts before Next is pressed.
    EXPECT_EQ(runner.loadsStarted(), 0);
    // Return presses the button on show.
    QTest::keyClick(view.get(), Qt::Key_Return);
    // Next starts one load, the warm-up of the newly downloaded model, and moves on to step 4.
    EXPECT_EQ(runner.loadsStarted(), 1);
    EXPECT_EQ(view->step(), 4);
    EXPECT_EQ(view->running().size(), 1);
}

// Return leaves the download page while the download is still running; it keeps going in the
// background and installs the model.
TEST_F(OnboardingDownloadTest, ReturnKeepsSettingUpWhileTheDownloadRunsOn) {
    test::FakeHub hub(medium, kWeightBytes, kHeldFrom);
    startDownload();
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(view->step(), 4);
    EXPECT_TRUE(view->downloader().phase().isRunning());
    ASSERT_TRUE(test::waitUntil([&] { return view->downloader().receivedMB() >= hub.heldMB(); }));
    hub.release();
    ASSERT_TRUE(waitForPhase(Kind::done));
    EXPECT_TRUE(ModelStore::isInstalled(medium));
}

TEST_F(OnboardingDownloadTest, AModelAnotherWindowIsDownloadingIsShownNotFetchedAgain) {
    test::FakeHub hub(medium, kWeightBytes, kHeldFrom);
    // The settings window started on the same model.
    std::shared_ptr<ModelDownloader> settings = ModelDownloadKeeper::shared().make();
    settings->start(medium);
    // The other window's download reaches the held point before the wizard is opened.
    ASSERT_TRUE(test::waitUntil([&] { return settings->receivedMB() >= hub.heldMB(); }));

    startDownload();
    // The wizard adopts the same downloader object, so its caption shows the other window's
    // progress at once.
    EXPECT_EQ(&view->downloader(), settings.get());
    EXPECT_EQ(step().caption()->text(), QStringLiteral("0 / 1 MB（46%）"));
    hub.release();
    ASSERT_TRUE(waitForPhase(Kind::done));
    EXPECT_EQ(step().content(), Content::done);
    // One listing in all: the wizard did not fetch the model again.
    EXPECT_EQ(hub.listings(), 1);
    EXPECT_TRUE(ModelStore::isInstalled(medium));

    // Downloading it again after it ended is the wizard's own run.
    view->retryDownload();
    // A new downloader replaces the shared one and starts from the listing.
    EXPECT_NE(&view->downloader(), settings.get());
    EXPECT_EQ(view->downloader().phase().kind, Kind::listing);
}

} // namespace
} // namespace marlek
