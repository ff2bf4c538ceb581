#include "ai/MLXEngine.h"

#include "ai/AIError.h"
#include "ai/ModelStore.h"
#include "ai/RuntimeModelRunner.h"
#include "core/AIPrompt.h"
#include "core/Completion.h"

#include <exception>

namespace marlek {

MLXEngine::MLXEngine(LocalModel model, ModelRunnerLoader loader)
    : m_model(std::move(model))
    , m_loader(std::move(loader))
    , m_state(std::make_shared<State>()) {}

ModelRunnerLoader MLXEngine::defaultLoader() {
    return RuntimeModelRunner::loader();
}

runtime::GenerationParameters MLXEngine::generationParameters(qsizetype appCount) {
    runtime::GenerationParameters parameters;
    // Enough for a short reason per app and the JSON around it; the bound of every reply.
    parameters.maxTokens = static_cast<int>(60 * appCount + 200);
    // Nearly greedy: the same apps get the same answer from press to press.
    parameters.sampling.temperature = 0.1f;
    parameters.sampling.topP = 1.0f;
    parameters.sampling.topK = 0;
    parameters.sampling.minP = 0.0f;
    parameters.sampling.seed = std::nullopt;
    // Empty: the reply ends at the model's own end-of-sequence ids.
    parameters.stopTokens.clear();
    // The key-value cache is always the whole reply's, in half precision: there is no cache size,
    // scheme or quantisation to choose.
    // No repetition, presence or frequency penalty: the runtime applies none.
    // The runtime feeds the prompt in chunks of its own size, without progress reports.
    // No tools are offered, so there are no tool calls to recover.
    return parameters;
}

QList<ChatMessage> MLXEngine::messages(const LocalModel& model, const QList<AppSnapshot>& apps,
                                       Scenario scenario, const QString& note, const QDateTime& now) {
    QString prompt = AIPrompt::user(apps, scenario, note, now);
    // Models that reason before they answer would spend the token budget on it.
    if (model.needsNoThink)
        prompt += QStringLiteral("\n/no_think");
    return {ChatMessage{QStringLiteral("system"), AIPrompt::system()},
            ChatMessage{QStringLiteral("user"), prompt}};
}

QCoro::Task<void> MLXEngine::load() {
    return loadInto(m_state, m_model, m_loader);
}

QCoro::Task<void> MLXEngine::loadInto(std::shared_ptr<State> state, LocalModel model,
                                      ModelRunnerLoader loader) {
    if (state->runner)
        co_return;
    if (!ModelStore::isInstalled(model))
        throw AIError::notReady();
    // A load under way (the warm-up's, when a press comes) is shared: each load repacks the
    // weights into memory of its own, and two at once would need twice the model's memory.
    if (state->loading) {
        Completion<std::exception_ptr> done;
        state->loading->append(done);
        const std::exception_ptr failure = co_await done;
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    const auto waiters = std::make_shared<QList<Completion<std::exception_ptr>>>();
    state->loading = waiters;
    std::exception_ptr failure;
    // Not cancellable: once the weights are being read, the load runs to its end.
    try {
        QCoro::Task<std::shared_ptr<ModelRunner>> loading = loader(ModelStore::modelFolder(model));
        std::shared_ptr<ModelRunner> runner = co_await loading;
        state->runner = std::move(runner);
    } catch (...) {
        failure = std::current_exception();
    }
    state->loading.reset();
    for (Completion<std::exception_ptr> waiter : *waiters)
        waiter.set(failure);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<QList<AISuggestion>> MLXEngine::suggest(QList<AppSnapshot> apps, Scenario scenario, QString note,
                                                    CancelToken token) {
    return ask(m_state, m_model, m_loader, std::move(apps), scenario, std::move(note), std::move(token));
}

QCoro::Task<QList<AISuggestion>> MLXEngine::ask(std::shared_ptr<State> state, LocalModel model,
                                                ModelRunnerLoader loader, QList<AppSnapshot> apps,
                                                Scenario scenario, QString note, CancelToken token) {
    QCoro::Task<void> loading = loadInto(state, model, loader);
    co_await loading;
    // Held for the whole reply: an unload or a newer load meanwhile does not free it.
    const std::shared_ptr<ModelRunner> runner = state->runner;
    if (!runner)
        throw AIError::notReady();
    // A caller whose time ran out during the load has moved on.
    token.throwIfCancelled();

    ChatTurn turn{.messages = messages(model, apps, scenario, note, QDateTime::currentDateTimeUtc()),
                  .parameters = generationParameters(apps.size())};
    QCoro::Task<RunnerReply> replying = runner->respond(std::move(turn), token);
    const RunnerReply reply = co_await replying;
    state->lastRaw = reply.text;
    std::optional<QList<AISuggestion>> suggestions = AIPrompt::parse(reply.text, apps);
    if (!suggestions)
        throw AIError::unparseable(reply.text);
    co_return std::move(*suggestions);
}

void MLXEngine::unload() {
    // The runner frees the model and hands the memory back when its last holder lets go.
    m_state->runner.reset();
}

} // namespace marlek
