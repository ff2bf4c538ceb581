/*
 * Provides a scriptable system language model whose sessions share the fake's State through
 * shared_ptr. makeSession() numbers each session from 1. Each respond() records its request and
 * pops the next answer from one queue shared by all sessions. It then sleeps that answer's delay
 * and either returns the content or rethrows the scripted error. The fake's own methods only fill
 * the queue, change availability or read the record.
 */
#include "support/FakeSystemLanguageModel.h"

#include "core/CancelToken.h"

namespace marlek::test {

class FakeSystemLanguageModel::Session : public LanguageModelSession {
public:
    Session(std::shared_ptr<State> state, QString instructions, int number)
        : m_state(std::move(state))
        , m_instructions(std::move(instructions))
        , m_number(number) {}

    QCoro::Task<GeneratedContent> respond(QString prompt, GenerationSchema schema, bool includeSchemaInPrompt,
                                          GenerationOptions options) override {
        // Recorded before the empty check, so a request that finds nothing scripted still appears
        // in requests().
        m_state->requests.append(Request{m_instructions, m_number, std::move(prompt), std::move(schema),
                                         includeSchemaInPrompt, options});
        if (m_state->answers.empty())
            throw LanguageModelError("the fake system model has no answer scripted");
        // Answers are shared by every session: two sessions asking in turn receive the first and
        // the second scripted answer.
        Answer answer = std::move(m_state->answers.front());
        m_state->answers.pop_front();
        // A real model never answers within the call.
        co_await sleepFor(answer.delay);
        if (auto* error = std::get_if<std::exception_ptr>(&answer.outcome))
            std::rethrow_exception(*error);
        co_return std::get<GeneratedContent>(std::move(answer.outcome));
    }

private:
    std::shared_ptr<State> m_state;
    QString m_instructions;
    int m_number;
};

FakeSystemLanguageModel::FakeSystemLanguageModel()
    : m_state(std::make_shared<State>()) {}

void FakeSystemLanguageModel::setAvailability(Availability availability) {
    m_state->availability = availability;
}

void FakeSystemLanguageModel::answer(GeneratedContent content, std::chrono::milliseconds delay) {
    m_state->answers.push_back(Answer{std::move(content), delay});
}

void FakeSystemLanguageModel::fail(std::exception_ptr error, std::chrono::milliseconds delay) {
    m_state->answers.push_back(Answer{std::move(error), delay});
}

int FakeSystemLanguageModel::sessionsOpened() const {
    return m_state->sessions;
}

QList<FakeSystemLanguageModel::Request> FakeSystemLanguageModel::requests() const {
    return m_state->requests;
}

SystemLanguageModel::Availability FakeSystemLanguageModel::availability() const {
    return m_state->availability;
}

std::unique_ptr<LanguageModelSession>
FakeSystemLanguageModel::makeSession(const QString& instructions) const {
    // Pre-increment makes the first session 1; the counter sits behind the pointer, which lets
    // this const method change it.
    return std::make_unique<Session>(m_state, instructions, ++m_state->sessions);
}

} // namespace marlek::test
