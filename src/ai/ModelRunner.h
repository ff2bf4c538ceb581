#pragma once

#include "core/CancelToken.h"
#include "runtime/Qwen3Model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace marlek {

// One message of a chat: its role ("system", "user" or "assistant") and its text.
struct ChatMessage {
    QString role;
    QString content;

    bool operator==(const ChatMessage&) const = default;
};

// What one chat turn asks of a loaded model.
struct ChatTurn {
    QList<ChatMessage> messages;
    runtime::GenerationParameters parameters;
    // Called on the generating thread after each new token with the number generated so far. For
    // measurements and tests; the engine leaves it empty.
    std::function<void(int generated)> onToken;
};

// Where the time of one reply went, in seconds.
struct ReplyTimings {
    double templateSeconds = 0;   // the chat template rendered and tokenized
    double prefillSeconds = 0;    // the prompt fed through the model
    double decodeSeconds = 0;     // the reply's tokens after the prefill
    double firstTokenSeconds = 0; // from the start of the turn to the first new token
    int promptTokens = 0;
    int generatedTokens = 0;
};

struct RunnerReply {
    QString text; // the whole reply, special tokens included
    ReplyTimings timings;
};

// A loaded local model that answers chat turns: what the local-model engine holds while the model
// is loaded. Dropping the last reference frees the model. Called on the main thread; a runner does
// its heavy work elsewhere and never blocks the caller.
class ModelRunner {
public:
    virtual ~ModelRunner() = default;

    // Renders the messages with the model's chat template, generates a reply with the parameters
    // and returns its text. Cancelling `token` stops the generation within one token and ends the
    // call with CancelledError. Throws the runtime's and the tokenizer's errors unchanged.
    virtual QCoro::Task<RunnerReply> respond(ChatTurn turn, CancelToken token) = 0;
};

// Loads a model folder into a runner without blocking the main thread. Throws the runtime's and the
// tokenizer's errors unchanged.
using ModelRunnerLoader = std::function<QCoro::Task<std::shared_ptr<ModelRunner>>(QString folder)>;

} // namespace marlek
