#include "ai/RuntimeModelRunner.h"

#include "ai/Background.h"
#include "runtime/ModelError.h"
#include "runtime/ThreadPool.h"

#include <QFile>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <malloc.h>

namespace marlek {

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

RuntimeModelRunner::RuntimeModelRunner(QString folder, Tokenizer tokenizer,
                                       std::unique_ptr<runtime::Qwen3Model> model)
    : m_folder(std::move(folder))
    , m_tokenizer(std::move(tokenizer))
    , m_model(std::move(model)) {}

RuntimeModelRunner::~RuntimeModelRunner() {
    // Unmaps the weights and frees the caches and working buffers. The heap keeps the pages of
    // large freed blocks for later use; a model that is dropped to give its memory back must hand
    // them to the system as well.
    m_model.reset();
    malloc_trim(0);
}

int RuntimeModelRunner::threadCount() {
    return std::max(1, runtime::ThreadPool::availableProcessors() - 1);
}

std::shared_ptr<RuntimeModelRunner> RuntimeModelRunner::load(const QString& folder) {
    // The tokenizer first: it is quick to read and fails early on a broken folder.
    Tokenizer tokenizer = Tokenizer::load(folder);
    std::unique_ptr<runtime::Qwen3Model> model = runtime::Qwen3Model::load(
        std::filesystem::path(QFile::encodeName(folder).toStdString()), {.threads = threadCount()});
    return std::shared_ptr<RuntimeModelRunner>(
        new RuntimeModelRunner(folder, std::move(tokenizer), std::move(model)));
}

ModelRunnerLoader RuntimeModelRunner::loader() {
    return [](QString folder) -> QCoro::Task<std::shared_ptr<ModelRunner>> {
        QCoro::Task<std::shared_ptr<ModelRunner>> loading = inBackground(
            [folder]() -> std::shared_ptr<ModelRunner> { return RuntimeModelRunner::load(folder); });
        std::shared_ptr<ModelRunner> runner = co_await loading;
        co_return runner;
    };
}

std::vector<int> RuntimeModelRunner::promptTokens(const QList<ChatMessage>& messages) const {
    QList<QVariantMap> list;
    for (const ChatMessage& message : messages)
        list.append(QVariantMap{{QStringLiteral("role"), message.role},
                                {QStringLiteral("content"), message.content}});
    try {
        return m_tokenizer.applyChatTemplate(list);
    } catch (const NoChatTemplateError&) {
        // Without a template the model cannot be spoken to: the folder is unusable as a model.
        throw runtime::ModelError("the model folder \"" + m_folder.toStdString() + "\" has no chat template");
    }
}

RunnerReply RuntimeModelRunner::generate(const ChatTurn& turn, const std::atomic<bool>& stop) const {
    RunnerReply reply;
    ReplyTimings& timings = reply.timings;
    const Clock::time_point start = Clock::now();
    const std::vector<int> prompt = promptTokens(turn.messages);
    timings.templateSeconds = secondsBetween(start, Clock::now());
    timings.promptTokens = static_cast<int>(prompt.size());
    if (stop.load())
        return reply;

    int generated = 0;
    const auto onToken = [&](std::int32_t) {
        if (++generated == 1)
            timings.firstTokenSeconds = secondsBetween(start, Clock::now());
        if (turn.onToken)
            turn.onToken(generated);
        // Read after every token: a cancelled reply ends here, one token after the cancel at most.
        return !stop.load();
    };
    const runtime::GenerationResult result = m_model->generate(prompt, turn.parameters, onToken);
    timings.prefillSeconds = result.prefillSeconds;
    timings.decodeSeconds = result.decodeSeconds;
    timings.generatedTokens = static_cast<int>(result.tokens.size());
    // Special tokens stay: "<think>" and "</think>" must reach the parser, which cuts at the latter.
    reply.text = m_tokenizer.decode(result.tokens, false);
    return reply;
}

QCoro::Task<RunnerReply> RuntimeModelRunner::respond(ChatTurn turn, CancelToken token) {
    token.throwIfCancelled();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const CancelRegistration stopOnCancel = token.onCancel([stop] { stop->store(true); });
    QCoro::Task<RunnerReply> generating = inBackground(
        [self = shared_from_this(), turn = std::move(turn), stop] { return self->generate(turn, *stop); });
    RunnerReply reply = co_await generating;
    token.throwIfCancelled();
    co_return reply;
}

} // namespace marlek
