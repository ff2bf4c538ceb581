// The idle unload: its time from the environment, one pending unload, and none while thinking.
#include "ControllerFixture.h"
#include "ai/AIError.h"

#include <cmath>

using namespace marlek;
using namespace marlek::test;
using Stage = AppModel::Stage;

namespace {

// The log line written for each idle unload; unloads() counts the log lines equal to it.
const QString kUnloadLine = QStringLiteral("ai-unload idle");

class IdleUnloadTest : public ControllerTest {
protected:
    static int unloads() { return int(logLines().count(kUnloadLine)); }
};

// The whole string must parse as a finite number: surrounding blanks, a trailing unit, hex, a
// comma, infinities, NaN and overflow all fall back to 180, while zero and negative values are
// taken as they are.
TEST(UnloadSeconds, OnlyAWholeFiniteNumberCounts) {
    struct Row {
        std::optional<QString> value;
        double seconds;
    };
    const QList<Row> rows = {
        {std::nullopt, 180},
        {QStringLiteral(""), 180},
        {QStringLiteral("5"), 5},
        {QStringLiteral(" 5"), 180},
        {QStringLiteral("5 "), 180},
        {QStringLiteral("5\n"), 180},
        {QStringLiteral("inf"), 180},
        {QStringLiteral("-inf"), 180},
        {QStringLiteral("infinity"), 180},
        {QStringLiteral("nan"), 180},
        {QStringLiteral("1e2"), 100},
        {QStringLiteral("1e999"), 180}, // beyond a double
        {QStringLiteral("2.5"), 2.5},
        {QStringLiteral(".5"), 0.5},
        {QStringLiteral("+7"), 7},
        {QStringLiteral("0"), 0},
        {QStringLiteral("-3"), -3},
        {QStringLiteral("abc"), 180},
        {QStringLiteral("5s"), 180},
        {QStringLiteral("0x10"), 180},
        {QStringLiteral("1,5"), 180},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.value_or(QStringLiteral("(unset)")).toStdString());
        // Exact equality holds because every expected value, 2.5 and 0.5 included, is exactly
        // representable as a double.
        EXPECT_EQ(AppModel::unloadSeconds(row.value), row.seconds);
    }
}

// setUnloadSeconds changes the environment between calls, and each call sees the new value; " 1"
// falls back to 180 like any other malformed value.
TEST_F(IdleUnloadTest, TheEnvironmentIsReadAtEveryCall) {
    EXPECT_EQ(AppModel::unloadSecondsFromEnvironment(), 180);
    setUnloadSeconds("0.25");
    EXPECT_EQ(AppModel::unloadSecondsFromEnvironment(), 0.25);
    setUnloadSeconds(" 1");
    EXPECT_EQ(AppModel::unloadSecondsFromEnvironment(), 180);
}

// Schedulings at 0, 60 and 120 ms, with the loop ending at 180 ms: the last is due at 320 ms, so
// 139 ms more shows none and one more shows exactly one.
TEST_F(IdleUnloadTest, OnlyTheLastSchedulingCounts) {
    make();
    for (int i = 0; i < 3; ++i) {
        model->scheduleUnload(0.2);
        spin(60);
    }
    // Due 200 ms after the last scheduling, which was 60 ms ago.
    spin(139);
    EXPECT_EQ(unloads(), 0);
    spin(1);
    EXPECT_EQ(unloads(), 1);
    // The earlier schedulings were replaced, not queued, so no further unload follows.
    spin(1000);
    EXPECT_EQ(unloads(), 1);
}

TEST_F(IdleUnloadTest, AnUnloadDueWhileThinkingWaitsForThePressesOwn) {
    addApp(QStringLiteral("org.example.Notes"), QStringLiteral("Notes"));
    // The 0.4 s passed to make is borne out below as how long thinking lasts when the script never
    // answers.
    make(0.4);
    useAvailableAI();
    change([](StopSettings& settings) { settings.scenario = Scenario::focus; });
    script->behaviour = FakeAIScript::Behaviour::never;
    setUnloadSeconds("0.2");

    const qint64 pressed = now();
    model->pressStop();
    ASSERT_EQ(model->stage(), Stage::thinking);
    // Due at 50 ms, well inside the 400 ms of thinking, this unload must not write a line.
    model->scheduleUnload(0.05);
    ASSERT_TRUE(waitFor([&] { return model->stage() != Stage::thinking; }));
    EXPECT_EQ(now(), pressed + 400);
    // The unload that came due meanwhile did nothing; the press's own comes 0.2 s after it.
    EXPECT_EQ(unloads(), 0);
    // The press's own unload uses the 0.2 s from the environment, counted from the end of
    // thinking.
    spin(199);
    EXPECT_EQ(unloads(), 0);
    spin(1);
    EXPECT_EQ(unloads(), 1);
}

TEST_F(IdleUnloadTest, EveryPressThatAsksAnEngineSchedulesAnUnloadAndNoOtherDoes) {
    const QString notes = QStringLiteral("org.example.Notes");
    addApp(notes, QStringLiteral("Notes"));
    addApp(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"));
    // Zero seconds makes any scheduled unload due at once, so the short waits below see it.
    setUnloadSeconds("0");
    struct Row {
        const char* name;
        Scenario scenario;
        bool ai;
        FakeAIScript::Behaviour behaviour;
        bool protectNotes; // leaves nothing for the AI in focus
        int unloads;
    };
    const QList<Row> rows = {
        {"the AI answers", Scenario::focus, true, FakeAIScript::Behaviour::answer, false, 1},
        {"the AI fails", Scenario::focus, true, FakeAIScript::Behaviour::fail, false, 1},
        {"nothing to ask", Scenario::focus, true, FakeAIScript::Behaviour::answer, true, 1},
        {"everything", Scenario::everything, true, FakeAIScript::Behaviour::answer, false, 0},
        {"rules only", Scenario::focus, false, FakeAIScript::Behaviour::answer, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        if (row.ai)
            useAvailableAI();
        script->behaviour = row.behaviour;
        // The error is set on every row but only matters for the row whose script fails.
        script->error = std::make_exception_ptr(AIError::notReady());
        change([&](StopSettings& settings) {
            settings.scenario = row.scenario;
            settings.engine = row.ai ? EngineChoice::apple : EngineChoice::rulesOnly;
            settings.autoGoSeconds = 0;
            settings.options.protectedBundleIDs = row.protectNotes ? QSet<QString>{notes} : QSet<QString>{};
        });
        const int before = unloads();
        model->pressStop();
        ASSERT_TRUE(waitForStage(Stage::preview));
        // Waiting for the expected count first keeps a slightly late unload from being missed; the
        // spin after it then checks that no second one follows.
        if (row.unloads > 0) {
            EXPECT_TRUE(waitFor([&] { return unloads() == before + row.unloads; }));
        }
        spin(100);
        EXPECT_EQ(unloads(), before + row.unloads);
    }
}

} // namespace
