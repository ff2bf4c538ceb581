/*
 * Tests the engine that asks the system language model whether to quit or keep each app. They
 * cover how numbered decisions map back to the listed apps, the prompts, instructions, schema and
 * options it sends, how unusable answers, model failures and cancellation reach the caller, and
 * the localised labels and error texts. A fixture installs a fresh fake model as the process
 * default before each test and clears it afterwards, so queued answers and recorded requests stay
 * within one test. Tasks are driven through test::run, whose result or exception is checked. A
 * test::English object in scope makes the same calls return English.
 */
#include "ai/AppleEngine.h"

#include "ai/AIError.h"
#include "ai/AppleIntelligence.h"
#include "support/FakeSystemLanguageModel.h"
#include "support/Languages.h"
#include "support/Snapshots.h"
#include "support/Tasks.h"

#include <gtest/gtest.h>

using namespace marlek;

namespace {

// Shorthand that leaves everything except the pid, bundle ID and name to test::snapshot.
AppSnapshot app(qint32 pid, const QString& bundleID, const QString& name) {
    return test::snapshot(pid, bundleID, name);
}

// Five apps; the last two share a name.
const QList<AppSnapshot>& listed() {
    // Static, so every call returns the same list; the numbers 1 to 5 in decisions refer to these
    // entries in order.
    static const QList<AppSnapshot> apps{
        app(21, "com.apple.Safari", "Safari"),     app(22, "com.tinyspeck.slackmacgap", "Slack"),
        app(23, "com.spotify.client", "Spotify"),  app(24, "org.example.notes.one", "Notes"),
        app(25, "org.example.notes.two", "Notes"),
    };
    return apps;
}

// The reason comes before the action in GenDecision, whereas this helper takes the action first.
GenDecision decision(qint64 n, const QString& name, const QString& action, const QString& reason = "r") {
    return GenDecision{n, name, reason, action};
}

// Installs a fake system model for one test and removes it afterwards.
class AppleEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A new fake for each test, so answers queued by one test are not left over for the next.
        model = std::make_shared<test::FakeSystemLanguageModel>();
        SystemLanguageModel::setDefaultModel(model);
    }
    void TearDown() override { SystemLanguageModel::setDefaultModel(nullptr); }

    std::shared_ptr<test::FakeSystemLanguageModel> model;
};

// A plain TEST: the mapping is a static function and needs no model.
TEST(AppleEngineMapping, FollowsTheMappingRules) {
    struct Case {
        const char* why;
        QList<GenDecision> decisions;
        QList<AISuggestion> expected;
    };
    // Traced against listed(): in the first case, "sPOTIFY" matches Spotify regardless of case, so
    // entry 3 wins over number 2. In the third case, "Slack " keeps its trailing space, matches no
    // name, and number 1 picks Safari. In the case for a shared name, "Notes" always resolves to
    // entry 4, so entry 5 can only be reached by a number given with an unlisted name.
    const Case cases[] = {
        {"a listed name in other letter case wins over the number",
         {decision(2, "sPOTIFY", "quit")},
         {{"com.spotify.client", Verdict::quit, "r"}}},
        {"without a matching name the number decides",
         {decision(2, "Slack for Teams", "quit")},
         {{"com.tinyspeck.slackmacgap", Verdict::quit, "r"}}},
        {"names are compared whole, without trimming",
         {decision(1, "Slack ", "quit")},
         {{"com.apple.Safari", Verdict::quit, "r"}}},
        {"numbers outside the list are dropped even with a listed name",
         {decision(0, "Safari", "quit"), decision(6, "Slack", "quit"), decision(-3, "Spotify", "quit")},
         {}},
        {"the first decision for an app wins",
         {decision(1, "Safari", "keep", "first"), decision(3, "safari", "quit", "second"),
          decision(1, "", "quit", "third")},
         {{"com.apple.Safari", Verdict::keep, "first"}}},
        {"a shared name goes to the first of its apps whatever the number",
         {decision(5, "Notes", "quit"), decision(5, "notes", "keep")},
         {{"org.example.notes.one", Verdict::quit, "r"}}},
        {"the second app of a shared name is reached by its number alone",
         {decision(4, "Notes", "quit"), decision(5, "the other notes", "keep")},
         {{"org.example.notes.one", Verdict::quit, "r"}, {"org.example.notes.two", Verdict::keep, "r"}}},
        {"only quit itself quits",
         {decision(1, "", "Quit"), decision(2, "", " quit"), decision(3, "", "quit "),
          decision(4, "", "close"), decision(5, "", "quit")},
         {{"com.apple.Safari", Verdict::keep, "r"},
          {"com.tinyspeck.slackmacgap", Verdict::keep, "r"},
          {"com.spotify.client", Verdict::keep, "r"},
          {"org.example.notes.one", Verdict::keep, "r"},
          {"org.example.notes.two", Verdict::quit, "r"}}},
        {"a reason that only names the action is emptied",
         {decision(1, "", "keep", "KEEP"), decision(2, "", "quit", "Quit"),
          decision(3, "", "quit", "quit it"), decision(4, "", "keep", " keep")},
         {{"com.apple.Safari", Verdict::keep, ""},
          {"com.tinyspeck.slackmacgap", Verdict::quit, ""},
          {"com.spotify.client", Verdict::quit, "quit it"},
          {"org.example.notes.one", Verdict::keep, " keep"}}},
    };
    // Each case is mapped on its own, and its why text is printed when its expectation fails.
    for (const Case& c : cases)
        EXPECT_EQ(AppleEngine::suggestions(GenPlan{c.decisions}, listed()), c.expected) << c.why;
}

TEST_F(AppleEngineTest, AsksANewSessionWithThePromptsAndSchema) {
    // Two answers are queued, to be taken in order by the two suggest calls below.
    model->answer(GenPlan{{decision(3, "Spotify", "quit", "音樂會分心")}}.generatedContent());
    model->answer(GenPlan{{decision(1, "Safari", "keep", "")}}.generatedContent());
    AppleEngine engine;
    AIEngine& asEngine = engine;

    const QList<AppSnapshot> apps = listed();
    // The note is passed with surrounding spaces, and the prompt below shows it trimmed to "keep
    // Safari".
    EXPECT_EQ(test::run(asEngine.suggest(apps, Scenario::custom, "  keep Safari ")),
              (QList<AISuggestion>{{"com.spotify.client", Verdict::quit, QStringLiteral("音樂會分心")}}));
    // An empty note adds none of the note lines to the prompt.
    EXPECT_EQ(test::run(asEngine.suggest(apps, Scenario::focus, "")),
              (QList<AISuggestion>{{"com.apple.Safari", Verdict::keep, ""}}));

    // Each suggest call opens its own session.
    EXPECT_EQ(model->sessionsOpened(), 2);
    const QList<test::FakeSystemLanguageModel::Request> requests = model->requests();
    ASSERT_EQ(requests.size(), 2);
    // The apps carry no dates and no memory.
    const QString appLines = "Apps (5):\n"
                             "1. Safari (com.apple.Safari) type=browser mem=0MB\n"
                             "2. Slack (com.tinyspeck.slackmacgap) type=chat mem=0MB\n"
                             "3. Spotify (com.spotify.client) type=media mem=0MB\n"
                             "4. Notes (org.example.notes.one) type=other mem=0MB\n"
                             "5. Notes (org.example.notes.two) type=other mem=0MB\n";
    // The custom prompt holds, in order, the goal, the app list, the note, the hint about Chinese
    // names, the keep-only rule, and the count line.
    EXPECT_EQ(requests[0].prompt,
              "Goal: Follow the user's note exactly.\n" + appLines +
                  "User note (highest priority, overrides the goal): keep Safari\n" +
                  QStringLiteral(
                      "The note may name apps in Chinese (計算機=Calculator, 備忘錄=Notes, 瀏覽器=browser, "
                      "音樂=Music, 郵件=Mail, 訊息=Messages). Match by meaning, not spelling.\n") +
                  "If the note says to keep only some apps, keep exactly those and quit the rest.\n" +
                  QStringLiteral("Return exactly 5 decisions, n = 1…5."));
    // Without a note, the focus prompt holds only the goal, the app list and the count line.
    EXPECT_EQ(
        requests[1].prompt,
        "Goal: The user wants to focus on work. Quit distractions: chat/messaging, social media, "
        "video/streaming, games, shopping, news. Keep work tools (editors, DAWs, design, developer "
        "tools, documents, terminals, AI assistants like Claude/ChatGPT/Gemini, VPN and network tools).\n" +
            appLines + QStringLiteral("Return exactly 5 decisions, n = 1…5."));
    // The instructions for a model that fills a structure, with reasons in the interface language.
    const QString instructions =
        "You are the decision engine of MARLEK Vesk, a macOS utility that safely quits running apps.\n"
        "You get a numbered list of running apps and the user's goal. Decide for EVERY app whether to quit "
        "or keep it.\n"
        "- Answer every number exactly once. Copy the app name, write the reason, then the action.\n"
        "- The user note has the highest priority. \"Keep only X and Y\" means quit every other app.\n"
        "- When unsure, keep. Only use facts from the list. Reasons in short Traditional Chinese (under 14 "
        "characters).";
    for (int i = 0; i < 2; ++i) {
        // Sessions are numbered from 1 in the order they were opened.
        EXPECT_EQ(requests[i].session, i + 1);
        EXPECT_EQ(requests[i].instructions, instructions);
        EXPECT_EQ(requests[i].schema, GenPlan::generationSchema());
        EXPECT_TRUE(requests[i].includeSchemaInPrompt);
        // Only the temperature is set, at 0.1; sampling and the token limit are left unset.
        EXPECT_EQ(requests[i].options,
                  (GenerationOptions{
                      .sampling = std::nullopt, .temperature = 0.1, .maximumResponseTokens = std::nullopt}));
    }
}

// An empty plan, and a plan whose numbers all fall outside 1…5, both map to no suggestions and
// raise unparseable with the payload "empty".
TEST_F(AppleEngineTest, AnAnswerWithoutUsableDecisionsIsUnparseable) {
    const QList<GenPlan> plans{
        GenPlan{},
        GenPlan{{decision(0, "Safari", "quit"), decision(9, "Slack", "quit")}},
    };
    for (const GenPlan& plan : plans) {
        model->answer(plan.generatedContent());
        // A new engine for each plan, with one answer queued on the fixture's model each time.
        AppleEngine engine;
        try {
            test::run(engine.suggest(listed(), Scenario::memory, ""));
            // Reached only if suggest returned without throwing.
            ADD_FAILURE() << "no error for " << plan.decisions.size() << " decisions";
        } catch (const AIError& error) {
            EXPECT_EQ(error.kind(), AIError::Kind::unparseable);
            EXPECT_EQ(error.payload(), QStringLiteral("empty"));
            EXPECT_EQ(error.errorDescription(), QStringLiteral("AI 的回答看不懂，這次改用內建規則"));
        }
    }
}

TEST_F(AppleEngineTest, ModelErrorsPassUnchanged) {
    AppleEngine engine;
    // The model's own error reaches the caller with its message intact, without being turned into
    // an AIError.
    model->fail(LanguageModelError("context window exceeded"));
    try {
        test::run(engine.suggest(listed(), Scenario::focus, ""));
        ADD_FAILURE() << "no error";
    } catch (const LanguageModelError& error) {
        EXPECT_STREQ(error.what(), "context window exceeded");
    }

    // Content that is not a plan fails to convert, and that error passes too.
    model->answer(GeneratedContent::object({{"decisions", GeneratedContent::string("none")}}));
    // "decisions" is given as a string instead of a list, so the content cannot become a GenPlan.
    EXPECT_THROW(test::run(engine.suggest(listed(), Scenario::focus, "")), GeneratedContentError);

    // The process's model when nothing else is installed never answers.
    SystemLanguageModel::setDefaultModel(nullptr);
    EXPECT_THROW(test::run(engine.suggest(listed(), Scenario::focus, "")), LanguageModelError);
}

TEST_F(AppleEngineTest, ALateAnswerAfterCancellationIsNotUsed) {
    // An answer is ready to be taken, yet the cancelled token decides the outcome.
    model->answer(GenPlan{{decision(1, "Safari", "quit")}}.generatedContent());
    AppleEngine engine;
    CancelToken token;
    // The task is created before the cancel, and its result is awaited only afterwards, inside
    // test::run.
    QCoro::Task<QList<AISuggestion>> running = engine.suggest(listed(), Scenario::focus, "", token);
    token.cancel();
    EXPECT_THROW(test::run(std::move(running)), CancelledError);
}

TEST_F(AppleEngineTest, LabelAndStatusTextFollowTheLanguage) {
    using Reason = SystemLanguageModel::UnavailableReason;
    using Availability = SystemLanguageModel::Availability;
    struct Case {
        Availability availability;
        const char* chinese;
        const char* english;
    };
    // One case for each availability, including each unavailable reason, with the Chinese and
    // English status expected for it.
    const Case cases[] = {
        {Availability::available(), "可用", "Available"},
        {Availability::unavailable(Reason::deviceNotEligible), "這台電腦不支援",
         "Not supported on this computer"},
        {Availability::unavailable(Reason::appleIntelligenceNotEnabled), "Apple Intelligence 尚未開啟",
         "Apple Intelligence is turned off"},
        {Availability::unavailable(Reason::modelNotReady), "系統模型還在下載",
         "The system model is still downloading"},
        {Availability::unavailable(Reason::other), "目前不可用", "Unavailable right now"},
    };
    for (const Case& c : cases) {
        // Each case is checked in both languages; the English object ends with each pass of the
        // loop, so the next pass starts in Chinese again.
        model->setAvailability(c.availability);
        EXPECT_EQ(AppleIntelligence::statusText(), QString::fromUtf8(c.chinese));
        test::English english;
        EXPECT_EQ(AppleIntelligence::statusText(), QString::fromUtf8(c.english));
    }

    // The built-in label in the default Chinese, then under English.
    EXPECT_EQ(AppleEngine().label(), QStringLiteral("Apple Intelligence（內建）"));
    test::English english;
    EXPECT_EQ(AppleEngine().label(), QStringLiteral("Apple Intelligence (built in)"));
}

// A plain TEST: the errors are built directly and need no model.
TEST(AIError, DescriptionsAreLocalisedAndCarryNoPayload) {
    const AIError unparseable = AIError::unparseable(QStringLiteral("{\"decisions\":"));
    const AIError notReady = AIError::notReady();
    EXPECT_EQ(unparseable.kind(), AIError::Kind::unparseable);
    EXPECT_EQ(unparseable.payload(), QStringLiteral("{\"decisions\":"));
    EXPECT_EQ(notReady.kind(), AIError::Kind::notReady);
    EXPECT_EQ(unparseable.errorDescription(), QStringLiteral("AI 的回答看不懂，這次改用內建規則"));
    EXPECT_EQ(notReady.errorDescription(), QStringLiteral("AI 模型還沒準備好"));
    // what() holds the UTF-8 of the localised description.
    EXPECT_EQ(QString::fromUtf8(notReady.what()), QStringLiteral("AI 模型還沒準備好"));

    test::English english;
    EXPECT_EQ(unparseable.errorDescription(),
              QStringLiteral("Couldn't read the AI's answer; using built-in rules"));
    EXPECT_EQ(notReady.errorDescription(), QStringLiteral("The AI model isn't ready yet"));
    // The English what() is checked on an error made while English is active.
    EXPECT_EQ(QString::fromUtf8(AIError::notReady().what()), QStringLiteral("The AI model isn't ready yet"));
    const std::exception& asException = unparseable;
    // The payload stays out of what(): "decisions" appears only in the payload.
    EXPECT_FALSE(QString::fromUtf8(asException.what()).contains(QStringLiteral("decisions")));
}

} // namespace
