// The local-model engine over a scripted model: what it sends, what it makes of the reply, and how
// loading, unloading and cancelling go.

#include "ai/MLXEngine.h"

#include "ai/AIError.h"
#include "ai/ModelStore.h"
#include "core/AIPrompt.h"
#include "platform/Paths.h"
#include "runtime/ModelError.h"
#include "runtime/TokenizerError.h"
#include "support/FakeModelRunner.h"
#include "support/Files.h"
#include "support/Snapshots.h"
#include "support/Tasks.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace marlek;
using test::FakeModelRunner;

namespace {

LocalModel localModel(bool needsNoThink) {
    LocalModel model;
    model.id = QStringLiteral("test-org/Engine-Model");
    model.displayName = QStringLiteral("Engine Model 1B");
    model.downloadMB = 100;
    model.needsNoThink = needsNoThink;
    return model;
}

// Apps without dates, so that the prompt does not depend on the time it is built.
QList<AppSnapshot> someApps(int count) {
    // Apps are numbered from 1, so App1 is the app the good reply names. For example, count 2
    // gives org.example.app1/App1 with 101 and org.example.app2/App2 with 102 as the first
    // snapshot argument.
    QList<AppSnapshot> apps;
    for (int i = 1; i <= count; ++i)
        apps.append(test::snapshot(100 + i, QStringLiteral("org.example.app%1").arg(i),
                                   QStringLiteral("App%1").arg(i)));
    return apps;
}

// One decision, n 1 for App1 with quit, and with reason after action, so the parse must go by
// property name rather than order.
const QString kGoodReply =
    QStringLiteral(R"({"decisions":[{"n":1,"app":"App1","action":"quit","reason":"distracting"}]})");

template <typename Error>
Error thrownBy(QCoro::Task<QList<AISuggestion>> task) {
    try {
        test::run(std::move(task));
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "the call did not throw the expected error";
    throw std::logic_error("no error");
}

// Checks that the call throws E with this message.
template <typename E>
std::function<void(QCoro::Task<QList<AISuggestion>>)> expectMessage(std::string message) {
    return [message](QCoro::Task<QList<AISuggestion>> task) {
        EXPECT_EQ(std::string(thrownBy<E>(std::move(task)).what()), message);
    };
}

class MLXEngineTest : public ::testing::Test {
protected:
    // Every test starts with the model installed in a clean models folder, so the engine finds it
    // ready unless a test removes it.
    void SetUp() override {
        ASSERT_TRUE(test::removeTree(Paths::modelsFolder()));
        ASSERT_TRUE(test::installModel(model));
    }
    void TearDown() override { ASSERT_TRUE(test::removeTree(Paths::modelsFolder())); }

    QCoro::Task<QList<AISuggestion>> ask(MLXEngine& engine, int apps = 1, CancelToken token = {}) {
        return engine.suggest(someApps(apps), Scenario::focus, QString(), token);
    }

    const LocalModel model = localModel(false);
    // Scripted runner used by most tests; answers, failures and holds are set on it before the
    // call that uses them.
    FakeModelRunner fake;
};

TEST_F(MLXEngineTest, SendsThePromptWithTheParametersAndReadsTheReply) {
    struct Case {
        int apps;
        bool needsNoThink;
        int maxTokens;
    };
    // maxTokens is 200 plus 60 per app: 1 app gives 260, 3 give 380, 10 give 800, and 15 give
    // 1100.
    const Case cases[] = {{1, false, 260}, {10, true, 800}, {15, false, 1100}, {3, true, 380}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.apps << " apps, needsNoThink " << c.needsNoThink);
        const LocalModel m = localModel(c.needsNoThink);
        FakeModelRunner runner;
        runner.answer(kGoodReply);
        // Each case has its own runner, so the loads and calls counted belong to this case only.
        MLXEngine engine(m, runner.loader());
        EXPECT_EQ(engine.label(), "Engine Model 1B");
        EXPECT_EQ(engine.lastRaw(), "");
        EXPECT_FALSE(engine.isLoaded());

        const QList<AppSnapshot> apps = someApps(c.apps);
        const QList<AISuggestion> suggestions =
            test::run(engine.suggest(apps, Scenario::custom, QStringLiteral("close the games"), {}));

        // The decision for n 1 maps back to App1's bundle id, with the quit verdict and its
        // reason.
        EXPECT_EQ(suggestions, (QList<AISuggestion>{{"org.example.app1", Verdict::quit, "distracting"}}));
        EXPECT_EQ(engine.lastRaw(), kGoodReply);
        EXPECT_TRUE(engine.isLoaded());
        EXPECT_EQ(runner.loadedFolders(), QStringList{ModelStore::modelFolder(m)});
        ASSERT_EQ(runner.calls().size(), 1);
        const FakeModelRunner::Call call = runner.calls().first();

        // The expected prompt is rebuilt with AIPrompt, so the only engine addition checked here
        // is the no-think suffix.
        QString user = AIPrompt::user(apps, Scenario::custom, QStringLiteral("close the games"), {});
        if (c.needsNoThink)
            user += "\n/no_think";
        EXPECT_EQ(call.messages, (QList<ChatMessage>{{"system", AIPrompt::system()}, {"user", user}}));

        const runtime::GenerationParameters& p = call.parameters;
        EXPECT_EQ(p.maxTokens, c.maxTokens);
        // Near-greedy sampling: a low temperature, no top-p, top-k or min-p cut, and no fixed
        // seed.
        EXPECT_FLOAT_EQ(p.sampling.temperature, 0.1f);
        EXPECT_EQ(p.sampling.topP, 1.0f);
        EXPECT_EQ(p.sampling.topK, 0);
        EXPECT_EQ(p.sampling.minP, 0.0f);
        EXPECT_FALSE(p.sampling.seed.has_value());
        EXPECT_TRUE(p.stopTokens.empty()); // the model's own end-of-sequence ids
    }
}

// Two load() calls and two asks share one load and one runner.
TEST_F(MLXEngineTest, ALoadedModelIsAskedAgainWithoutLoading) {
    MLXEngine engine(model, fake.loader());
    test::run(engine.load());
    test::run(engine.load());
    fake.answer(kGoodReply);
    fake.answer(kGoodReply);
    test::run(ask(engine));
    test::run(ask(engine));
    EXPECT_EQ(fake.loadsStarted(), 1);
    EXPECT_EQ(fake.calls().size(), 2);
    EXPECT_EQ(fake.liveRunners(), 1);
}

// The installation is checked before any load. Without it, suggest throws notReady and load throws
// before the loader runs, so loadsStarted stays at the 1 from the first ask.
TEST_F(MLXEngineTest, AModelThatIsNotInstalledIsNotReadyBeforeAnythingIsSent) {
    MLXEngine engine(model, fake.loader());
    fake.answer(kGoodReply);
    test::run(ask(engine));
    engine.unload();

    // Not installed at all, a folder without its marker, and a folder removed after installing.
    const std::function<void()> removals[] = {
        [&] { ASSERT_TRUE(test::removeTree(ModelStore::modelFolder(model))); },
        [&] { QFile::remove(ModelStore::markerPath(model)); },
    };
    for (const auto& remove : removals) {
        ASSERT_TRUE(test::installModel(model));
        remove();
        // This answer is scripted but never used, so calls stays at 1.
        fake.answer("never read");
        const AIError error = thrownBy<AIError>(ask(engine));
        EXPECT_EQ(error, AIError::notReady());
        EXPECT_THROW(test::run(engine.load()), AIError);
        EXPECT_EQ(fake.loadsStarted(), 1);
        EXPECT_EQ(fake.calls().size(), 1);
        EXPECT_EQ(engine.lastRaw(), kGoodReply); // the last reply stays
        EXPECT_FALSE(engine.isLoaded());
    }

    // A fresh engine that has never had a reply keeps an empty lastRaw after notReady.
    MLXEngine never(localModel(true), fake.loader());
    EXPECT_EQ(thrownBy<AIError>(never.suggest(someApps(2), Scenario::memory, {}, {})), AIError::notReady());
    EXPECT_EQ(never.lastRaw(), "");
}

// No reply has a decision that both names a listed app by n and has a valid action. The cases are
// prose, empty text, an out-of-range n next to a decision without n, unknown actions, and a lone
// thinking block. Each must throw unparseable with the raw text, which also stays in lastRaw.
TEST_F(MLXEngineTest, AReplyWithoutAUsableDecisionIsUnparseable) {
    const QString replies[] = {
        QStringLiteral("I think App1 should quit."),
        QString(),
        QStringLiteral(R"({"decisions":[{"n":7,"app":"Unknown","action":"quit","reason":"x"},)"
                       R"({"app":"Nobody","action":"keep"}]})"),
        QStringLiteral(R"({"decisions":[{"n":1,"app":"App1","action":"close"},)"
                       R"({"n":2,"app":"App2","action":"stay"}]})"),
        QStringLiteral("<think>\nApp1 is a game.\n</think>\n\n"),
    };
    for (const QString& reply : replies) {
        SCOPED_TRACE(reply.toStdString());
        MLXEngine engine(model, fake.loader());
        fake.answer(reply);
        const AIError error = thrownBy<AIError>(ask(engine, 2));
        EXPECT_EQ(error, AIError::unparseable(reply));
        EXPECT_EQ(engine.lastRaw(), reply);
    }
}

TEST_F(MLXEngineTest, ErrorsOfTheRuntimeAndTheTokenizerPassUnchangedAndAFailedLoadKeepsNothing) {
    // failsTheLoad says whether the error comes from the loader, in which case nothing is kept and
    // no call is made, or from generation, in which case the runner stays loaded after its one
    // call.
    struct Case {
        const char* name;
        std::function<void(FakeModelRunner&)> script;
        std::function<void(QCoro::Task<QList<AISuggestion>>)> expectError;
        bool failsTheLoad;
    };
    const Case cases[] = {
        {"weights that cannot be read",
         [](FakeModelRunner& f) { f.failNextLoad(runtime::ModelError("model.safetensors: truncated")); },
         expectMessage<runtime::ModelError>("model.safetensors: truncated"), true},
        {"a tokenizer file that cannot be read",
         [](FakeModelRunner& f) { f.failNextLoad(TokenizerError("tokenizer.json: not JSON")); },
         expectMessage<TokenizerError>("tokenizer.json: not JSON"), true},
        {"a generation that fails",
         [](FakeModelRunner& f) { f.fail(std::invalid_argument("token 999999 is outside the vocabulary")); },
         expectMessage<std::invalid_argument>("token 999999 is outside the vocabulary"), false},
        {"a folder without a chat template",
         [](FakeModelRunner& f) {
             f.fail(runtime::ModelError("the model folder \"x\" has no chat template"));
         },
         expectMessage<runtime::ModelError>("the model folder \"x\" has no chat template"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelRunner runner;
        c.script(runner);
        MLXEngine engine(model, runner.loader());
        c.expectError(ask(engine));
        EXPECT_EQ(engine.lastRaw(), "");
        EXPECT_EQ(engine.isLoaded(), !c.failsTheLoad);
        EXPECT_EQ(runner.liveRunners(), c.failsTheLoad ? 0 : 1);
        EXPECT_EQ(runner.calls().size(), c.failsTheLoad ? 0 : 1);

        // The next call tries again.
        runner.answer(kGoodReply);
        EXPECT_EQ(test::run(ask(engine)).size(), 1);
        // After a failed load, the retry loads again, giving 2 loads started; after a failed
        // generation, the kept runner is reused, so the count stays at 1.
        EXPECT_EQ(runner.loadsStarted(), c.failsTheLoad ? 2 : 1);
    }
}

TEST_F(MLXEngineTest, UnloadFreesTheModelAndTheNextCallLoadsItAgain) {
    MLXEngine engine(model, fake.loader());
    engine.unload(); // nothing loaded: nothing happens
    test::run(engine.load());
    EXPECT_EQ(fake.liveRunners(), 1);
    engine.unload();
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_EQ(fake.liveRunners(), 0);

    fake.answer(kGoodReply);
    test::run(ask(engine));
    // The reload creates runner number 2, and the call runs on it.
    EXPECT_EQ(fake.loadsStarted(), 2);
    EXPECT_EQ(fake.calls().last().runner, 2);
    EXPECT_TRUE(engine.isLoaded());
}

TEST_F(MLXEngineTest, ALoadUnderWayIsSharedWithItsModelOrItsError) {
    MLXEngine engine(model, fake.loader());
    // The warm-up's load is under way when a press comes: the press waits for it.
    fake.holdLoads();
    QCoro::Task<void> warmUp = engine.load();
    fake.answer(kGoodReply);
    QCoro::Task<QList<AISuggestion>> press = ask(engine);
    QCoro::Task<void> another = engine.load();
    EXPECT_EQ(fake.loadsStarted(), 1);
    fake.releaseLoads();
    test::run(std::move(warmUp));
    test::run(std::move(another));
    EXPECT_EQ(test::run(std::move(press)).size(), 1);
    EXPECT_EQ(fake.loadsStarted(), 1);
    EXPECT_EQ(fake.liveRunners(), 1);
    EXPECT_EQ(fake.calls().last().runner, 1);

    // A load that fails fails for everyone who waited for it, and the next one tries again.
    engine.unload();
    fake.holdLoads();
    // The failure belongs to the held load, so both the load() and the waiting ask get the same
    // runtime_error.
    fake.failNextLoad(std::runtime_error("the weights are damaged"));
    QCoro::Task<void> failing = engine.load();
    fake.answer(kGoodReply);
    QCoro::Task<QList<AISuggestion>> waiting = ask(engine);
    fake.releaseLoads();
    EXPECT_THROW(test::run(std::move(failing)), std::runtime_error);
    EXPECT_EQ(std::string(thrownBy<std::runtime_error>(std::move(waiting)).what()),
              "the weights are damaged");
    EXPECT_EQ(fake.loadsStarted(), 2);
    EXPECT_FALSE(engine.isLoaded());
    // A failure is not remembered: the next load() starts a third load.
    test::run(engine.load());
    EXPECT_EQ(fake.loadsStarted(), 3);
    EXPECT_TRUE(engine.isLoaded());
}

// A reply keeps its runner alive. After unload one runner is still live, and after a new load
// there are two. When the reply ends, the old runner goes with it.
TEST_F(MLXEngineTest, AReplyKeepsItsModelThroughAnUnloadOrAReplacingLoad) {
    MLXEngine engine(model, fake.loader());
    test::run(engine.load());
    fake.holdReplies();
    fake.answer(kGoodReply);
    QCoro::Task<QList<AISuggestion>> press = ask(engine);
    ASSERT_EQ(fake.repliesUnderWay(), 1);

    engine.unload();
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_EQ(fake.liveRunners(), 1); // the reply still holds it
    test::run(engine.load());
    EXPECT_EQ(fake.liveRunners(), 2);

    fake.releaseReplies();
    EXPECT_EQ(test::run(std::move(press)).size(), 1);
    EXPECT_EQ(fake.calls().last().runner, 1);
    EXPECT_EQ(fake.liveRunners(), 1); // the replaced one went with its reply
    EXPECT_EQ(engine.lastRaw(), kGoodReply);
}

TEST_F(MLXEngineTest, ACancelEndsTheCallAndKeepsTheLastReply) {
    MLXEngine engine(model, fake.loader());
    fake.answer(kGoodReply);
    test::run(ask(engine));

    // A reply that never comes.
    {
        CancelToken token;
        // The reply never comes, so only the cancel can end the call, and it must also end the
        // fake's reply under way.
        fake.neverAnswer();
        QCoro::Task<QList<AISuggestion>> press = ask(engine, 1, token);
        ASSERT_EQ(fake.repliesUnderWay(), 1);
        token.cancel();
        thrownBy<CancelledError>(std::move(press));
        EXPECT_EQ(fake.repliesUnderWay(), 0);
        EXPECT_EQ(engine.lastRaw(), kGoodReply);
    }
    // A reply on its way when the cancel comes.
    {
        CancelToken token;
        fake.holdReplies();
        // The held reply would give an empty decision list; because the cancel comes before its
        // release, the reply is dropped and lastRaw keeps the earlier good reply.
        fake.answer("{\"decisions\":[]}");
        QCoro::Task<QList<AISuggestion>> press = ask(engine, 1, token);
        token.cancel();
        fake.releaseReplies();
        thrownBy<CancelledError>(std::move(press));
        EXPECT_EQ(engine.lastRaw(), kGoodReply);
    }
    // A cancel during the load: the load itself goes on and its model is kept, but nothing is
    // asked.
    {
        engine.unload();
        CancelToken token;
        fake.holdLoads();
        QCoro::Task<QList<AISuggestion>> press = ask(engine, 1, token);
        token.cancel();
        fake.releaseLoads();
        // Counted after the load is released, so this checks that the cancelled press sends
        // nothing once the load completes.
        const int callsBefore = static_cast<int>(fake.calls().size());
        thrownBy<CancelledError>(std::move(press));
        EXPECT_EQ(fake.calls().size(), callsBefore);
        EXPECT_TRUE(engine.isLoaded());
    }
}

// Destroying the engine while a reply is held must not end the call. The call keeps its runner,
// finishes with one suggestion, and then the runner is freed, leaving none live.
TEST_F(MLXEngineTest, AnEngineDestroyedDuringACallLetsTheCallEnd) {
    auto engine = std::make_unique<MLXEngine>(model, fake.loader());
    test::run(engine->load());
    fake.holdReplies();
    fake.answer(kGoodReply);
    QCoro::Task<QList<AISuggestion>> press = ask(*engine);
    ASSERT_EQ(fake.repliesUnderWay(), 1);
    engine.reset();
    fake.releaseReplies();
    EXPECT_EQ(test::run(std::move(press)).size(), 1);
    EXPECT_EQ(fake.liveRunners(), 0);
}

TEST(AIErrorText, NamesTheCaseAndQuotesThePayload) {
    struct Case {
        AIError error;
        QString text;
    };
    const Case cases[] = {
        {AIError::notReady(), "notReady"},
        {AIError::unparseable(""), R"(unparseable(""))"},
        {AIError::unparseable("empty"), R"(unparseable("empty"))"},
        {AIError::unparseable("{\"a\": \"b\\c\"}\n\tnext\r\x01"),
         R"(unparseable("{\"a\": \"b\\c\"}\n\tnext\r\u{1}"))"},
        {AIError::unparseable("遊戲 😀"), R"(unparseable("遊戲 😀"))"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error.debugDescription(), c.text);
}

} // namespace
