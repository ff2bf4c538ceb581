// The local engine in the controller: one cached engine per chosen model, loaded ahead of time by
// the warm-up and dropped again by the idle unload.
#include "ControllerFixture.h"
#include "ai/ModelStore.h"
#include "core/ModelCatalog.h"

#include <QSignalSpy>

using namespace marlek;
using namespace marlek::test;
using Stage = AppModel::Stage;

namespace {

const QString kUnloadLine = QStringLiteral("ai-unload idle");
const QString kNotes = QStringLiteral("org.example.Notes"); // of no known kind: asked in focus

// Two of the catalog's models are installed before make(); the third is left not downloaded.
class LocalEngineTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        addApp(kNotes, QStringLiteral("Notes"));
        ASSERT_TRUE(installModel(installed));
        ASSERT_TRUE(installModel(other));
        make();
    }
    static int unloads() { return int(logLines().count(kUnloadLine)); }
    void choose(EngineChoice engine, Scenario scenario, const LocalModel& model) {
        change([&](StopSettings& settings) {
            settings.engine = engine;
            settings.scenario = scenario;
            settings.localModelID = model.id;
        });
    }

    // Indexing the catalog needs it to hold at least three models.
    const LocalModel installed = ModelCatalog::all()[0];
    const LocalModel other = ModelCatalog::all()[1];
    const LocalModel notDownloaded = ModelCatalog::all()[2];
};

// engine() returns the same cached pointer while the same model stays chosen, and mlx() gives that
// engine.
TEST_F(LocalEngineTest, OneEngineIsKeptPerChosenModel) {
    choose(EngineChoice::local, Scenario::focus, installed);
    const std::shared_ptr<AIEngine> first = model->engine();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(model->engine(), first);
    EXPECT_EQ(model->mlx(), first);
    EXPECT_EQ(model->mlx()->model(), installed);

    choose(EngineChoice::local, Scenario::focus, other);
    const std::shared_ptr<AIEngine> second = model->engine();
    EXPECT_NE(second, first);
    EXPECT_EQ(model->mlx()->model(), other);

    // Another engine setting, or a model that is not there, leaves the cached engine alone.
    choose(EngineChoice::rulesOnly, Scenario::focus, other);
    // A rules-only setting or a missing model makes engine() null, yet mlx() still holds the last
    // engine made, and choosing its model again reuses it; localEnginesMade shows only two engines
    // were ever made.
    EXPECT_EQ(model->engine(), nullptr);
    choose(EngineChoice::local, Scenario::focus, notDownloaded);
    EXPECT_EQ(model->engine(), nullptr);
    EXPECT_EQ(model->mlx(), second);
    choose(EngineChoice::local, Scenario::focus, other);
    EXPECT_EQ(model->engine(), second);
    EXPECT_EQ(localEnginesMade, 2);
}

// With an unload time of zero, a scheduled unload would show within the 100 ms spin; none of these
// settings starts a load, makes an engine or schedules an unload.
TEST_F(LocalEngineTest, AWarmUpLoadsOnlyWhatAPressWouldAsk) {
    setUnloadSeconds("0");
    struct Row {
        const char* name;
        EngineChoice engine;
        Scenario scenario;
        const LocalModel* model;
    };
    const QList<Row> rows = {
        {"system model", EngineChoice::apple, Scenario::focus, &installed},
        {"rules only", EngineChoice::rulesOnly, Scenario::focus, &installed},
        {"a press that never asks", EngineChoice::local, Scenario::everything, &installed},
        {"model not downloaded", EngineChoice::local, Scenario::focus, &notDownloaded},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        choose(row.engine, row.scenario, *row.model);
        model->warmUpAI();
        spin(100);
        EXPECT_EQ(runner.loadsStarted(), 0);
        EXPECT_EQ(model->mlx(), nullptr);
        EXPECT_EQ(unloads(), 0);
    }
}

TEST_F(LocalEngineTest, AWarmedUpModelIsDroppedAfterTheIdleTime) {
    setUnloadSeconds("5");
    choose(EngineChoice::local, Scenario::focus, installed);
    model->warmUpAI();
    ASSERT_TRUE(waitFor([&] { return model->mlx() && model->mlx()->isLoaded(); }));
    const qint64 loadedAt = now();
    EXPECT_EQ(runner.loadsFinished(), 1);

    spin(4999);
    EXPECT_TRUE(model->mlx()->isLoaded());
    EXPECT_EQ(unloads(), 0);
    spin(1);
    // The unload lands exactly five seconds after the load was seen finished, and frees the
    // runner.
    EXPECT_EQ(now(), loadedAt + 5000);
    EXPECT_FALSE(model->mlx()->isLoaded());
    EXPECT_EQ(runner.liveRunners(), 0);
    EXPECT_EQ(unloads(), 1);
    // The engine itself stays, ready to load again.
    EXPECT_EQ(model->mlx()->model(), installed);
    EXPECT_EQ(localEnginesMade, 1);
}

// Warm-ups at 0, 1000 and 2000 ms load the model once; the unload is due at 7000 ms, so the 3999
// ms spin after the loop reaches 6999 ms with the model still loaded.
TEST_F(LocalEngineTest, EachWarmUpRestartsTheIdleTime) {
    setUnloadSeconds("5");
    // The panel warms up at every change of the scenario.
    for (Scenario scenario : {Scenario::focus, Scenario::session, Scenario::memory}) {
        choose(EngineChoice::local, scenario, installed);
        model->warmUpAI();
        spin(1000);
    }
    EXPECT_EQ(runner.loadsFinished(), 1);
    // Due five seconds after the last warm-up, one second ago.
    spin(3999);
    EXPECT_TRUE(model->mlx()->isLoaded());
    spin(1);
    EXPECT_FALSE(model->mlx()->isLoaded());
    spin(10000);
    EXPECT_EQ(unloads(), 1);
}

// A failed load shows no notice and still leads to the unload two seconds after the warm-up.
TEST_F(LocalEngineTest, AFailedWarmUpIsSilentAndStillSchedulesTheUnload) {
    setUnloadSeconds("2");
    choose(EngineChoice::local, Scenario::focus, installed);
    runner.failNextLoad(std::runtime_error("the weights are damaged"));
    model->warmUpAI();
    spin(1999);
    EXPECT_EQ(runner.loadsStarted(), 1);
    EXPECT_FALSE(model->mlx()->isLoaded());
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(unloads(), 0);
    spin(1);
    EXPECT_EQ(unloads(), 1);
}

TEST_F(LocalEngineTest, APressKeepsItsModelWhileThinkingAndDropsItAfter) {
    setUnloadSeconds("1");
    choose(EngineChoice::local, Scenario::focus, installed);
    runner.answer(QStringLiteral(R"({"decisions":[{"n":1,"app":"Notes","action":"quit","reason":"idle"}]})"),
                  std::chrono::milliseconds(3000));
    model->pressStop();
    ASSERT_EQ(model->stage(), Stage::thinking);
    // An unload that comes due while the model is answering leaves it loaded.
    model->scheduleUnload(0.5);
    spin(1000);
    ASSERT_EQ(model->stage(), Stage::thinking);
    EXPECT_TRUE(model->mlx()->isLoaded());
    EXPECT_EQ(unloads(), 0);

    ASSERT_TRUE(waitFor([&] { return model->stage() != Stage::thinking; }));
    const Decision notes = decisionFor(model->decisions(), kNotes);
    EXPECT_EQ(notes.verdict, Verdict::quit);
    EXPECT_EQ(notes.source, VerdictSource::ai);
    EXPECT_FALSE(model->mlx()->lastRaw().isEmpty());
    EXPECT_TRUE(model->mlx()->isLoaded());
    // The press's own idle time, from its end.
    spin(999);
    EXPECT_TRUE(model->mlx()->isLoaded());
    spin(1);
    EXPECT_FALSE(model->mlx()->isLoaded());
    EXPECT_EQ(unloads(), 1);
}

// The press keeps the engine it captured at the start: switching models mid-answer changes
// engine(), but the runner was called only once, with the first model's folder.
TEST_F(LocalEngineTest, APressKeepsTheEngineItStartedWith) {
    choose(EngineChoice::local, Scenario::focus, installed);
    runner.answer(QStringLiteral(R"({"decisions":[{"n":1,"app":"Notes","action":"quit","reason":"idle"}]})"),
                  std::chrono::milliseconds(1000));
    model->pressStop();
    const std::shared_ptr<MLXEngine> asked = model->mlx();
    // Another model is chosen and read while the first one answers.
    choose(EngineChoice::local, Scenario::focus, other);
    ASSERT_NE(model->engine(), asked);
    ASSERT_TRUE(waitFor([&] { return model->stage() != Stage::thinking; }));
    EXPECT_EQ(decisionFor(model->decisions(), kNotes).source, VerdictSource::ai);
    EXPECT_FALSE(asked->lastRaw().isEmpty());
    ASSERT_EQ(runner.calls().size(), 1);
    EXPECT_EQ(runner.calls()[0].folder, ModelStore::modelFolder(installed));
}

} // namespace
