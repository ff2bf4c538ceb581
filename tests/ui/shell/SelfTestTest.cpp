// The self-tests' choice from the environment and the reports they write, line by line.
#include "ui/shell/SelfTest.h"

#include "ai/AIError.h"
#include "ai/MLXEngine.h"
#include "app/StopSettings.h"
#include "core/ModelCatalog.h"
#include "support/FakeAIEngine.h"
#include "support/FakeLoginItemService.h"
#include "support/FakeModelRunner.h"
#include "support/Files.h"
#include "support/Languages.h"
#include "support/ManualClock.h"
#include "support/Snapshots.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace marlek;
using Kind = SelfTest::Kind;

namespace {

// Builds an environment that holds only the given variables, decoding both names and values as
// UTF-8.
QProcessEnvironment environment(const QList<std::pair<const char*, const char*>>& variables) {
    QProcessEnvironment made;
    for (const auto& [name, value] : variables)
        made.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    return made;
}

// A self-test is chosen only when MARLEK_VESK_SELFTEST names a known kind in exact lowercase and
// MARLEK_VESK_SELFTEST_OUT is set and not empty. A download also needs a model the catalogue
// knows. Demo apps are used only when their variable is exactly "1". For the AI test, a missing or
// wrongly cased scenario falls back to focus.
TEST(SelfTestChoice, FollowsTheEnvironmentAndNeedsEveryPrerequisite) {
    const QString firstModel = ModelCatalog::all().first().id;
    const QByteArray firstModelId = firstModel.toUtf8();
    struct Case {
        const char* name;
        QProcessEnvironment environment;
        std::optional<SelfTest::Request> expected;
    };
    // These are the expected requests. Fields left unset keep their defaults, so comparing against
    // them also checks that nothing extra was filled in.
    SelfTest::Request loginItem{.kind = Kind::loginItem, .output = "/tmp/report"};
    SelfTest::Request download{
        .kind = Kind::download, .output = "/tmp/report", .model = ModelCatalog::all().first()};
    SelfTest::Request ai{.kind = Kind::ai, .output = "/tmp/report", .scenario = Scenario::focus};
    SelfTest::Request panel{.kind = Kind::panel, .output = "/tmp/shots"};
    SelfTest::Request panelDemo{.kind = Kind::panel, .output = "/tmp/shots", .demoApps = true};
    SelfTest::Request aiMemory{
        .kind = Kind::ai, .output = "/tmp/report", .scenario = Scenario::memory, .note = "keep the editor"};
    const Case cases[] = {
        {"login item",
         environment({{"MARLEK_VESK_SELFTEST", "loginitem"}, {"MARLEK_VESK_SELFTEST_OUT", "/tmp/report"}}),
         loginItem},
        {"login item without an output path: a normal start",
         environment({{"MARLEK_VESK_SELFTEST", "loginitem"}}), std::nullopt},
        {"an empty output path is none",
         environment({{"MARLEK_VESK_SELFTEST", "loginitem"}, {"MARLEK_VESK_SELFTEST_OUT", ""}}),
         std::nullopt},
        {"a name in the wrong case is no self-test",
         environment({{"MARLEK_VESK_SELFTEST", "LoginItem"}, {"MARLEK_VESK_SELFTEST_OUT", "/tmp/report"}}),
         std::nullopt},
        {"an unknown name",
         environment({{"MARLEK_VESK_SELFTEST", "quit"}, {"MARLEK_VESK_SELFTEST_OUT", "/tmp/report"}}),
         std::nullopt},
        {"nothing asked", environment({{"MARLEK_VESK_SELFTEST_OUT", "/tmp/report"}}), std::nullopt},
        {"download of a catalogue model",
         environment({{"MARLEK_VESK_SELFTEST", "download"},
                      {"MARLEK_VESK_SELFTEST_OUT", "/tmp/report"},
                      {"MARLEK_VESK_MODEL", firstModelId.constData()}}),
         download},
        {"download of a model the catalogue does not have",
         environment({{"MARLEK_VESK_SELFTEST", "download"},
                      {"MARLEK_VESK_SELFTEST_OUT", "/tmp/report"},
                      {"MARLEK_VESK_MODEL", "someone/Unknown-Model"}}),
         std::nullopt},
        {"download without a model",
         environment({{"MARLEK_VESK_SELFTEST", "download"}, {"MARLEK_VESK_SELFTEST_OUT", "/tmp/report"}}),
         std::nullopt},
        {"panel",
         environment({{"MARLEK_VESK_SELFTEST", "panel"}, {"MARLEK_VESK_SELFTEST_OUT", "/tmp/shots"}}), panel},
        {"panel with the made-up apps",
         environment({{"MARLEK_VESK_SELFTEST", "panel"},
                      {"MARLEK_VESK_SELFTEST_OUT", "/tmp/shots"},
                      {"MARLEK_VESK_DEMO_APPS", "1"}}),
         panelDemo},
        {"panel with made-up apps other than \"1\": the running apps",
         environment({{"MARLEK_VESK_SELFTEST", "panel"},
                      {"MARLEK_VESK_SELFTEST_OUT", "/tmp/shots"},
                      {"MARLEK_VESK_DEMO_APPS", "yes"}}),
         panel},
        {"panel without a folder", environment({{"MARLEK_VESK_SELFTEST", "panel"}}), std::nullopt},
        {"ai without a scenario: focus",
         environment({{"MARLEK_VESK_SELFTEST", "ai"}, {"MARLEK_VESK_SELFTEST_OUT", "/tmp/report"}}), ai},
        {"ai with a scenario in the wrong case: focus",
         environment({{"MARLEK_VESK_SELFTEST", "ai"},
                      {"MARLEK_VESK_SELFTEST_OUT", "/tmp/report"},
                      {"MARLEK_VESK_SCENARIO", "Memory"}}),
         ai},
        {"ai with a scenario and a note",
         environment({{"MARLEK_VESK_SELFTEST", "ai"},
                      {"MARLEK_VESK_SELFTEST_OUT", "/tmp/report"},
                      {"MARLEK_VESK_SCENARIO", "memory"},
                      {"MARLEK_VESK_NOTE", "keep the editor"}}),
         aiMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `requested` returns std::nullopt when the app should start normally.
        EXPECT_EQ(SelfTest::requested(c.environment), c.expected);
    }
}

// The report is the single line "status=" followed by the status word. A value outside the known
// statuses, such as Status(7), prints "unknown".
TEST(SelfTestReport, LoginItemStatusWords) {
    using Status = LoginItemService::Status;
    auto service = std::make_shared<test::FakeLoginItemService>();
    // The fake service is installed as the current one for the duration of the test and removed
    // afterwards.
    LoginItemService::setCurrent(service);
    const std::pair<Status, const char*> cases[] = {
        {Status::notRegistered, "status=notRegistered\n"},
        {Status::enabled, "status=enabled\n"},
        {Status::requiresApproval, "status=requiresApproval\n"},
        {Status::notFound, "status=notFound\n"},
        {Status(7), "status=unknown\n"},
    };
    for (const auto& [status, line] : cases) {
        service->currentStatus = status;
        EXPECT_EQ(SelfTest::loginItemReport(), QString::fromUtf8(line));
    }
    LoginItemService::setCurrent(nullptr);
}

// The MB figures are cut to whole numbers, not rounded: 466.99 becomes 466, and 1.5 becomes 1. A
// failure's message is quoted with its quotes, newlines, backslashes and tabs escaped, while
// non-ASCII text such as Chinese is kept as it is.
TEST(SelfTestReport, DownloadLine) {
    using Phase = ModelDownloader::Phase;
    struct Case {
        Phase phase;
        qint64 seconds;
        double receivedMB;
        double totalMB;
        bool installed;
        qint64 sizeMB;
        const char* line;
    };
    const Case cases[] = {
        {{Phase::Kind::done, {}},
         12,
         466.9,
         466.99,
         true,
         445,
         "phase=done seconds=12 receivedMB=466 totalMB=466 installed=true sizeMB=445\n"},
        {{Phase::Kind::cancelled, {}},
         1,
         0,
         420,
         false,
         0,
         "phase=cancelled seconds=1 receivedMB=0 totalMB=420 installed=false sizeMB=0\n"},
        {Phase::failed(QStringLiteral("HTTP 404 \"model.safetensors\"\nC:\\path\t")), 3, 0.5, 1.5, false, 0,
         "phase=failed(\"HTTP 404 \\\"model.safetensors\\\"\\nC:\\\\path\\t\") seconds=3 receivedMB=0 "
         "totalMB=1 installed=false sizeMB=0\n"},
        {Phase::failed(QStringLiteral("下載失敗")), 2, 0, 0, false, 0,
         "phase=failed(\"下載失敗\") seconds=2 receivedMB=0 totalMB=0 installed=false sizeMB=0\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelfTest::downloadReport(c.phase, c.seconds, c.receivedMB, c.totalMB, c.installed, c.sizeMB)
                      .toStdString(),
                  c.line);
    }
}

// Writing replaces the 4096-byte file entirely with the UTF-8 text. A path inside a folder that
// doesn't exist fails quietly, and no file is created.
TEST(SelfTestReport, WrittenWholeAndInUtf8ReplacingWhatWasThere) {
    QTemporaryDir folder;
    const QString path = folder.filePath("report.txt");
    ASSERT_TRUE(test::writeFile(path, QByteArray(4096, 'x')));
    SelfTest::writeReport(path, QStringLiteral("engine=rules scenario=focus\nkeep\trule\t遊戲\t\n"));
    EXPECT_EQ(test::readFile(path), QByteArray("engine=rules scenario=focus\nkeep\trule\t遊戲\t\n"));
    // A folder that does not exist: nothing written, nothing thrown.
    SelfTest::writeReport(folder.filePath("missing/report.txt"), QStringLiteral("x"));
    EXPECT_FALSE(QFile::exists(folder.filePath("missing/report.txt")));
}

// Fixture for the AI report. It sets up three app snapshots, and `report` drives `aiReport` to its
// end on the manual clock.
class AIReportTest : public ::testing::Test {
protected:
    // Steam is a game (focus quits it by rule), the editor is of no known kind (the AI's), the
    // recorder is kept by the safety rules. The plan lists quits first, then by name.
    QList<AppSnapshot> apps() const {
        AppSnapshot recorder = test::snapshot(3, "org.example.recorder", "Recorder");
        recorder.recordingAudio = true;
        return {test::snapshot(1, "com.valvesoftware.steam", "Steam"),
                test::snapshot(2, "org.example.editor", "Editor"), recorder};
    }
    // As text, so that a difference shows as text.
    std::string report(std::shared_ptr<AIEngine> engine, Scenario scenario, const QString& note = {}) {
        return test::runToEnd(*clock,
                              SelfTest::aiReport(std::move(engine), apps(), PlanOptions(), scenario, note))
            .toStdString();
    }

    // The clock is declared before the script, so it exists before anything that is run on it.
    test::ScopedManualClock clock;
    std::shared_ptr<test::FakeAIScript> script = std::make_shared<test::FakeAIScript>();
};

// Without an engine, nothing is answered. The count is 0/1 because only the editor, whose kind the
// rules don't know, would have been sent to the AI.
TEST_F(AIReportTest, RulesOnlyCountsTheAppsAPressWouldHaveSent) {
    test::English english;
    EXPECT_EQ(report(nullptr, Scenario::focus),
              "engine=rules scenario=focus\n"
              "seconds=0.0 answered=0/1\n"
              "quit\trule\tSteam\tgame — distracting\n"
              "keep\trule\tEditor\tUnknown app — kept to be safe\n"
              "keep\taudio\tRecorder\tRecording — quitting would stop it\n");
}

// The 2340 ms delay prints as seconds=2.3, with one decimal. The AI's quit for the editor is
// listed with source "ai", and quits come first in name order, so Editor comes before Steam.
TEST_F(AIReportTest, AnAnswerIsTimedAndPlanned) {
    test::English english;
    script->delay = std::chrono::milliseconds(2340);
    script->suggestions = {AISuggestion{"org.example.editor", Verdict::quit, "not needed now"}};
    EXPECT_EQ(report(std::make_shared<test::FakeAIEngine>(script, "Fake AI"), Scenario::focus, "keep chat"),
              "engine=Fake AI scenario=focus\n"
              "seconds=2.3 answered=1/1\n"
              "quit\tai\tEditor\tnot needed now\n"
              "quit\trule\tSteam\tgame — distracting\n"
              "keep\taudio\tRecorder\tRecording — quitting would stop it\n");
    ASSERT_EQ(script->calls.size(), 1);
    // Only the editor, the app of unknown kind, is sent to the engine, and the note is passed
    // through unchanged.
    EXPECT_EQ(script->calls[0].apps, QList<AppSnapshot>{apps()[1]});
    EXPECT_EQ(script->calls[0].note, "keep chat");
}

// At the end of the day, the rules already quit both Steam and the editor, yet the engine is still
// called once with an empty list, giving answered=0/0.
TEST_F(AIReportTest, EndOfDayStillCallsTheEngineWithNoApps) {
    test::English english;
    EXPECT_EQ(report(std::make_shared<test::FakeAIEngine>(script, "Fake AI"), Scenario::everything),
              "engine=Fake AI scenario=everything\n"
              "seconds=0.0 answered=0/0\n"
              "quit\trule\tEditor\tDone for the day: quit safely\n"
              "quit\trule\tSteam\tDone for the day: quit safely\n"
              "keep\taudio\tRecorder\tRecording — quitting would stop it\n");
    ASSERT_EQ(script->calls.size(), 1);
    EXPECT_TRUE(script->calls[0].apps.isEmpty());
}

// A failure adds an AI_ERROR line right after the header. The error is written as `unparseable`
// with its escaped text, as `notReady`, as a standard exception's message, or as "unknown error"
// for anything thrown that is not an exception. The plan then falls back to the rules, here with
// Chinese reasons.
TEST_F(AIReportTest, AFailureIsPrintedInItsPlainFormAndTheRulesPlan) {
    test::Chinese chinese;
    struct Case {
        std::exception_ptr error;
        const char* line;
    };
    const Case cases[] = {
        {std::make_exception_ptr(AIError::unparseable("{\"decisions\": [\n")),
         "AI_ERROR unparseable(\"{\\\"decisions\\\": [\\n\")\n"},
        {std::make_exception_ptr(AIError::notReady()), "AI_ERROR notReady\n"},
        {std::make_exception_ptr(std::runtime_error("The system language model is not available.")),
         "AI_ERROR The system language model is not available.\n"},
        {std::make_exception_ptr(42), "AI_ERROR unknown error\n"},
    };
    for (const Case& c : cases) {
        script->behaviour = test::FakeAIScript::Behaviour::fail;
        script->error = c.error;
        EXPECT_EQ(report(std::make_shared<test::FakeAIEngine>(script, "Fake AI"), Scenario::focus),
                  std::string("engine=Fake AI scenario=focus\n") + c.line +
                      "seconds=0.0 answered=0/1\n"
                      "quit\trule\tSteam\t遊戲類，容易分心\n"
                      "keep\trule\tEditor\t認不出用途，先保留\n"
                      "keep\taudio\tRecorder\t正在錄音，關掉會中斷錄音\n");
    }
}

// The local engine adds a RAW line holding its reply with newlines turned into spaces. When
// parsing fails, the AI_ERROR line comes before the RAW line.
TEST_F(AIReportTest, TheLocalEngineAddsItsRawReplyOnOneLine) {
    test::English english;
    const LocalModel model = ModelCatalog::all().first();
    ASSERT_TRUE(test::installModel(model));
    test::FakeModelRunner runner;

    runner.answer(
        QStringLiteral("{\"decisions\": [\n{\"n\": 1, \"action\": \"keep\", \"reason\": \"editing\"}\n]}"));
    EXPECT_EQ(report(std::make_shared<MLXEngine>(model, runner.loader()), Scenario::focus),
              "engine=" + model.displayName.toStdString() +
                  " scenario=focus\n"
                  "RAW: {\"decisions\": [ {\"n\": 1, \"action\": \"keep\", \"reason\": \"editing\"} ]}\n"
                  "seconds=0.0 answered=1/1\n"
                  "quit\trule\tSteam\tgame — distracting\n"
                  "keep\tai\tEditor\tediting\n"
                  "keep\taudio\tRecorder\tRecording — quitting would stop it\n");

    runner.answer(QStringLiteral("I would\nquit nothing"));
    EXPECT_EQ(report(std::make_shared<MLXEngine>(model, runner.loader()), Scenario::focus),
              "engine=" + model.displayName.toStdString() +
                  " scenario=focus\n"
                  "AI_ERROR unparseable(\"I would\\nquit nothing\")\n"
                  "RAW: I would quit nothing\n"
                  "seconds=0.0 answered=0/1\n"
                  "quit\trule\tSteam\tgame — distracting\n"
                  "keep\trule\tEditor\tUnknown app — kept to be safe\n"
                  "keep\taudio\tRecorder\tRecording — quitting would stop it\n");
}

// Default settings give no engine. The apple choice gives the built-in engine. The local choice
// needs a catalogue model ID, and any catalogue model yields an `MLXEngine` whether or not it is
// installed.
TEST(SelfTestEngine, ComesStraightFromTheSettings) {
    StopSettings settings;
    EXPECT_EQ(SelfTest::aiEngine(settings), nullptr);
    settings.engine = EngineChoice::apple;
    {
        test::English english;
        const auto engine = SelfTest::aiEngine(settings);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->label(), "Apple Intelligence (built in)");
    }
    settings.engine = EngineChoice::local;
    EXPECT_EQ(SelfTest::aiEngine(settings), nullptr) << "no model chosen";
    settings.localModelID = QStringLiteral("someone/Unknown-Model");
    EXPECT_EQ(SelfTest::aiEngine(settings), nullptr);
    // Installed or not: the report then says why it failed.
    const LocalModel model = ModelCatalog::all().last();
    settings.localModelID = model.id;
    const auto engine = std::dynamic_pointer_cast<MLXEngine>(SelfTest::aiEngine(settings));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->model(), model);
}

// The demo plan holds 13 decisions: nine quits with pids 90000 to 90008, then four kept apps with
// pids 90020 to 90023. Each reason follows the current language.
TEST(SelfTestDemoPlan, NineToQuitThenFourKept) {
    test::English english;
    const QList<Decision> plan = SelfTest::demoPlan();
    ASSERT_EQ(plan.size(), 13);
    QStringList rows;
    for (const Decision& decision : plan) {
        rows << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                    .arg(decision.app.pid)
                    .arg(decision.app.bundleID, decision.app.name, rawValue(decision.verdict),
                         decision.reason, rawValue(decision.source))
                    .arg(decision.locked ? "locked" : "open");
        // Comparing against a snapshot built from only the pid, bundle ID and name checks that
        // every other field is left at its default.
        EXPECT_EQ(decision.app, test::snapshot(decision.app.pid, decision.app.bundleID, decision.app.name))
            << "only the identity is set";
    }
    EXPECT_EQ(rows, QStringList({
                        "90000 com.apple.Safari Safari quit Demo rule open",
                        "90001 com.apple.mail Mail quit Demo rule open",
                        "90002 com.apple.MobileSMS Messages quit Demo rule open",
                        "90003 com.apple.Music Music quit Demo rule open",
                        "90004 com.apple.Photos Photos quit Demo rule open",
                        "90005 com.apple.iWork.Pages Pages quit Demo rule open",
                        "90006 com.apple.Preview Preview quit Demo rule open",
                        "90007 com.apple.Notes Notes quit Demo rule open",
                        "90008 com.apple.iWork.Numbers Numbers quit Demo rule open",
                        "90020 com.apple.logic10 Logic Pro keep Recording audio locked",
                        "90021 com.anthropic.claudefordesktop Claude keep Protected protected locked",
                        "90022 com.1password.1password 1Password keep Protected protected locked",
                        "90023 com.apple.dt.Xcode Xcode keep Demo user open",
                    }));
    test::Chinese chinese;
    EXPECT_EQ(SelfTest::demoPlan().first().reason, "示範");
}

} // namespace
