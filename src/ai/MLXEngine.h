#pragma once

#include "ai/AIEngine.h"
#include "ai/ModelRunner.h"
#include "core/Completion.h"
#include "core/LocalModel.h"

#include <QDateTime>
#include <exception>
#include <memory>

namespace marlek {

// The engine that answers from a local model of the catalogue, downloaded into the model store and
// run on the processor by our own runtime. It loads the model on demand or ahead of time, asks it
// one chat turn per call, keeps the raw reply and reads the suggestions out of it.
//
// Main thread only; the loading and the generation run on worker threads and are awaited. The
// engine may be destroyed while a call is under way: the call finishes on its own state and its
// result goes nowhere.
class MLXEngine : public AIEngine {
public:
    // `loader` turns the model's folder into a loaded model; by default our runtime. Nothing is
    // loaded yet.
    explicit MLXEngine(LocalModel model, ModelRunnerLoader loader = defaultLoader());

    // The runtime's loader.
    static ModelRunnerLoader defaultLoader();

    // The catalogue entry, fixed at creation.
    const LocalModel& model() const { return m_model; }

    // The model's display name.
    QString label() const override { return m_model.displayName; }

    // The last complete reply of the model, also one that could not be read; "" until a reply came.
    const QString& lastRaw() const { return m_state->lastRaw; }

    bool isLoaded() const { return m_state->runner != nullptr; }

    // Makes sure the model is loaded; at once when it is. Throws AIError::notReady when the model
    // is not installed, and the runtime's errors unchanged, keeping nothing. A load that starts
    // while another is under way (a press after the warm-up) waits for that one and shares its
    // outcome, model or error: the model is never read into memory twice. A load cannot be
    // interrupted once it has begun: reading and checking the weights runs to its end.
    QCoro::Task<void> load();

    // Loads the model if needed and asks it about `apps`. Throws AIError::notReady,
    // AIError::unparseable with the reply as payload, the runtime's errors unchanged, or
    // CancelledError when `token` was cancelled (a reply stops within one token of the cancel).
    QCoro::Task<QList<AISuggestion>> suggest(QList<AppSnapshot> apps, Scenario scenario, QString note,
                                             CancelToken token = CancelToken()) override;

    // Drops the loaded model and gives its memory back to the system; a reply under way keeps the
    // model until it ends. The next load or suggest loads it again.
    void unload();

    // The parameters of one reply about `appCount` apps.
    static runtime::GenerationParameters generationParameters(qsizetype appCount);
    // The messages of one turn: the instructions, then the user's message, which asks the model
    // not to reason first when it would.
    static QList<ChatMessage> messages(const LocalModel& model, const QList<AppSnapshot>& apps,
                                       Scenario scenario, const QString& note, const QDateTime& now);

private:
    struct State {
        std::shared_ptr<ModelRunner> runner;
        QString lastRaw;
        // While a load is under way: whoever else waits for it, told its error or none.
        std::shared_ptr<QList<Completion<std::exception_ptr>>> loading;
    };

    // The work of load() and suggest() on copies of what they need, so that it never reaches back
    // into an engine that may be gone.
    static QCoro::Task<void> loadInto(std::shared_ptr<State> state, LocalModel model,
                                      ModelRunnerLoader loader);
    static QCoro::Task<QList<AISuggestion>> ask(std::shared_ptr<State> state, LocalModel model,
                                                ModelRunnerLoader loader, QList<AppSnapshot> apps,
                                                Scenario scenario, QString note, CancelToken token);

    LocalModel m_model;
    ModelRunnerLoader m_loader;
    // Shared with the calls under way, which may outlive the engine.
    std::shared_ptr<State> m_state;
};

} // namespace marlek
