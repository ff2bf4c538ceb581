// The keeper holds downloads beyond the windows that started them, and finds the download of a
// model wherever in the process it runs. Real downloads from a local hub.
#include "ui/kit/ModelDownloadKeeper.h"

#include "WizardFixture.h"
#include "ai/ModelDownloader.h"
#include "ai/ModelStore.h"
#include "core/ModelCatalog.h"
#include "platform/Paths.h"
#include "support/Files.h"

#include <QNetworkProxy>

namespace marlek {
namespace {

using Kind = ModelDownloader::Phase::Kind;

// Each test runs real downloads from a FakeHub against the one shared keeper. The models folder is
// emptied before and after each test, so isInstalled reflects only this test's download.
class ModelDownloadKeeperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Bypassing any system proxy keeps requests to the local hub direct.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(test::removeTree(Paths::modelsFolder()));
    }
    void TearDown() override {
        // The keeper is process-wide, so its downloader is released and pending events are run
        // before the folder is removed. Nothing from this test then stays held into the next.
        keeper().setDownloader(nullptr);
        test::processReadyEvents();
        ASSERT_TRUE(test::removeTree(Paths::modelsFolder()));
    }
    // Every test works on this single process-wide instance.
    static ModelDownloadKeeper& keeper() { return ModelDownloadKeeper::shared(); }

    const LocalModel model = ModelCatalog::small();
};

TEST_F(ModelDownloadKeeperTest, AHandedOverDownloadOutlivesItsWindowAndInstallsTheModel) {
    // The hub holds back part of the download until release() is called, so a run can be caught
    // mid-way.
    test::FakeHub hub(model, 4000, 1000);
    std::weak_ptr<ModelDownloader> watched;
    {
        std::shared_ptr<ModelDownloader> window = keeper().make();
        window->start(model);
        // Waiting until the received amount reaches what the hub has sent leaves the download
        // stalled at the hub, still running, when it is handed over.
        ASSERT_TRUE(test::waitUntil([&] { return window->receivedMB() >= hub.heldMB(); }));
        keeper().setDownloader(window);
        watched = window;
    } // the window goes
    hub.release();
    ASSERT_TRUE(test::waitUntil([&] { return ModelStore::isInstalled(model); }));
    // The window's shared pointer is gone by now; this downloader is alive only because the keeper
    // holds it.
    ASSERT_FALSE(watched.expired());
    EXPECT_EQ(watched.lock()->phase().kind, Kind::done);
}

TEST_F(ModelDownloadKeeperTest, TheNextHandOverLetsThePreviousDownloaderGoOnlyOnceItsRunHasEnded) {
    test::FakeHub hub(model, 4000, 1000);
    std::weak_ptr<ModelDownloader> first;
    {
        std::shared_ptr<ModelDownloader> running = keeper().make();
        running->start(model);
        ASSERT_TRUE(test::waitUntil([&] { return running->receivedMB() >= hub.heldMB(); }));
        keeper().setDownloader(running);
        first = running;
        // A later wizard that downloaded nothing.
        keeper().setDownloader(keeper().make());
    }
    // Running ready events lets the keeper act on the second hand-over before the first downloader
    // is checked.
    test::processReadyEvents();
    ASSERT_FALSE(first.expired()) << "a running download was dropped";
    // The replaced downloader is still running, so it waits among the finishing ones instead of
    // being freed.
    EXPECT_EQ(keeper().finishingCount(), 1);
    hub.release();
    // Once its run ends, the keeper lets go of it and the weak pointer expires.
    ASSERT_TRUE(test::waitUntil([&] { return first.expired(); })) << "the ended download was kept";
    EXPECT_TRUE(ModelStore::isInstalled(model));
    EXPECT_EQ(keeper().finishingCount(), 0);

    // One that has ended is let go at once.
    std::weak_ptr<ModelDownloader> idle;
    {
        std::shared_ptr<ModelDownloader> stopped = keeper().make();
        idle = stopped;
        keeper().setDownloader(stopped);
    }
    // A downloader that never started has nothing to finish, so it is freed as soon as it is
    // replaced.
    keeper().setDownloader(nullptr);
    test::processReadyEvents();
    EXPECT_TRUE(idle.expired());
}

TEST_F(ModelDownloadKeeperTest, FindsTheDownloaderFetchingAModelWhileItsRunIsUnderWay) {
    test::FakeHub hub(model, 4000, 1000);
    std::shared_ptr<ModelDownloader> settings = keeper().make();
    std::shared_ptr<ModelDownloader> other = keeper().make();
    EXPECT_EQ(keeper().fetching(model.id), nullptr);
    settings->start(model);
    // The downloader counts as fetching from start(), while still listing and before any bytes
    // arrive.
    EXPECT_EQ(keeper().fetching(model.id), settings) << "listing";
    ASSERT_TRUE(test::waitUntil([&] { return settings->phase().kind == Kind::downloading; }));
    EXPECT_EQ(keeper().fetching(model.id), settings) << "downloading";
    EXPECT_EQ(keeper().fetching(ModelCatalog::tiny().id), nullptr);
    settings->cancel();
    // Cancelling ends the run, so it is no longer found.
    EXPECT_EQ(keeper().fetching(model.id), nullptr) << "cancelled";

    // A downloader made elsewhere is found once it is made known.
    auto elsewhere = std::make_shared<ModelDownloader>();
    elsewhere->start(model);
    // It was not made by the keeper and is not yet tracked, so it is not found even while running.
    EXPECT_EQ(keeper().fetching(model.id), nullptr);
    keeper().track(elsewhere);
    EXPECT_EQ(keeper().fetching(model.id), elsewhere);
}

TEST_F(ModelDownloadKeeperTest, AWindowClosingMidDownloadLeavesItRunningToItsEnd) {
    test::FakeHub hub(model, 4000, 1000);
    std::weak_ptr<ModelDownloader> watched;
    {
        std::shared_ptr<ModelDownloader> window = keeper().make();
        window->start(model);
        ASSERT_TRUE(test::waitUntil([&] { return window->receivedMB() >= hub.heldMB(); }));
        // keepUntilDone holds only a downloader whose run is under way. The idle one passed next
        // is not held, which leaves finishingCount at one.
        keeper().keepUntilDone(window);
        watched = window;
        // Not running: nothing to hold.
        keeper().keepUntilDone(keeper().make());
    }
    EXPECT_EQ(keeper().finishingCount(), 1);
    hub.release();
    // When the run ends the keeper releases it, and the installed model shows the run reached its
    // end.
    ASSERT_TRUE(test::waitUntil([&] { return watched.expired(); }));
    EXPECT_TRUE(ModelStore::isInstalled(model));
}

} // namespace
} // namespace marlek
