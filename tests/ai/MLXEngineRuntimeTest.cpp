// The local-model engine on our real runtime: a tiny model with random weights and the real Qwen3
// tokenizer files, installed in the model store as a download would leave it.

#include "ai/AIError.h"
#include "ai/MLXEngine.h"
#include "ai/ModelStore.h"
#include "ai/RuntimeModelRunner.h"
#include "platform/Paths.h"
#include "runtime/ModelError.h"
#include "runtime/ThreadPool.h"
#include "support/Files.h"
#include "support/ModelFixture.h"
#include "support/RuntimeModel.h"
#include "support/Snapshots.h"
#include "support/Tasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// Directory of the real Qwen3 tokenizer files, fixed at build time through
// VESK_QWEN3_TOKENIZER_DIR.
const QString kTokenizerDir = QStringLiteral(VESK_QWEN3_TOKENIZER_DIR);

LocalModel tinyModel() {
    LocalModel model;
    model.id = QStringLiteral("test-org/Tiny-Qwen3");
    model.displayName = QStringLiteral("Tiny Qwen3");
    model.needsNoThink = true;
    return model;
}

// editTokenizerConfig lets a test change the installed tokenizer config before use, for example by
// removing chat_template.
void installTinyModel(const LocalModel& model,
                      const std::function<void(QJsonObject&)>& editTokenizerConfig = {}) {
    test::installRuntimeModel(model, kTokenizerDir, editTokenizerConfig);
}

QList<AppSnapshot> apps() {
    return {test::snapshot(11, "com.valvesoftware.steam", "Steam"),
            test::snapshot(12, "org.example.editor", "Editor")};
}

// Passes every turn on to a real runner, with nothing to stop the reply but a short token limit,
// and pauses the generating thread after `pauseAt` tokens until `atPause` has run on the main
// thread.
class PausingRunner : public ModelRunner {
public:
    // generated is atomic because onToken stores it on the generating thread while the main thread
    // reads it. atPause and generatedAtPause are touched only while the generating thread is
    // blocked on the promise.
    struct Shared {
        int maxTokens = 40;
        int pauseAt = 0;
        std::function<void()> atPause; // main thread
        std::atomic<int> generated{0};
        int generatedAtPause = -1;
    };

    PausingRunner(std::shared_ptr<ModelRunner> inner, std::shared_ptr<Shared> shared)
        : m_inner(std::move(inner))
        , m_shared(std::move(shared)) {}

    QCoro::Task<RunnerReply> respond(ChatTurn turn, CancelToken token) override {
        // A stop list of {-1} keeps the model's end tokens from ending the reply, so maxTokens
        // alone bounds its length (40 by default).
        turn.parameters.stopTokens = {-1};
        turn.parameters.maxTokens = m_shared->maxTokens;
        // At pauseAt, this queues atPause on the application's thread and blocks the generating
        // thread until it has run, so the main-thread action falls between two tokens. The main
        // thread must be processing events meanwhile.
        turn.onToken = [shared = m_shared](int generated) {
            shared->generated.store(generated);
            if (generated != shared->pauseAt)
                return;
            // done and the lambda's reference captures live on this frame, which stays alive
            // because wait() does not return until set_value.
            std::promise<void> done;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] {
                    shared->atPause();
                    shared->generatedAtPause = shared->generated.load();
                    done.set_value();
                },
                Qt::QueuedConnection);
            done.get_future().wait();
        };
        RunnerReply reply = co_await m_inner->respond(std::move(turn), token);
        co_return reply;
    }

private:
    std::shared_ptr<ModelRunner> m_inner;
    std::shared_ptr<Shared> m_shared;
};

class MLXEngineRuntimeTest : public ::testing::Test {
protected:
    // Each test starts and ends with an empty models folder.
    void SetUp() override { ASSERT_TRUE(test::removeTree(Paths::modelsFolder())); }
    void TearDown() override { ASSERT_TRUE(test::removeTree(Paths::modelsFolder())); }

    // A loader that wraps each real runner in a PausingRunner and remembers the last real one.
    ModelRunnerLoader pausingLoader(std::shared_ptr<PausingRunner::Shared> shared) {
        // lastRealRunner is a weak pointer, so tests can see exactly when the engine and any reply
        // have let go of the real runner.
        return [this, shared](QString folder) -> QCoro::Task<std::shared_ptr<ModelRunner>> {
            std::shared_ptr<ModelRunner> real = co_await RuntimeModelRunner::loader()(folder);
            lastRealRunner = real;
            co_return std::make_shared<PausingRunner>(real, shared);
        };
    }

    const LocalModel model = tinyModel();
    std::weak_ptr<ModelRunner> lastRealRunner;
};

// Random weights should give text that does not parse. The engine must throw unparseable carrying
// the raw reply, and the model must stay loaded until unload.
TEST_F(MLXEngineRuntimeTest, ARandomModelsGarbageIsUnparseableNeverACrash) {
    installTinyModel(model);
    MLXEngine engine(model);
    try {
        test::run(engine.suggest(apps(), Scenario::focus, QStringLiteral("games go"), {}));
        FAIL() << "a random model gave a usable answer: " << engine.lastRaw().toStdString();
    } catch (const AIError& error) {
        EXPECT_EQ(error, AIError::unparseable(engine.lastRaw()));
    }
    EXPECT_TRUE(engine.isLoaded());
    engine.unload();
    EXPECT_FALSE(engine.isLoaded());
}

TEST_F(MLXEngineRuntimeTest, TheRunnerLeavesACoreToTheInterface) {
    installTinyModel(model);
    const auto runner = RuntimeModelRunner::load(ModelStore::modelFolder(model));
    // The thread count is one below the processor count, but at least 1: 8 processors give 7, and
    // 1 processor gives 1.
    EXPECT_EQ(runner->model().threadCount(), std::max(1, runtime::ThreadPool::availableProcessors() - 1));
    EXPECT_EQ(runner->tokenizer().vocabularySize(), runner->model().config().vocabSize);
}

TEST_F(MLXEngineRuntimeTest, AFolderWithoutAChatTemplateFailsWithAModelErrorNamingIt) {
    // Without chat_template, the call fails with a ModelError naming the folder, and lastRaw stays
    // empty since nothing was generated.
    installTinyModel(model, [](QJsonObject& config) { config.remove("chat_template"); });
    MLXEngine engine(model);
    try {
        test::run(engine.suggest(apps(), Scenario::focus, {}, {}));
        FAIL() << "no error";
    } catch (const runtime::ModelError& error) {
        EXPECT_EQ(std::string(error.what()), "the model folder \"" +
                                                 ModelStore::modelFolder(model).toStdString() +
                                                 "\" has no chat template");
    }
    EXPECT_EQ(engine.lastRaw(), "");
}

// The cancel comes on the main thread while generation is blocked after token 5. At most one more
// token may follow, so generated must end at 6 or less.
TEST_F(MLXEngineRuntimeTest, ACancelStopsTheReplyWithinOneToken) {
    installTinyModel(model);
    auto shared = std::make_shared<PausingRunner::Shared>();
    CancelToken token;
    shared->pauseAt = 5;
    int generatedAtCancel = -1;
    shared->atPause = [&] {
        token.cancel();
        generatedAtCancel = shared->generated.load();
    };
    MLXEngine engine(model, pausingLoader(shared));
    EXPECT_THROW(test::run(engine.suggest(apps(), Scenario::focus, {}, token)), CancelledError);
    ASSERT_EQ(generatedAtCancel, 5);
    EXPECT_LE(shared->generated.load(), generatedAtCancel + 1);
    EXPECT_EQ(engine.lastRaw(), "");
}

// The unload comes at token 3 while the reply holds the real runner. The runner stays alive, the
// reply runs on to maxTokens, and its random text throws AIError. Only after that is the runner
// freed.
TEST_F(MLXEngineRuntimeTest, AnUnloadDuringAReplyFreesTheModelOnlyWhenTheReplyEnds) {
    installTinyModel(model);
    auto shared = std::make_shared<PausingRunner::Shared>();
    shared->pauseAt = 3;
    bool aliveAtUnload = false;
    MLXEngine engine(model, pausingLoader(shared));
    shared->atPause = [&] {
        engine.unload();
        aliveAtUnload = !lastRealRunner.expired();
    };
    EXPECT_THROW(test::run(engine.suggest(apps(), Scenario::focus, {}, {})), AIError);
    EXPECT_TRUE(aliveAtUnload);
    EXPECT_EQ(shared->generated.load(), shared->maxTokens); // the reply went on to its end
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_TRUE(lastRealRunner.expired());
}

} // namespace
