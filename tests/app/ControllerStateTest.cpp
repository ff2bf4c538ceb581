// The controller's state, settings handling, live plan, lamp flips in idle and derived values.
#include "ControllerFixture.h"
#include "ai/ModelStore.h"
#include "core/Lang.h"
#include "core/ModelCatalog.h"
#include "platform/Defaults.h"
#include "support/Files.h"
#include "support/Languages.h"
#include "support/Snapshots.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <limits>

using namespace marlek;
using namespace marlek::test;
using Stage = AppModel::Stage;

namespace {

// Slack is of a kind the rules know (chat), so in focus its lamp is decided by rule. Notes and
// Ledger are of no known kind, so they fall to the AI wherever the scenario leaves apps to it.
const QString kSlack = QStringLiteral("com.tinyspeck.slackmacgap"); // chat
const QString kNotes = QStringLiteral("org.example.Notes");         // of no known kind
const QString kLedger = QStringLiteral("org.example.Ledger");       // of no known kind, protected below

class ControllerStateTest : public ControllerTest {
protected:
    // Slack, Notes and Ledger, Ledger on the protection list, in the focus scenario.
    void addThreeApps() {
        addApp(kSlack, QStringLiteral("Slack"));
        addApp(kNotes, QStringLiteral("Notes"));
        addApp(kLedger, QStringLiteral("Ledger"));
    }
    // Protection locks Ledger's lamp, so Ledger is never pending and its lamp never flips.
    void protectLedgerInFocus() {
        change([](StopSettings& settings) {
            settings.scenario = Scenario::focus;
            settings.options.protectedBundleIDs = {kLedger};
        });
    }
};

TEST_F(ControllerStateTest, CreatingLoadsTheSettingsAndStartsNothing) {
    // Settings saved before make must come back whole, including onboarded, scenario and
    // autoGoSeconds.
    StopSettings stored;
    stored.onboarded = true;
    stored.scenario = Scenario::memory;
    stored.autoGoSeconds = 7;
    stored.save();
    addApp(kSlack, QStringLiteral("Slack"));

    make();
    EXPECT_EQ(model->settings(), stored);
    EXPECT_EQ(model->stage(), Stage::idle);
    EXPECT_TRUE(model->livePlan().isEmpty());
    // No inventory and no observers until the panel starts the live plan.
    workspace->launch({.bundleIdentifier = kNotes, .localizedName = QStringLiteral("Notes")});
    // The 20 ms spin lets any queued or timed work run before the count is read.
    spin(20);
    EXPECT_EQ(workspace->listings, 0);
    EXPECT_TRUE(model->livePlan().isEmpty());
}

TEST_F(ControllerStateTest, WritingAnEqualValueSavesAndRefreshesNothing) {
    addApp(kSlack, QStringLiteral("Slack"));
    make();
    QSignalSpy changed(model.get(), &AppModel::settingsChanged);
    // This copy equals the current settings. It must give no signal and no write: the key stays
    // absent from the fresh store, and no refresh happens.
    model->setSettings(StopSettings(model->settings()));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(Defaults::standard().data(StopSettings::defaultsKey).has_value());
    EXPECT_EQ(workspace->listings, 0);
}

TEST_F(ControllerStateTest, ANoteChangeSavesAndRefreshesButKeepsTheOverrides) {
    addThreeApps();
    make();
    // Under custom, tapping Slack leaves exactly one override to carry through the note change.
    change([](StopSettings& settings) { settings.scenario = Scenario::custom; });
    model->toggleLive(decisionFor(model->livePlan(), kSlack));
    const AppModel::Overrides flipped = model->overrides();
    ASSERT_EQ(flipped.size(), 1);
    const int listings = workspace->listings;

    QSignalSpy changed(model.get(), &AppModel::settingsChanged);
    // A note change is not a rule change. It brings one signal, one save and one refresh (listings
    // + 1), and the flip survives.
    change([](StopSettings& settings) { settings.options.userNote = QStringLiteral("keep the notes"); });
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(StopSettings::load(), model->settings());
    EXPECT_EQ(StopSettings::load().options.userNote, QStringLiteral("keep the notes"));
    EXPECT_EQ(workspace->listings, listings + 1);
    EXPECT_EQ(model->overrides(), flipped);

    // Another scenario forgets every flip, and the live plan shows the new scenario's rules.
    change([](StopSettings& settings) { settings.scenario = Scenario::focus; });
    EXPECT_TRUE(model->overrides().isEmpty());
    EXPECT_EQ(decisionFor(model->livePlan(), kSlack).source, VerdictSource::rule);
    EXPECT_EQ(StopSettings::load().scenario, Scenario::focus);
}

// A store that takes nothing more once told to (a home that became read-only or full).
class RefusingDefaults : public MemoryDefaults {
public:
    // Fails every write once refusing is set; until then it stores values as MemoryDefaults does.
    bool setValue(const QString& key, const QVariant& value) override {
        return !refusing && MemoryDefaults::setValue(key, value);
    }
    bool refusing = false;
};

TEST_F(ControllerStateTest, ASettingTheStoreCannotKeepIsNotTakenEither) {
    const auto store = std::make_shared<RefusingDefaults>();
    Defaults::setStandard(store);
    addThreeApps();
    make();
    change([](StopSettings& settings) { settings.scenario = Scenario::focus; });
    model->toggleLive(decisionFor(model->livePlan(), kSlack));
    // kept, flipped and listings are the baseline that each row must leave untouched.
    const StopSettings kept = model->settings();
    const AppModel::Overrides flipped = model->overrides();
    const int listings = workspace->listings;

    struct Row {
        const char* name;
        bool refusing;
        std::function<void(StopSettings&)> edit;
    };
    // There are two ways a save can fail. Either the store refuses the write, or the value
    // (infinity) cannot be written as JSON even though the store would take it.
    const QList<Row> rows = {
        {"a read-only home", true, [](StopSettings& settings) { settings.scenario = Scenario::memory; }},
        {"a time limit JSON cannot hold", false,
         [](StopSettings& settings) { settings.quitTimeout = std::numeric_limits<double>::infinity(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store->refusing = row.refusing;
        QSignalSpy changed(model.get(), &AppModel::settingsChanged);
        change(row.edit);
        // The model keeps its old settings rather than values that exist only in memory, so what
        // is shown matches what loads next time.
        EXPECT_EQ(model->settings(), kept);
        EXPECT_EQ(StopSettings::load(), kept);
        // The views hear of it, to show the settings as they are; nothing else moves.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(model->overrides(), flipped);
        EXPECT_EQ(workspace->listings, listings);
    }
}

TEST_F(ControllerStateTest, PendingLampsFollowScenarioAndEngineSettingNotAvailability) {
    struct Row {
        const char* name;
        Scenario scenario;
        EngineChoice engine;
        std::optional<QString> localModelID;
        QSet<QString> pending;
    };
    // SetUp clears the models folder, so the first catalogued model has no files here.
    const QString catalogued = ModelCatalog::all().first().id; // never downloaded here
    // Pending depends only on scenario and engine choice. Focus leaves Notes to the AI even with
    // no model downloaded, chosen or available. Memory and custom leave Slack too, rulesOnly and
    // everything leave no app pending, and Ledger never appears.
    const QList<Row> rows = {
        {"focus, local model not downloaded", Scenario::focus, EngineChoice::local, catalogued, {kNotes}},
        {"focus, no local model chosen", Scenario::focus, EngineChoice::local, std::nullopt, {kNotes}},
        {"focus, system model unavailable", Scenario::focus, EngineChoice::apple, std::nullopt, {kNotes}},
        {"session", Scenario::session, EngineChoice::apple, std::nullopt, {kNotes}},
        {"memory leaves every app to the AI",
         Scenario::memory,
         EngineChoice::apple,
         std::nullopt,
         {kSlack, kNotes}},
        {"custom", Scenario::custom, EngineChoice::local, catalogued, {kSlack, kNotes}},
        {"focus, rules only", Scenario::focus, EngineChoice::rulesOnly, std::nullopt, {}},
        {"everything never asks", Scenario::everything, EngineChoice::apple, std::nullopt, {}},
    };
    addThreeApps();
    make();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        change([&](StopSettings& settings) {
            settings.scenario = row.scenario;
            settings.engine = row.engine;
            settings.localModelID = row.localModelID;
            // Ledger stays protected in every row, and the plan always holds all three apps.
            settings.options.protectedBundleIDs = {kLedger};
        });
        EXPECT_EQ(model->aiPending(), row.pending);
        EXPECT_EQ(model->livePlan().size(), 3);
    }
}

TEST_F(ControllerStateTest, LampFlipsInIdleAreRememberedAndShownInTheLivePlan) {
    addThreeApps();
    make();
    protectLedgerInFocus();
    // With the system engine chosen but still unavailable, Notes is pending in focus.
    change([](StopSettings& settings) { settings.engine = EngineChoice::apple; });
    ASSERT_EQ(model->aiPending(), QSet<QString>{kNotes});
    const Decision plannedNotes = decisionFor(model->livePlan(), kNotes);
    // Notes is planned keep while it waits; this is the decision that the second tap must bring
    // back.
    ASSERT_EQ(plannedNotes.verdict, Verdict::keep);

    // A quit lamp becomes keep.
    model->toggleLive(decisionFor(model->livePlan(), kSlack));
    EXPECT_EQ(model->overrides().value(kSlack), Verdict::keep);
    Decision slack = decisionFor(model->livePlan(), kSlack);
    EXPECT_EQ(slack.verdict, Verdict::keep);
    // A user flip shows with source user and a reason of its own in place of the rule's.
    EXPECT_EQ(slack.source, VerdictSource::user);
    EXPECT_EQ(slack.reason, QStringLiteral("你選擇保留"));

    // A pending lamp becomes quit on its first tap, whatever its rule said, and is no longer
    // pending.
    model->toggleLive(decisionFor(model->livePlan(), kNotes));
    EXPECT_EQ(model->overrides().value(kNotes), Verdict::quit);
    EXPECT_FALSE(model->aiPending().contains(kNotes));
    Decision notes = decisionFor(model->livePlan(), kNotes);
    EXPECT_EQ(notes.verdict, Verdict::quit);
    EXPECT_EQ(notes.reason, QStringLiteral("你選擇關閉"));

    // Tapped again it is keep, which is what the rules say: the planned decision shows unchanged.
    model->toggleLive(notes);
    EXPECT_EQ(model->overrides().value(kNotes), Verdict::keep);
    EXPECT_EQ(decisionFor(model->livePlan(), kNotes), plannedNotes);
    EXPECT_FALSE(model->aiPending().contains(kNotes));

    // A locked lamp does not flip, and an override for it would not count either.
    const Decision ledger = decisionFor(model->livePlan(), kLedger);
    ASSERT_TRUE(ledger.locked);
    const AppModel::Overrides before = model->overrides();
    model->toggleLive(ledger);
    EXPECT_EQ(model->overrides(), before);
    AppModel::Overrides forced = before;
    // refreshLive ignores an override set directly, bypassing toggleLive, when the app is locked.
    forced.insert(kLedger, Verdict::quit);
    model->setOverrides(forced);
    model->refreshLive();
    EXPECT_EQ(decisionFor(model->livePlan(), kLedger), ledger);
}

// In the memory scenario every app is left to the AI, so a lamp the rules already mark quit (an app
// idle for over two hours) is pending as well. Its first tap is "quit it", as for every pending
// lamp, not a flip of what the rules show; only the second tap keeps it.
TEST_F(ControllerStateTest, APendingLampTheRulesWouldQuitIsQuitAfterItsFirstTap) {
    // Launched three hours ago, the app is past the two-hour mark at which the rules quit it.
    addApp(kNotes, QStringLiteral("Notes"), {.launchDate = QDateTime::currentDateTime().addSecs(-3 * 3600)});
    make();
    change([](StopSettings& settings) {
        settings.scenario = Scenario::memory;
        settings.engine = EngineChoice::apple;
    });
    ASSERT_EQ(model->aiPending(), QSet<QString>{kNotes});
    const Decision planned = decisionFor(model->livePlan(), kNotes);
    ASSERT_EQ(planned.verdict, Verdict::quit);
    ASSERT_EQ(planned.source, VerdictSource::rule);

    model->toggleLive(planned);
    // The first tap records quit, the same as the rule, and clears the pending lamp.
    EXPECT_EQ(model->overrides(), (AppModel::Overrides{{kNotes, Verdict::quit}}));
    EXPECT_TRUE(model->aiPending().isEmpty());
    // The choice agrees with the rules: the lamp shows the planned decision, now for sure.
    EXPECT_EQ(decisionFor(model->livePlan(), kNotes), planned);

    model->toggleLive(decisionFor(model->livePlan(), kNotes));
    EXPECT_EQ(model->overrides(), (AppModel::Overrides{{kNotes, Verdict::keep}}));
    const Decision kept = decisionFor(model->livePlan(), kNotes);
    EXPECT_EQ(kept.verdict, Verdict::keep);
    // Only a choice that disagrees with the rules shows as the user's.
    EXPECT_EQ(kept.source, VerdictSource::user);
    EXPECT_TRUE(model->aiPending().isEmpty());
}

TEST_F(ControllerStateTest, TheLivePlanIsLeftAloneOutsideIdleAndWhileFrozen) {
    addApp(kSlack, QStringLiteral("Slack"));
    make();
    // An explicit refresh fills the plan without startLive. Notes is added afterwards, so a plan
    // of two proves that a refresh ran.
    model->refreshLive();
    const QList<Decision> shown = model->livePlan();
    ASSERT_EQ(shown.size(), 1);
    workspace->add({.bundleIdentifier = kNotes, .localizedName = QStringLiteral("Notes")});

    struct Row {
        const char* name;
        Stage stage;
        bool frozen;
    };
    // Every non-idle stage, and idle while the demo is frozen, must skip the workspace read and
    // keep the shown plan of one.
    for (const Row& row : {Row{"thinking", Stage::thinking, false}, Row{"preview", Stage::preview, false},
                           Row{"quitting", Stage::quitting, false}, Row{"done", Stage::done, false},
                           Row{"frozen in idle", Stage::idle, true}}) {
        SCOPED_TRACE(row.name);
        model->setStage(row.stage);
        model->setDemoFrozen(row.frozen);
        const int listings = workspace->listings;
        model->refreshLive();
        EXPECT_EQ(workspace->listings, listings);
        EXPECT_EQ(model->livePlan(), shown);
    }
    model->setStage(Stage::idle);
    model->setDemoFrozen(false);
    // Back in idle and unfrozen, the refresh finds both apps.
    model->refreshLive();
    EXPECT_EQ(model->livePlan().size(), 2);
}

TEST_F(ControllerStateTest, TheLivePlanFollowsTheWorkspaceOnceStarted) {
    const RunningApplication slack = addApp(kSlack, QStringLiteral("Slack"));
    make();
    // startLive lists once at once, then refreshes on launches, changes of the frontmost app and
    // exits.
    model->startLive();
    EXPECT_EQ(workspace->listings, 1);
    EXPECT_EQ(model->livePlan().size(), 1);

    const RunningApplication notes =
        workspace->launch({.bundleIdentifier = kNotes, .localizedName = QStringLiteral("Notes")});
    // A launch and a change of the frontmost app each refresh at once, one listing apiece.
    EXPECT_EQ(workspace->listings, 2);
    EXPECT_EQ(model->livePlan().size(), 2);
    workspace->setFrontmost(notes.processIdentifier);
    EXPECT_EQ(workspace->listings, 3);
    // An exit's refresh does not happen at once, so the clock is moved until the fourth listing.
    workspace->exit(slack.processIdentifier);
    EXPECT_TRUE(waitFor([&] { return workspace->listings == 4; }));
    EXPECT_EQ(bundleIDs(model->livePlan()), QStringList{kNotes});

    // A notification without a process still refreshes.
    Q_EMIT workspace->didTerminateApplication(RunningApplication{});
    EXPECT_EQ(workspace->listings, 5);

    // Installed once: a second start neither refreshes nor doubles the observers.
    model->startLive();
    EXPECT_EQ(workspace->listings, 5);
    workspace->launch({.bundleIdentifier = kLedger, .localizedName = QStringLiteral("Ledger")});
    EXPECT_EQ(workspace->listings, 6);

    // The observers go with the controller.
    model.reset();
    workspace->launch({.bundleIdentifier = QStringLiteral("org.example.Late")});
    EXPECT_EQ(workspace->listings, 6);
}

TEST_F(ControllerStateTest, TheLivePlanIsRefreshedEveryFiveSeconds) {
    addApp(kSlack, QStringLiteral("Slack"));
    make();
    model->startLive();
    ASSERT_EQ(workspace->listings, 1);
    // The periodic refresh falls exactly 5000 ms after start: nothing after 4999 ms, one listing
    // after 1 ms more, then one every 5000 ms.
    spin(4999);
    EXPECT_EQ(workspace->listings, 1);
    spin(1);
    EXPECT_EQ(workspace->listings, 2);
    spin(5000);
    EXPECT_EQ(workspace->listings, 3);
    // Not while a press is under way, and again once it is over.
    model->setStage(Stage::preview);
    spin(5000);
    EXPECT_EQ(workspace->listings, 3);
    model->setStage(Stage::idle);
    spin(5000);
    EXPECT_EQ(workspace->listings, 4);
}

TEST_F(ControllerStateTest, EngineLabelsInBothLanguages) {
    const LocalModel catalogued = ModelCatalog::all().first();
    const LocalModel installed = ModelCatalog::all().last();
    // An empty marker file is enough for the last catalogued model to count as installed. It is
    // removed at the end so later tests see no model.
    ASSERT_TRUE(writeFile(ModelStore::markerPath(installed), {}));

    struct Row {
        const char* name;
        EngineChoice engine;
        bool systemModel;
        std::optional<QString> localModelID;
        QString chinese;
        QString english;
    };
    // An ID outside the catalog reads as no model chosen. The rules-only label ignores the system
    // model's state.
    const QList<Row> rows = {
        {"system model available", EngineChoice::apple, true, std::nullopt,
         QStringLiteral("Apple Intelligence"), QStringLiteral("Apple Intelligence")},
        {"system model unavailable", EngineChoice::apple, false, std::nullopt,
         QStringLiteral("Apple Intelligence（不可用）"), QStringLiteral("Apple Intelligence (unavailable)")},
        {"no model chosen", EngineChoice::local, false, std::nullopt, QStringLiteral("未選模型"),
         QStringLiteral("No model selected")},
        {"unknown model", EngineChoice::local, false, QStringLiteral("nobody/nothing"),
         QStringLiteral("未選模型"), QStringLiteral("No model selected")},
        {"model not downloaded", EngineChoice::local, false, catalogued.id,
         catalogued.displayName + QStringLiteral("（未下載）"),
         catalogued.displayName + QStringLiteral(" (not downloaded)")},
        {"model installed", EngineChoice::local, false, installed.id, installed.displayName,
         installed.displayName},
        {"rules only", EngineChoice::rulesOnly, true, std::nullopt, QStringLiteral("內建規則"),
         QStringLiteral("Built-in rules")},
    };
    make();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        systemModel->setAvailability(row.systemModel
                                         ? SystemLanguageModel::Availability::available()
                                         : SystemLanguageModel::Availability::unavailable(
                                               SystemLanguageModel::UnavailableReason::modelNotReady));
        change([&](StopSettings& settings) {
            settings.engine = row.engine;
            settings.localModelID = row.localModelID;
        });
        {
            // Each language object sets the label language only for its own block.
            Chinese chinese;
            EXPECT_EQ(model->engineLabel(), row.chinese);
        }
        {
            English english;
            EXPECT_EQ(model->engineLabel(), row.english);
        }
    }
    EXPECT_TRUE(removeTree(ModelStore::modelFolder(installed)));
}

TEST_F(ControllerStateTest, TheSystemModelsEngineIsNewAtEveryReadWhileAvailable) {
    make();
    change([](StopSettings& settings) { settings.engine = EngineChoice::apple; });
    // With apple chosen but the system model unavailable, as SetUp leaves it, there is no engine
    // and no factory call.
    EXPECT_EQ(model->engine(), nullptr);
    EXPECT_EQ(enginesMade, 0);

    systemModel->setAvailability(SystemLanguageModel::Availability::available());
    const std::shared_ptr<AIEngine> first = model->engine();
    const std::shared_ptr<AIEngine> second = model->engine();
    ASSERT_NE(first, nullptr);
    // Each read calls the factory again, so two reads give two different engines and enginesMade
    // becomes 2.
    EXPECT_NE(first, second);
    EXPECT_EQ(enginesMade, 2);

    change([](StopSettings& settings) { settings.engine = EngineChoice::rulesOnly; });
    // Rules only gives no engine and does not call the factory.
    EXPECT_EQ(model->engine(), nullptr);
    EXPECT_EQ(enginesMade, 2);
}

TEST_F(ControllerStateTest, TheGlowBurnsByStageDecisionsAndResults) {
    // snapshotOf turns the added app into the AppSnapshot that the decisions and results carry.
    const AppSnapshot app = snapshotOf(addApp(kSlack, QStringLiteral("Slack")));
    const Decision quit{.app = app, .verdict = Verdict::quit};
    const Decision keep{.app = app, .verdict = Verdict::keep};
    const auto result = [&](QuitOutcome outcome) { return QuitResult{.app = app, .outcome = outcome}; };
    struct Row {
        const char* name;
        Stage stage;
        QList<Decision> decisions;
        QList<QuitResult> results;
        bool firing;
    };
    // The glow needs a press past thinking. It burns in preview only when a decision is quit,
    // always while quitting, and in done while any result is waiting or refused.
    const QList<Row> rows = {
        {"idle with something to quit", Stage::idle, {quit}, {}, false},
        {"thinking", Stage::thinking, {quit}, {}, false},
        {"preview with something to quit", Stage::preview, {keep, quit}, {}, true},
        {"preview with nothing to quit", Stage::preview, {keep}, {}, false},
        {"quitting", Stage::quitting, {}, {}, true},
        {"done, one waiting",
         Stage::done,
         {quit},
         {result(QuitOutcome::quit), result(QuitOutcome::waiting)},
         true},
        {"done, one refused", Stage::done, {quit}, {result(QuitOutcome::refused)}, true},
        {"done, all gone",
         Stage::done,
         {quit},
         {result(QuitOutcome::quit), result(QuitOutcome::alreadyGone)},
         false},
    };
    make();
    QSignalSpy firingChanged(model.get(), &AppModel::firingChanged);
    bool last = false;
    int changes = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->setDecisions(row.decisions);
        model->setResults(row.results);
        // The stage is set last, after the lists it is judged with.
        model->setStage(row.stage);
        EXPECT_EQ(model->firing(), row.firing);
        // Counts flips of the expected value starting from false. The rows go f, f, t, f, t, t, t,
        // f, which makes four changes.
        changes += row.firing != last;
        last = row.firing;
    }
    // The views hear of every change of the glow, and only of changes.
    EXPECT_EQ(firingChanged.count(), changes);
}

} // namespace
