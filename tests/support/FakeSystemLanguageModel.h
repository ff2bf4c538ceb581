#pragma once

#include "platform/SystemLanguageModel.h"

#include <QList>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <variant>

namespace marlek::test {

// A scriptable system model: the availability the test sets, and sessions that answer each request
// with the next scripted content or error, a turn of the event loop (or `delay`) later. Every
// session opened and every request made is recorded. With nothing scripted a request fails with
// LanguageModelError.
class FakeSystemLanguageModel : public SystemLanguageModel {
public:
    struct Request {
        QString instructions; // of the session that was asked
        int session = 0;      // which session, counting from 1
        QString prompt;
        GenerationSchema schema;
        bool includeSchemaInPrompt = false;
        GenerationOptions options;
    };

    FakeSystemLanguageModel();

    void setAvailability(Availability availability);
    void answer(GeneratedContent content, std::chrono::milliseconds delay = {});
    void fail(std::exception_ptr error, std::chrono::milliseconds delay = {});
    template <typename E>
    void fail(E error, std::chrono::milliseconds delay = {}) {
        fail(std::make_exception_ptr(std::move(error)), delay);
    }

    int sessionsOpened() const;
    QList<Request> requests() const;

    Availability availability() const override;
    std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) const override;

private:
    struct Answer {
        std::variant<GeneratedContent, std::exception_ptr> outcome;
        std::chrono::milliseconds delay{0};
    };
    struct State {
        Availability availability = Availability::available();
        std::deque<Answer> answers;
        QList<Request> requests;
        int sessions = 0;
    };
    class Session;

    std::shared_ptr<State> m_state;
};

} // namespace marlek::test
