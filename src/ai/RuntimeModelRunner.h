#pragma once

#include "ai/ModelRunner.h"
#include "runtime/Tokenizer.h"

#include <atomic>
#include <memory>
#include <vector>

namespace marlek {

// A model folder loaded into our own CPU runtime: the tokenizer with its chat template, and the
// Qwen3 weights. Generation runs on a worker thread that keeps the runner alive, so dropping the
// engine's reference during a reply never frees the model under it.
class RuntimeModelRunner : public ModelRunner, public std::enable_shared_from_this<RuntimeModelRunner> {
public:
    // Reads the tokenizer files and the weights of `folder`. Blocks for as long as that takes; call
    // it off the main thread. Throws TokenizerError or runtime::ModelError.
    static std::shared_ptr<RuntimeModelRunner> load(const QString& folder);
    // load() on a worker thread, awaited: the engine's default loader.
    static ModelRunnerLoader loader();

    // The runtime's threads: every processor but one, which stays free for the interface (at least
    // one thread).
    static int threadCount();

    ~RuntimeModelRunner() override;

    QCoro::Task<RunnerReply> respond(ChatTurn turn, CancelToken token) override;

    // The same turn on the calling thread; `stop` is read after every token and ends the reply
    // when set.
    RunnerReply generate(const ChatTurn& turn, const std::atomic<bool>& stop) const;

    // The prompt's token ids: the messages rendered with the chat template, ready for the
    // assistant's reply. A folder without a chat template fails with runtime::ModelError naming
    // the folder.
    std::vector<int> promptTokens(const QList<ChatMessage>& messages) const;

    const QString& folder() const { return m_folder; }
    const Tokenizer& tokenizer() const { return m_tokenizer; }
    const runtime::Qwen3Model& model() const { return *m_model; }

private:
    RuntimeModelRunner(QString folder, Tokenizer tokenizer, std::unique_ptr<runtime::Qwen3Model> model);

    QString m_folder;
    Tokenizer m_tokenizer;
    std::unique_ptr<runtime::Qwen3Model> m_model;
};

} // namespace marlek
