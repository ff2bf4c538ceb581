// The AI tab: the engine radios, the system model's status and the machine row, the model rows
// with their selection mark, consent, progress, cancel and delete, and the one download the tab
// runs: it goes on when the window closes, is shown again when it reopens, hands its model over
// when it finishes (also after the window closed), and is never started a second time for a model
// that another window already fetches.
#include "ui/settings/BrainSettings.h"

#include "SettingsFixture.h"
#include "WizardFixture.h"
#include "ai/ModelDownloader.h"
#include "ai/ModelStore.h"
#include "core/ModelCatalog.h"
#include "support/Environment.h"
#include "support/FolderTrash.h"
#include "support/Languages.h"
#include "ui/kit/LinearProgress.h"
#include "ui/kit/ModelDownloadKeeper.h"
#include "ui/settings/SettingsDownload.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>

namespace marlek {
namespace {

using test::SettingsTest;
using Kind = ModelDownloader::Phase::Kind;

using test::SilentHub;

class BrainSettingsTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        setMachine(test::machine(true, 16));
    }
    void TearDown() override {
        tab.reset();
        // Whatever a test left running ends here, before the next test's hub.
        while (std::shared_ptr<ModelDownloader> running = runningDownload())
            running->cancel();
        test::processReadyEvents();
        Trash::setCurrent(nullptr);
        SettingsTest::TearDown();
    }

    // Any download of a catalogue model running in the process.
    static std::shared_ptr<ModelDownloader> runningDownload() {
        for (const LocalModel& model : ModelCatalog::all()) {
            if (std::shared_ptr<ModelDownloader> running = ModelDownloadKeeper::shared().fetching(model.id))
                return running;
        }
        return nullptr;
    }

    // The tab as a settings window holds it, made now and shown.
    BrainSettings& open() {
        if (!model)
            make();
        tab = std::make_unique<BrainSettings>(*model);
        tab->resize(520, 400);
        show(*tab);
        return *tab;
    }
    // The window closes: its tab goes.
    void close() {
        tab.reset();
        test::processReadyEvents();
    }
    BrainSettings::Row row(const LocalModel& model) const { return tab->row(model.id); }
    // Consents to downloading `model` through its row's button.
    void download(const LocalModel& model) {
        dialogs->answers.push_back(true);
        click(row(model).download);
    }

    std::unique_ptr<BrainSettings> tab;
    const LocalModel tiny = ModelCatalog::tiny();
    const LocalModel small = ModelCatalog::small();
    const LocalModel medium = ModelCatalog::medium();
    const LocalModel large = ModelCatalog::large();
};

TEST_F(BrainSettingsTest, EveryEngineCanBeChosenWhateverIsReady) {
    StopSettings settings;
    settings.engine = EngineChoice::rulesOnly;
    make(settings);
    BrainSettings& brain = open();
    EXPECT_EQ(brain.systemModelStatus()->text(), QStringLiteral("這台電腦不支援"));
    EXPECT_TRUE(brain.engineButton(EngineChoice::rulesOnly)->isChecked());

    // No system model, no local model installed: every choice is open all the same.
    for (const EngineChoice choice : {EngineChoice::apple, EngineChoice::local, EngineChoice::rulesOnly}) {
        SCOPED_TRACE(rawValue(choice).toStdString());
        QAbstractButton* button = brain.engineButton(choice);
        ASSERT_TRUE(button->isEnabled());
        writes.clear();
        button->click();
        ASSERT_EQ(writes.size(), 1);
        EXPECT_EQ(writes[0].engine, choice);
        EXPECT_EQ(writes[0].localModelID, settings.localModelID);
    }
    // A change made elsewhere moves the radios.
    change([](StopSettings& s) { s.engine = EngineChoice::apple; });
    EXPECT_TRUE(brain.engineButton(EngineChoice::apple)->isChecked());
}

TEST_F(BrainSettingsTest, TheMachineRowAndTheRecommendationFollowAFreshReport) {
    struct Case {
        const char* name;
        HardwareFacts facts;
        bool systemModel;
        std::pair<const char*, const char*> machine; // Chinese, English
        bool available;
        std::optional<QString> recommended;
    };
    const QList<Case> cases{
        {"fast, 16 GB",
         test::machine(true, 16),
         false,
         {"AMD Ryzen 7 7840U・16 GB・等級 標準", "AMD Ryzen 7 7840U · 16 GB · Standard tier"},
         false,
         medium.id},
        {"fast, 8 GB",
         test::machine(true, 8),
         true,
         {"AMD Ryzen 7 7840U・8 GB・等級 入門", "AMD Ryzen 7 7840U · 8 GB · Entry tier"},
         true,
         small.id},
        // Too slow for the local models: no row carries the marker.
        {"slow",
         test::machine(false, 32),
         false,
         {"Intel Core 2 Duo E8400・32 GB・等級 規則模式", "Intel Core 2 Duo E8400 · 32 GB · Rules only tier"},
         false,
         std::nullopt},
    };
    // Each model's size and the memory it is meant for, then the marker of the recommended one.
    const QHash<QString, std::pair<const char*, const char*>> captions{
        {tiny.id, {"351 MB・建議記憶體 4 GB 以上", "351 MB · 4 GB memory or more"}},
        {small.id, {"984 MB・建議記憶體 8 GB 以上", "984 MB · 8 GB memory or more"}},
        {medium.id, {"2.3 GB・建議記憶體 12 GB 以上", "2.3 GB · 12 GB memory or more"}},
        {large.id, {"4.6 GB・建議記憶體 24 GB 以上", "4.6 GB · 24 GB memory or more"}},
    };
    make();
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        std::optional<test::English> language;
        if (english)
            language.emplace();
        const auto inLanguage = [english](const std::pair<const char*, const char*>& texts) {
            return QString::fromUtf8(english ? texts.second : texts.first);
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            setMachine(c.facts);
            systemModel->setAvailability(
                c.systemModel ? SystemLanguageModel::Availability::available()
                              : SystemLanguageModel::Availability::unavailable(
                                    SystemLanguageModel::UnavailableReason::deviceNotEligible));
            BrainSettings& brain = open(); // the report is made when the tab is shown
            EXPECT_EQ(brain.machine()->text(), inLanguage(c.machine));
            EXPECT_EQ(brain.systemModelStatus()->text(),
                      inLanguage(c.available
                                     ? std::pair{"可用", "Available"}
                                     : std::pair{"這台電腦不支援", "Not supported on this computer"}));
            for (const LocalModel& model : ModelCatalog::all()) {
                SCOPED_TRACE(model.id.toStdString());
                QString caption = inLanguage(captions.value(model.id));
                if (c.recommended == model.id)
                    caption += inLanguage({"・推薦", " · recommended"});
                EXPECT_EQ(row(model).caption->text(), caption);
                EXPECT_EQ(row(model).name->text(), model.displayName);
            }
        }
    }
}

TEST_F(BrainSettingsTest, TheRecommendationWaitsForThisMachinesPressEstimateWhichIsMeasuredOnce) {
    setMachine(test::machine(true, 24));
    test::FakePressEstimate& estimate = setPressSeconds(test::slowPCSeconds(), true);
    const auto marked = [this] {
        QList<QString> ids;
        for (const LocalModel& model : ModelCatalog::all())
            if (row(model).caption->text().endsWith(QStringLiteral("・推薦")))
                ids.append(model.id);
        return ids;
    };
    open();
    EXPECT_EQ(estimate.calls(), 1);
    // Until the machine is measured, no model is marked: not the 8B that the memory alone suits.
    EXPECT_EQ(marked(), QList<QString>());
    estimate.release();
    ASSERT_TRUE(test::waitUntil([&] { return !marked().isEmpty(); }));
    // The 4B and the 8B would miss 30 s here.
    EXPECT_EQ(marked(), QList<QString>{small.id});

    // Shown again, in a new window too: what the measurement found stays, nothing is measured anew.
    close();
    open();
    EXPECT_EQ(marked(), QList<QString>{small.id});
    EXPECT_EQ(estimate.calls(), 1);
}

TEST_F(BrainSettingsTest, TheMarkSelectsAModelAndNothingElse) {
    StopSettings settings;
    settings.engine = EngineChoice::rulesOnly;
    settings.localModelID = tiny.id;
    make(settings);
    installModel(small);
    BrainSettings& brain = open();
    EXPECT_TRUE(row(tiny).selected);
    EXPECT_FALSE(row(small).selected);
    // Not installed and selected: the filled mark and a download button.
    ASSERT_NE(row(tiny).download, nullptr);

    for (const LocalModel& picked : {large, small}) {
        SCOPED_TRACE(picked.id.toStdString());
        writes.clear();
        click(row(picked).mark);
        ASSERT_EQ(writes.size(), 1);
        EXPECT_EQ(writes[0].localModelID, picked.id);
        EXPECT_EQ(writes[0].engine, EngineChoice::rulesOnly);
        for (const LocalModel& other : ModelCatalog::all())
            EXPECT_EQ(row(other).selected, other.id == picked.id) << other.id.toStdString();
    }
    EXPECT_FALSE(brain.downloadingID());
    EXPECT_EQ(runningDownload(), nullptr);
}

TEST_F(BrainSettingsTest, DecliningTheConsentStartsNothing) {
    make();
    BrainSettings& brain = open();
    click(row(medium).download); // nothing scripted: the alert is declined

    ASSERT_EQ(dialogs->alerts.size(), 1);
    const Dialogs::Alert& alert = dialogs->alerts[0];
    EXPECT_EQ(alert.message, QStringLiteral("下載「Qwen3 4B Instruct」？"));
    EXPECT_EQ(alert.informative,
              QStringLiteral("會從 Hugging Face 下載約 2.3 GB 到這台電腦。下載完全離線執行，你的 App "
                             "清單不會離開電腦。可隨時刪除。"));
    EXPECT_EQ(alert.accept, QStringLiteral("同意並下載"));
    EXPECT_EQ(alert.reject, QStringLiteral("取消"));
    EXPECT_FALSE(brain.downloadingID());
    EXPECT_EQ(brain.download().downloader().phase().kind, Kind::idle);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_TRUE(row(medium).download->isEnabled());
}

TEST_F(BrainSettingsTest, DeletingMovesTheModelToTheTrashAndLeavesTheSettings) {
    auto trash = std::make_shared<test::FolderTrash>();
    Trash::setCurrent(trash);
    StopSettings settings;
    settings.engine = EngineChoice::local;
    settings.localModelID = small.id;
    make(settings);
    installModel(small);
    BrainSettings& brain = open();
    ASSERT_NE(row(small).installed, nullptr);
    EXPECT_EQ(row(small).installed->text(), QStringLiteral("已下載"));
    const QStringList before = brain.rowIdentities();
    EXPECT_EQ(before.first(), tiny.id + "-0");

    click(row(small).remove);

    EXPECT_EQ(trash->moved, QStringList{ModelStore::modelFolder(small)});
    EXPECT_FALSE(ModelStore::isInstalled(small));
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(model->settings(), settings);
    // Every row is built anew and asks the store again: the deleted model can be downloaded, its
    // mark still filled.
    EXPECT_EQ(brain.refreshCount(), 1);
    EXPECT_EQ(brain.rowIdentities().first(), tiny.id + "-1");
    EXPECT_EQ(row(small).installed, nullptr);
    ASSERT_NE(row(small).download, nullptr);
    EXPECT_TRUE(row(small).selected);
}

TEST_F(BrainSettingsTest, ARemovalTheTrashRefusesIsDroppedSilently) {
    Trash::setCurrent(std::make_shared<test::FolderTrash>(QStringLiteral("no trash here")));
    make();
    installModel(small);
    BrainSettings& brain = open();
    click(row(small).remove);
    EXPECT_TRUE(ModelStore::isInstalled(small));
    EXPECT_EQ(brain.refreshCount(), 1);
    ASSERT_NE(row(small).remove, nullptr); // the store still has it, and the row says so
    EXPECT_TRUE(dialogs->alerts.isEmpty());
}

TEST_F(BrainSettingsTest, WhileADownloadRunsTheOtherDownloadsWaitAndInstalledRowsStay) {
    SilentHub hub;
    make();
    installModel(small);
    BrainSettings& brain = open();
    download(medium);

    EXPECT_EQ(brain.downloadingID(), medium.id);
    EXPECT_EQ(brain.download().downloader().phase().kind, Kind::listing);
    ASSERT_NE(row(medium).progress, nullptr);
    EXPECT_EQ(row(medium).progress->width(), 90);
    ASSERT_NE(row(medium).cancel, nullptr);
    EXPECT_EQ(row(medium).download, nullptr);
    for (const LocalModel& waiting : {tiny, large}) {
        ASSERT_NE(row(waiting).download, nullptr);
        EXPECT_FALSE(row(waiting).download->isEnabled());
    }
    ASSERT_NE(row(small).remove, nullptr);
    EXPECT_TRUE(row(small).remove->isEnabled());
    // Consent changes no setting.
    EXPECT_TRUE(writes.isEmpty());

    click(row(medium).cancel);

    EXPECT_FALSE(brain.downloadingID());
    EXPECT_EQ(brain.download().downloader().phase().kind, Kind::cancelled);
    for (const LocalModel& open : {tiny, medium, large}) {
        ASSERT_NE(row(open).download, nullptr);
        EXPECT_TRUE(row(open).download->isEnabled());
    }
    EXPECT_TRUE(writes.isEmpty());
}

TEST_F(BrainSettingsTest, AFailedDownloadShowsWhyAndCanBeTriedAgain) {
    // Nothing listens on the hub's port: the listing fails at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    make();
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        std::optional<test::English> language;
        if (english)
            language.emplace();
        std::optional<test::ScopedEnvironment> endpoint;
        endpoint.emplace("HF_ENDPOINT", QStringLiteral("http://127.0.0.1:%1").arg(port).toUtf8());
        BrainSettings& brain = open();
        EXPECT_FALSE(brain.failureLine()->isVisibleTo(&brain));
        download(tiny);

        ASSERT_TRUE(
            test::waitUntil([&] { return brain.download().downloader().phase().kind == Kind::failed; }));
        const QString message = brain.download().downloader().phase().message;
        EXPECT_FALSE(message.isEmpty());
        EXPECT_TRUE(brain.failureLine()->isVisibleTo(&brain));
        EXPECT_EQ(brain.failureLine()->text(),
                  (english ? QStringLiteral("Download failed: ") : QStringLiteral("下載失敗：")) + message);
        // The failure ends the tab's download: every model can be fetched again, the failed one too.
        EXPECT_FALSE(brain.downloadingID());
        for (const LocalModel& model : ModelCatalog::all()) {
            ASSERT_NE(row(model).download, nullptr) << model.id.toStdString();
            EXPECT_TRUE(row(model).download->isEnabled()) << model.id.toStdString();
        }
        EXPECT_TRUE(writes.isEmpty());

        // Trying again: the failure line goes while the new run is under way.
        endpoint.reset();
        SilentHub hub;
        download(tiny);
        EXPECT_EQ(brain.downloadingID(), tiny.id);
        EXPECT_FALSE(brain.failureLine()->isVisibleTo(&brain));
        click(row(tiny).cancel);
        EXPECT_FALSE(brain.downloadingID());
    }
}

TEST_F(BrainSettingsTest, ClosingTheWindowKeepsTheDownloadAndReopeningShowsIt) {
    SilentHub hub;
    make();
    open();
    download(large);
    const std::weak_ptr<ModelDownloader> running = runningDownload();
    ASSERT_FALSE(running.expired());

    close();

    ASSERT_FALSE(running.expired()) << "closing the window cut the download off";
    EXPECT_EQ(running.lock()->phase().kind, Kind::listing);

    BrainSettings& again = open();
    EXPECT_EQ(&again.download().downloader(), running.lock().get());
    EXPECT_EQ(again.downloadingID(), large.id);
    EXPECT_NE(row(large).progress, nullptr);
    EXPECT_FALSE(row(tiny).download->isEnabled());

    // Cancelled from the reopened window, it is let go.
    click(row(large).cancel);
    close();
    test::processReadyEvents();
    EXPECT_TRUE(running.expired());
}

TEST_F(BrainSettingsTest, AModelAnotherWindowFetchesIsShownAndNeverFetchedTwice) {
    SilentHub hub;
    make();
    // The wizard's download of the model, running when the settings open.
    std::shared_ptr<ModelDownloader> wizard = ModelDownloadKeeper::shared().make();
    wizard->start(medium);
    BrainSettings& brain = open();

    ASSERT_NE(row(medium).progress, nullptr);
    ASSERT_NE(row(medium).cancel, nullptr);
    EXPECT_EQ(row(medium).download, nullptr);
    // That download is the wizard's, not the tab's: the other models can still be fetched here.
    EXPECT_FALSE(brain.downloadingID());
    EXPECT_TRUE(row(tiny).download->isEnabled());

    // A consent given while the wizard's download was starting starts nothing more.
    dialogs->answers.push_back(true);
    brain.confirmDownload(medium);
    EXPECT_FALSE(brain.downloadingID());
    EXPECT_EQ(brain.download().downloader().phase().kind, Kind::idle);
    EXPECT_EQ(wizard->phase().kind, Kind::listing);

    // When the wizard's download ends, the row offers the download again.
    wizard->cancel();
    ASSERT_NE(row(medium).download, nullptr);
    EXPECT_TRUE(row(medium).download->isEnabled());
}

// --- downloads to their end, against a local hub ------------------------------------------------

// The hub sends 45.7% of the model (of exactly 1 MB in all) and holds the rest until released.
constexpr qint64 kWeightBytes = 999'978;
constexpr qint64 kHeldFrom = 456'978;

TEST_F(BrainSettingsTest, AFinishedDownloadBecomesTheEngineInTwoWritesWhateverWasChosenMeanwhile) {
    test::FakeHub hub(medium, kWeightBytes, kHeldFrom);
    StopSettings settings;
    settings.engine = EngineChoice::apple;
    settings.localModelID = tiny.id;
    make(settings);
    BrainSettings& brain = open();
    dialogs->answers.push_back(true);
    click(row(medium).download);
    ASSERT_TRUE(test::waitUntil([&] { return tab->download().downloader().receivedMB() >= hub.heldMB(); }));
    ASSERT_NE(row(medium).progress, nullptr);
    EXPECT_NEAR(row(medium).progress->value(), 0.457, 0.001);

    // "No AI" is chosen while the download runs.
    brain.engineButton(EngineChoice::rulesOnly)->click();
    ASSERT_EQ(writes.size(), 1);
    writes.clear();

    hub.release();
    ASSERT_TRUE(test::waitUntil([&] { return tab->download().downloader().phase().kind == Kind::done; }));

    // First the model, then the engine: the engine ends local.
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[0].localModelID, medium.id);
    EXPECT_EQ(writes[0].engine, EngineChoice::rulesOnly);
    EXPECT_EQ(writes[1].localModelID, medium.id);
    EXPECT_EQ(writes[1].engine, EngineChoice::local);
    EXPECT_FALSE(brain.downloadingID());
    EXPECT_EQ(brain.refreshCount(), 1);
    EXPECT_EQ(brain.rowIdentities().first(), tiny.id + "-1");
    ASSERT_NE(row(medium).installed, nullptr);
    EXPECT_NE(row(medium).remove, nullptr);
    EXPECT_TRUE(row(medium).selected);
    EXPECT_FALSE(row(tiny).selected);
    EXPECT_TRUE(brain.engineButton(EngineChoice::local)->isChecked());
    EXPECT_TRUE(row(tiny).download->isEnabled());
}

TEST_F(BrainSettingsTest, ADownloadLeftRunningByAClosedWindowStillHandsOver) {
    test::FakeHub hub(medium, kWeightBytes, kHeldFrom);
    make();
    open();
    dialogs->answers.push_back(true);
    click(row(medium).download);
    ASSERT_TRUE(test::waitUntil([&] { return tab->download().downloader().receivedMB() >= hub.heldMB(); }));
    const std::weak_ptr<ModelDownloader> running = ModelDownloadKeeper::shared().fetching(medium.id);
    ASSERT_FALSE(running.expired());

    tab.reset(); // the window closes
    test::processReadyEvents();
    ASSERT_FALSE(running.expired());

    // Reopened mid-download: the same download, at the same point.
    open();
    EXPECT_EQ(&tab->download().downloader(), running.lock().get());
    ASSERT_NE(row(medium).progress, nullptr);
    EXPECT_NEAR(row(medium).progress->value(), 0.457, 0.001);
    tab.reset(); // and closed again

    hub.release();
    ASSERT_TRUE(test::waitUntil([&] { return running.expired(); }));
    EXPECT_TRUE(ModelStore::isInstalled(medium));
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[1].localModelID, medium.id);
    EXPECT_EQ(writes[1].engine, EngineChoice::local);

    BrainSettings& fresh = open();
    EXPECT_FALSE(fresh.downloadingID());
    EXPECT_NE(row(medium).installed, nullptr);
}

TEST_F(BrainSettingsTest, TheWizardsDownloadIsFollowedAndLeavesTheSettingsToTheWizard) {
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
