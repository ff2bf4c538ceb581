// A press: the stage table, the AI road with its notices, the overrides, the countdown and the
// preview's own flips.
#include "ControllerFixture.h"
#include "ai/AIError.h"
#include "core/ModelCatalog.h"
#include "platform/Defaults.h"
#include "support/Languages.h"

using namespace marlek;
using namespace marlek::test;
using namespace std::chrono_literals;
using Stage = AppModel::Stage;

namespace {

const QString kSlack = QStringLiteral("com.tinyspeck.slackmacgap"); // chat: quit in focus
const QString kSpotify = QStringLiteral("com.spotify.client");      // media: quit in focus
const QString kNotes = QStringLiteral("org.example.Notes");         // no known kind: left to the AI
const QString kLedger = QStringLiteral("org.example.Ledger");       // protected below

// Fixture on top of ControllerTest that builds a known desktop before each test, and again
// whenever a table row needs a clean start.
class PressCycleTest : public ControllerTest {
protected:
    // A fresh desktop with Slack, Notes and the protected Ledger, and a controller in focus.
    void freshDesktop() {
        // The model is dropped first, before the defaults, workspace and script it was built on
        // are replaced. make() then builds a new one on the fresh services.
        model.reset();
        spin(5);
        Defaults::setStandard(std::make_shared<MemoryDefaults>());
        workspace = std::make_shared<CountingWorkspace>();
        Workspace::setShared(workspace);
        addApp(kSlack, QStringLiteral("Slack"));
        addApp(kNotes, QStringLiteral("Notes"));
        addApp(kLedger, QStringLiteral("Ledger"));
        script = std::make_shared<FakeAIScript>();
        make();
        // The focus scenario with kLedger protected is the starting point; rows and tests change
        // settings on top of it.
        change([](StopSettings& settings) {
            settings.scenario = Scenario::focus;
            settings.options.protectedBundleIDs = {kLedger};
        });
    }
    void SetUp() override {
        ControllerTest::SetUp();
        freshDesktop();
    }
    // Reports whether the model got out of the thinking stage within waitFor's wait, so an AI road
    // that hangs fails the assertion rather than blocking.
    bool settled() {
        return waitFor([&] { return model->stage() != Stage::thinking; });
    }
};

TEST_F(PressCycleTest, EveryRoadOfAPress) {
    // The first model of the catalog becomes localModelID in every row; it counts only for the row
    // that chooses EngineChoice::local, which expects the not-ready notice.
    const QString notDownloaded = ModelCatalog::all().first().id;
    // The notice expected whenever the chosen AI engine is not ready and the rules decide instead.
    const QString notReady = QStringLiteral("AI 模型沒準備好，這次用內建規則。");
    struct Row {
        const char* name;
        Scenario scenario;
        EngineChoice engine;
        bool systemModel;    // the system model is available
        bool protectAll;     // every app kept by a safety rule
        bool preview;        // previewBeforeQuit
        int autoGo;          // autoGoSeconds
        QList<Stage> stages; // entered up to the plan
        int asked;           // calls of the engine
        std::optional<QString> notice;
        int countdown;
    };
    // everything and rulesOnly never call the engine, and an unready system or local model skips
    // it with the notice. With every app protected, the memory scenario still passes through
    // thinking but asks nothing. The countdown equals autoGoSeconds as set, even 0 or -2, when the
    // preview shows something to quit, and 0 otherwise.
    const QList<Row> rows = {
        {"everything never asks the AI",
         Scenario::everything,
         EngineChoice::apple,
         true,
         false,
         true,
         3,
         {Stage::preview},
         0,
         std::nullopt,
         3},
        {"system model unavailable",
         Scenario::focus,
         EngineChoice::apple,
         false,
         false,
         true,
         3,
         {Stage::preview},
         0,
         notReady,
         3},
        {"local model not downloaded",
         Scenario::focus,
         EngineChoice::local,
         false,
         false,
         true,
         3,
         {Stage::preview},
         0,
         notReady,
         3},
        {"rules only",
         Scenario::focus,
         EngineChoice::rulesOnly,
         true,
         false,
         true,
         3,
         {Stage::preview},
         0,
         std::nullopt,
         3},
        {"the AI answers",
         Scenario::focus,
         EngineChoice::apple,
         true,
         false,
         true,
         3,
         {Stage::thinking, Stage::preview},
         1,
         std::nullopt,
         3},
        {"nothing for the AI to judge",
         Scenario::memory,
         EngineChoice::apple,
         true,
         true,
         true,
         3,
         {Stage::thinking, Stage::preview},
         0,
         std::nullopt,
         0},
        {"nothing to quit, preview off",
         Scenario::focus,
         EngineChoice::rulesOnly,
         true,
         true,
         false,
         3,
         {Stage::preview},
         0,
         std::nullopt,
         0},
        {"preview off",
         Scenario::focus,
         EngineChoice::rulesOnly,
         true,
         false,
         false,
         3,
         {Stage::quitting},
         0,
         std::nullopt,
         0},
        {"the AI answers, preview off",
         Scenario::focus,
         EngineChoice::apple,
         true,
         false,
         false,
         3,
         {Stage::thinking, Stage::quitting},
         1,
         std::nullopt,
         0},
        {"no countdown",
         Scenario::focus,
         EngineChoice::rulesOnly,
         true,
         false,
         true,
         0,
         {Stage::preview},
         0,
         std::nullopt,
         0},
        {"negative countdown",
         Scenario::focus,
         EngineChoice::rulesOnly,
         true,
         false,
         true,
         -2,
         {Stage::preview},
         0,
         std::nullopt,
         -2},
        {"long countdown",
         Scenario::focus,
         EngineChoice::rulesOnly,
         true,
         false,
         true,
         30,
         {Stage::preview},
         0,
         std::nullopt,
         30},
    };
    // With preview off, the press goes straight to quitting, unless nothing is left to quit; then
    // it stops in preview with no countdown.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh desktop, so no engine calls, notice, settings or workspace
        // requests carry over from the row before.
        freshDesktop();
        systemModel->setAvailability(row.systemModel
                                         ? SystemLanguageModel::Availability::available()
                                         : SystemLanguageModel::Availability::unavailable(
                                               SystemLanguageModel::UnavailableReason::modelNotReady));
        // Row settings are applied over freshDesktop's; protectAll replaces the protected list
        // with all three apps.
        change([&](StopSettings& settings) {
            settings.scenario = row.scenario;
            settings.engine = row.engine;
            settings.localModelID = notDownloaded;
            settings.previewBeforeQuit = row.preview;
            settings.autoGoSeconds = row.autoGo;
            if (row.protectAll)
                settings.options.protectedBundleIDs = {kSlack, kNotes, kLedger};
        });
        // The recorder is attached before the press so it catches the first stage entered as well.
        StageRecorder recorder(*model);
        model->pressStop();
        ASSERT_TRUE(settled());
        EXPECT_EQ(recorder.stages, row.stages);
        EXPECT_EQ(script->calls.size(), row.asked);
        EXPECT_EQ(model->notice(), row.notice);
        EXPECT_EQ(model->countdown(), row.countdown);
        // There are always three decisions, one for each app on the fresh desktop, whatever road
        // the press took.
        EXPECT_EQ(model->decisions().size(), 3);
        // A row that went to quitting must also reach done.
        if (row.stages.last() == Stage::quitting) {
            EXPECT_TRUE(waitForStage(Stage::done));
        }
    }
}

TEST_F(PressCycleTest, APressIsIgnoredWhileThinkingInPreviewAndWhileQuitting) {
    useAvailableAI();
    // The script is set never to answer before make(0.3) rebuilds the model, so the press stays in
    // thinking until the AI road ends.
    script->behaviour = FakeAIScript::Behaviour::never;
    make(0.3);
    change([](StopSettings& settings) {
        settings.scenario = Scenario::focus;
        settings.engine = EngineChoice::apple;
        settings.options.protectedBundleIDs = {kLedger};
    });
    model->pressStop();
    ASSERT_EQ(model->stage(), Stage::thinking);
    // A press that started a new run would list the workspace again, so an unchanged count shows
    // that the press was ignored.
    const int listings = workspace->listings;
    model->pressStop();
    EXPECT_EQ(workspace->listings, listings);
    // The thinking stage cannot be left before the AI road ends, here by the time limit.
    ASSERT_TRUE(waitForStage(Stage::preview));
    EXPECT_EQ(script->calls.size(), 1);

    const QList<Decision> plan = model->decisions();
    // In preview, a press changes neither the listing count nor the plan.
    model->pressStop();
    EXPECT_EQ(workspace->listings, listings);
    EXPECT_EQ(model->decisions(), plan);

    // go() enters quitting at once; a press there leaves both the stage and the listing count as
    // they were.
    model->go();
    ASSERT_EQ(model->stage(), Stage::quitting);
    model->pressStop();
    EXPECT_EQ(workspace->listings, listings);
    EXPECT_EQ(model->stage(), Stage::quitting);
}

TEST_F(PressCycleTest, APressFromDoneStartsTheNextPress) {
    // With preview off, the first press runs straight through to done.
    change([](StopSettings& settings) { settings.previewBeforeQuit = false; });
    model->pressStop();
    ASSERT_TRUE(waitForStage(Stage::done));
    ASSERT_FALSE(model->results().isEmpty());
    const QList<AppSnapshot> lastQuit = model->lastQuit();
    change([](StopSettings& settings) { settings.previewBeforeQuit = true; });

    // From done, a press starts a fresh run: with preview back on it stops in preview, and the
    // previous results are cleared.
    model->pressStop();
    EXPECT_EQ(model->stage(), Stage::preview);
    EXPECT_TRUE(model->results().isEmpty());
    // What the last run closed can still be reopened.
    EXPECT_EQ(model->lastQuit(), lastQuit);
    // kSlack, quit in the first run, no longer appears in the new plan; the other two follow in
    // name order.
    EXPECT_EQ(bundleIDs(model->decisions()), (QStringList{kLedger, kNotes}));
}

TEST_F(PressCycleTest, AnAIFailureGivesItsOwnTextAndTheRulesPlan) {
    struct Row {
        const char* name;
        FakeAIScript::Behaviour behaviour;
        std::exception_ptr error;
        bool english;
        QString notice;
    };
    // Every failure keeps the rules' plan and shows a notice of one fixed prefix plus the
    // failure's text. A runtime error's message appears word for word, while an unreadable answer
    // and a timeout get a localized sentence.
    const QList<Row> rows = {
        {"unreadable answer", FakeAIScript::Behaviour::fail,
         std::make_exception_ptr(AIError::unparseable(QStringLiteral("garbage"))), false,
         QStringLiteral("AI 這次沒派上用場：AI 的回答看不懂，這次改用內建規則")},
        {"unreadable answer in English", FakeAIScript::Behaviour::fail,
         std::make_exception_ptr(AIError::unparseable(QStringLiteral("garbage"))), true,
         QStringLiteral("AI didn't help this time: Couldn't read the AI's answer; using built-in rules")},
        {"an error of the runtime", FakeAIScript::Behaviour::fail,
         std::make_exception_ptr(std::runtime_error("the weights are damaged")), false,
         QStringLiteral("AI 這次沒派上用場：the weights are damaged")},
        {"no answer in time", FakeAIScript::Behaviour::never, nullptr, false,
         QStringLiteral("AI 這次沒派上用場：超過時間")},
        {"no answer in time, in English", FakeAIScript::Behaviour::never, nullptr, true,
         QStringLiteral("AI didn't help this time: Timed out")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The English object is held from before the model is built until after the notice is
        // read.
        std::optional<English> english;
        if (row.english)
            english.emplace();
        freshDesktop();
        make(0.05);
        useAvailableAI();
        script->behaviour = row.behaviour;
        script->error = row.error;
        model->pressStop();
        ASSERT_TRUE(settled());
        EXPECT_EQ(model->notice(), row.notice);
        // kNotes, which is left to the AI, falls back to a rule verdict, while kSlack keeps its
        // rule quit.
        EXPECT_EQ(decisionFor(model->decisions(), kNotes).source, VerdictSource::rule);
        EXPECT_EQ(decisionFor(model->decisions(), kSlack).verdict, Verdict::quit);
        EXPECT_EQ(model->stage(), Stage::preview);
        // An engine that took too long was told to stop, and has stopped.
        EXPECT_EQ(script->cancelled, row.behaviour == FakeAIScript::Behaviour::never ? 1 : 0);
        EXPECT_EQ(script->running, 0);
    }
}

TEST_F(PressCycleTest, TheAIJudgesTheCandidatesAndTheUsersFlipsWin) {
    const QString kAlpha = QStringLiteral("org.example.Alpha");
    const QString kZed = QStringLiteral("org.example.Zed");
    addApp(kZed, QStringLiteral("Zed"));
    addApp(kAlpha, QStringLiteral("Alpha"));
    useAvailableAI();
    change([](StopSettings& settings) { settings.options.userNote = QStringLiteral("a quiet afternoon"); });
    // Before any press, the pending set is every app no rule settles: kSlack is quit by the
    // scenario and kLedger is protected.
    ASSERT_EQ(model->aiPending(), (QSet<QString>{kAlpha, kNotes, kZed}));

    // Alpha flipped to quit; Zed to quit and back to keep.
    model->toggleLive(decisionFor(model->livePlan(), kAlpha));
    model->toggleLive(decisionFor(model->livePlan(), kZed));
    model->toggleLive(decisionFor(model->livePlan(), kZed));
    // Flips made before a press become overrides. A second flip does not remove the override; it
    // stores the flipped-back verdict.
    ASSERT_EQ(model->overrides(), (AppModel::Overrides{{kAlpha, Verdict::quit}, {kZed, Verdict::keep}}));

    // The script proposes the opposite of both overrides, a quit for kNotes, and a quit for the
    // protected kLedger, to show which source wins.
    script->suggestions = {
        {.bundleID = kAlpha, .verdict = Verdict::keep, .reason = QStringLiteral("still useful")},
        {.bundleID = kNotes, .verdict = Verdict::quit, .reason = QStringLiteral("not needed now")},
        {.bundleID = kZed, .verdict = Verdict::quit, .reason = QStringLiteral("idle")},
        {.bundleID = kLedger, .verdict = Verdict::quit, .reason = QStringLiteral("the AI cannot quit this")},
    };
    // Two presses show that the overrides survive a cancel and are applied again over the next
    // answer.
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        model->pressStop();
        ASSERT_TRUE(settled());
        ASSERT_EQ(script->calls.size(), press);
        // Every app no safety rule settles and the scenario leaves to the AI, flipped or not, in
        // the order of the snapshot (by name).
        const FakeAIScript::Call& call = script->calls.last();
        EXPECT_EQ(bundleIDs(call.apps), (QStringList{kAlpha, kNotes, kZed}));
        EXPECT_EQ(call.scenario, Scenario::focus);
        EXPECT_EQ(call.note, QStringLiteral("a quiet afternoon"));

        const QList<Decision>& plan = model->decisions();
        // The AI's verdict stands only where no override exists.
        EXPECT_EQ(decisionFor(plan, kNotes).source, VerdictSource::ai);
        EXPECT_EQ(decisionFor(plan, kNotes).verdict, Verdict::quit);
        const Decision zed = decisionFor(plan, kZed);
        EXPECT_EQ(zed.verdict, Verdict::keep);
        EXPECT_EQ(zed.source, VerdictSource::user);
        EXPECT_EQ(zed.reason, QStringLiteral("你選擇保留"));
        const Decision alpha = decisionFor(plan, kAlpha);
        EXPECT_EQ(alpha.verdict, Verdict::quit);
        EXPECT_EQ(alpha.source, VerdictSource::user);
        // A safety rule outranks the AI: kLedger stays kept and locked despite the suggested quit.
        EXPECT_EQ(decisionFor(plan, kLedger).verdict, Verdict::keep);
        EXPECT_TRUE(decisionFor(plan, kLedger).locked);
        EXPECT_EQ(model->notice(), std::nullopt);

        // Leaving the preview keeps the flips for the next press.
        model->cancel();
        EXPECT_EQ(model->stage(), Stage::idle);
        EXPECT_TRUE(model->decisions().isEmpty());
        EXPECT_EQ(model->overrides().size(), 2);
    }
}

TEST_F(PressCycleTest, TheCountdownShowsThreeTwoOneThenQuits) {
    QList<std::pair<int, qint64>> shown;
    // Each change of the countdown is logged with the clock time; quittingAt keeps only the first
    // entry into quitting.
    QObject::connect(model.get(), &AppModel::countdownChanged, model.get(), [&] {
        shown.append({model->countdown(), now()});
    });
    qint64 quittingAt = -1;
    QObject::connect(model.get(), &AppModel::stageChanged, model.get(), [&] {
        if (model->stage() == Stage::quitting && quittingAt < 0)
            quittingAt = now();
    });
    // The times are compared exactly against the press time: 3 at the press, then 2, 1 and 0 at
    // +1000, +2000 and +3000, with quitting also at +3000.
    const qint64 pressed = now();
    model->pressStop();
    EXPECT_EQ(model->stage(), Stage::preview);
    ASSERT_TRUE(waitForStage(Stage::quitting));

    // One second a step, and quitting as the last one ends.
    const QList<std::pair<int, qint64>> expected{
        {3, pressed}, {2, pressed + 1000}, {1, pressed + 2000}, {0, pressed + 3000}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(quittingAt, pressed + 3000);
    // The plan quits exactly one app, so there is exactly one terminate request.
    EXPECT_EQ(workspace->requested(FakeWorkspaceRequest::terminate).size(), 1);
}

TEST_F(PressCycleTest, AFlipInThePreviewStopsTheCountdownAndChangesOnlyThatPlan) {
    addApp(kSpotify, QStringLiteral("Spotify"));
    change([](StopSettings& settings) { settings.autoGoSeconds = 1; });
    model->pressStop();
    ASSERT_EQ(model->stage(), Stage::preview);
    // Both are quit by the focus scenario and are listed in name order.
    ASSERT_EQ(bundleIDs(model->quitList()), (QStringList{kSlack, kSpotify}));

    const Decision slack = decisionFor(model->decisions(), kSlack);
    // toggle acts on the running preview. It zeroes the countdown and changes only decisions(),
    // leaving overrides() empty, unlike toggleLive.
    model->toggle(slack);
    EXPECT_EQ(model->countdown(), 0);
    const Decision flipped = decisionFor(model->decisions(), kSlack);
    EXPECT_EQ(flipped.verdict, Verdict::keep);
    EXPECT_EQ(flipped.source, VerdictSource::user);
    EXPECT_EQ(flipped.reason, QStringLiteral("你選擇保留"));
    EXPECT_TRUE(model->overrides().isEmpty());

    // The countdown would have ended after one second: nothing quits until the button.
    spin(1500);
    EXPECT_EQ(model->stage(), Stage::preview);
    EXPECT_TRUE(workspace->requests().isEmpty());

    // A stale decision (the one before the flip) and a locked one change nothing.
    const QList<Decision> plan = model->decisions();
    model->toggle(slack);
    model->toggle(decisionFor(plan, kLedger));
    EXPECT_EQ(model->decisions(), plan);

    // Flipped back and forth, a lamp shows the user's choice each time.
    model->toggle(flipped);
    EXPECT_EQ(decisionFor(model->decisions(), kSlack).verdict, Verdict::quit);
    EXPECT_EQ(decisionFor(model->decisions(), kSlack).reason, QStringLiteral("你選擇關閉"));

    // With every quit lamp flipped to keep there is nothing left to quit.
    model->toggle(decisionFor(model->decisions(), kSlack));
    model->toggle(decisionFor(model->decisions(), kSpotify));
    // With the quit list empty, firing is false and go() returns to idle without any workspace
    // request.
    EXPECT_TRUE(model->quitList().isEmpty());
    EXPECT_FALSE(model->firing());
    model->go();
    EXPECT_EQ(model->stage(), Stage::idle);
    EXPECT_TRUE(workspace->requests().isEmpty());
}

TEST_F(PressCycleTest, CancellingThePreviewKeepsTheNoticeAndRefreshesTheLivePlan) {
    change([](StopSettings& settings) {
        // The local engine is not ready here, so the press yields a notice that the cancel must
        // keep.
        settings.engine = EngineChoice::local;
        settings.autoGoSeconds = 1;
    });
    model->pressStop();
    ASSERT_EQ(model->stage(), Stage::preview);
    ASSERT_TRUE(model->notice().has_value());
    // An app added during the preview must show up in the live plan after the cancel: four apps,
    // up from three.
    workspace->add({.bundleIdentifier = kSpotify, .localizedName = QStringLiteral("Spotify")});

    model->cancel();
    EXPECT_EQ(model->stage(), Stage::idle);
    EXPECT_TRUE(model->decisions().isEmpty());
    EXPECT_EQ(model->countdown(), 0);
    EXPECT_TRUE(model->notice().has_value());
    EXPECT_EQ(model->livePlan().size(), 4);
    // The countdown that was running does not quit anything after the cancel.
    spin(1500);
    EXPECT_TRUE(workspace->requests().isEmpty());
    EXPECT_EQ(model->stage(), Stage::idle);
}

} // namespace
