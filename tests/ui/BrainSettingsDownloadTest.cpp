// The AI tab's downloads to their end, against a local hub: the hand-over that makes a finished
// model the chosen engine, also after the window has closed, and the progress of a download that
// another window runs.
#include "SettingsFixture.h"
#include "WizardFixture.h"
#include "ai/ModelDownloader.h"
#include "ai/ModelStore.h"
#include "core/ModelCatalog.h"
#include "ui/BrainSettings.h"
#include "ui/LinearProgress.h"
#include "ui/ModelDownloadKeeper.h"
#include "ui/SettingsDownload.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

namespace marlek {
namespace {

using Kind = ModelDownloader::Phase::Kind;

// The hub sends 45.7% of the model (of exactly 1 MB in all) and holds the rest until released.
constexpr qint64 kWeightBytes = 999'978;
constexpr qint64 kHeldFrom = 456'978;

// Every test here opens the AI tab over a controller that `make` has built. SetUp fixes the
// hardware report to `test::machine(true, 16)` before any tab exists, so each tab reads that
// machine from its start.
class BrainSettingsDownloadTest : public test::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        setMachine(test::machine(true, 16));
    }
    // The tab goes first, then the shared keeper drops its downloader. Ready events are processed
    // next, so deferred deletions run before the base class resets the controller and removes the
    // models folder. A download the keeper still holds would otherwise carry over into the next
    // test.
    void TearDown() override {
        tab.reset();
        ModelDownloadKeeper::shared().setDownloader(nullptr);
        test::processReadyEvents();
        SettingsTest::TearDown();
    }

    // Each call replaces any earlier tab. The returned reference holds only until the next
    // `open()` or `tab.reset()`.
    BrainSettings& open() {
        tab = std::make_unique<BrainSettings>(*model);
        tab->resize(520, 400);
        show(*tab);
        return *tab;
    }
    // The row is looked up anew on each call rather than kept, because a test compares a row
    // before and after the tab refreshes.
    BrainSettings::Row row(const LocalModel& model) const { return tab->row(model.id); }
    // This is the tab's own downloader, reached through its download controller. In the
    // closed-window test it is the very object the shared keeper holds.
    ModelDownloader& downloader() const { return tab->download().downloader(); }

    std::unique_ptr<BrainSettings> tab;
    const LocalModel medium = ModelCatalog::medium();
    const LocalModel tiny = ModelCatalog::tiny();
};

// The stored choice is the apple engine with tiny as the local model. The download is then started
// for medium, and the engine is switched to rules-only while it runs. Finishing still makes medium
// local.
TEST_F(BrainSettingsDownloadTest, AFinishedDownloadBecomesTheEngineInTwoWritesWhateverWasChosenMeanwhile) {
    test::FakeHub hub(medium, kWeightBytes, kHeldFrom);
    StopSettings settings;
    settings.engine = EngineChoice::apple;
    settings.localModelID = tiny.id;
    make(settings);
    BrainSettings& brain = open();
    // The download asks for confirmation first; this scripts a yes to that one alert.
    dialogs->answers.push_back(true);
    click(row(medium).download);
    // The wait ends once the downloader has received up to the hub's hold point. The expected
    // 0.457 is 456,978 of the 1 MB total, within 0.001.
    ASSERT_TRUE(test::waitUntil([&] { return downloader().receivedMB() >= hub.heldMB(); }));
    ASSERT_NE(row(medium).progress, nullptr);
    EXPECT_NEAR(row(medium).progress->value(), 0.457, 0.001);

    // "No AI" is chosen while the download runs.
    brain.engineButton(EngineChoice::rulesOnly)->click();
    // The engine click gives exactly one write. Clearing it leaves only the writes of the
    // hand-over to be counted.
    ASSERT_EQ(writes.size(), 1);
    writes.clear();

    hub.release();
    ASSERT_TRUE(test::waitUntil([&] { return downloader().phase().kind == Kind::done; }));

    // First the model, then the engine: the engine ends local.
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[0].localModelID, medium.id);
    EXPECT_EQ(writes[0].engine, EngineChoice::rulesOnly);
    EXPECT_EQ(writes[1].localModelID, medium.id);
    EXPECT_EQ(writes[1].engine, EngineChoice::local);
    EXPECT_FALSE(brain.downloadingID());
    // Exactly one refresh follows the finish, and tiny's row keeps first place in the row
    // identities.
    EXPECT_EQ(brain.refreshCount(), 1);
    EXPECT_EQ(brain.rowIdentities().first(), tiny.id + "-1");
    ASSERT_NE(row(medium).installed, nullptr);
    EXPECT_NE(row(medium).remove, nullptr);
    EXPECT_TRUE(row(medium).selected);
    EXPECT_FALSE(row(tiny).selected);
    EXPECT_TRUE(brain.engineButton(EngineChoice::local)->isChecked());
    // With no download running, tiny's download button is enabled again.
    EXPECT_TRUE(row(tiny).download->isEnabled());
}

// A download started in one tab outlives that tab through the shared keeper. The keeper still
// writes the model and then the engine when it ends.
TEST_F(BrainSettingsDownloadTest, ADownloadLeftRunningByAClosedWindowStillHandsOver) {
    test::FakeHub hub(medium, kWeightBytes, kHeldFrom);
    make();
    open();
    dialogs->answers.push_back(true);
    click(row(medium).download);
    ASSERT_TRUE(test::waitUntil([&] { return downloader().receivedMB() >= hub.heldMB(); }));
    // A weak pointer keeps the test from holding the downloader alive itself, so `expired()` shows
    // when the keeper has let it go.
    const std::weak_ptr<ModelDownloader> running = ModelDownloadKeeper::shared().fetching(medium.id);
    ASSERT_FALSE(running.expired());

    tab.reset(); // the window closes
    // Pending events run here so that any deferred deletion after the close would already show as
    // expiry.
    test::processReadyEvents();
    ASSERT_FALSE(running.expired());

    // Reopened mid-download: the same download, at the same point.
    open();
    // The reopened tab follows the keeper's running downloader instead of making one of its own.
    EXPECT_EQ(&downloader(), running.lock().get());
    ASSERT_NE(row(medium).progress, nullptr);
    EXPECT_NEAR(row(medium).progress->value(), 0.457, 0.001);
    tab.reset(); // and closed again

    hub.release();
    // The keeper drops the downloader only after the download has finished, so expiry marks the
    // end of the hand-over.
    ASSERT_TRUE(test::waitUntil([&] { return running.expired(); }));
    EXPECT_TRUE(ModelStore::isInstalled(medium));
    // The same two writes as with an open tab; only the last one is checked.
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[1].localModelID, medium.id);
    EXPECT_EQ(writes[1].engine, EngineChoice::local);

    BrainSettings& fresh = open();
    EXPECT_FALSE(fresh.downloadingID());
    EXPECT_NE(row(medium).installed, nullptr);
}

// Here the download comes from `ModelDownloadKeeper::make()` and is started before the tab opens.
// The tab only follows it: no settings are written, the hub sees a single listing, and the tab's
// own downloader stays idle.
TEST_F(BrainSettingsDownloadTest, TheWizardsDownloadIsFollowedAndLeavesTheSettingsToTheWizard) {
    test::FakeHub hub(medium, kWeightBytes, kHeldFrom);
    make();
    std::shared_ptr<ModelDownloader> wizard = ModelDownloadKeeper::shared().make();
    wizard->start(medium);
    BrainSettings& brain = open();
    ASSERT_TRUE(test::waitUntil([&] { return wizard->receivedMB() >= hub.heldMB(); }));
    ASSERT_NE(row(medium).progress, nullptr);
    EXPECT_NEAR(row(medium).progress->value(), 0.457, 0.001);

    hub.release();
    ASSERT_TRUE(test::waitUntil([&] { return wizard->phase().kind == Kind::done; }));

    EXPECT_NE(row(medium).installed, nullptr);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(hub.listings(), 1);
    EXPECT_EQ(brain.download().downloader().phase().kind, Kind::idle);
}

} // namespace
} // namespace marlek
