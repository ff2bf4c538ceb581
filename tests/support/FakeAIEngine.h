#pragma once

#include "ai/AIEngine.h"

#include <QList>
#include <chrono>
#include <exception>
#include <memory>

namespace marlek::test {

// A scripted AI engine. Every engine made from one script shares it, so a test sees every call,
// whichever engine object the controller happened to build.
struct FakeAIScript {
    enum class Behaviour {
        answer, // the suggestions below, after `delay`
        fail,   // the error below, thrown at once
        never,  // no answer; ends only when cancelled
    };
    struct Call {
        QList<AppSnapshot> apps;
        Scenario scenario = Scenario::everything;
        QString note;
    };

    Behaviour behaviour = Behaviour::answer;
    QList<AISuggestion> suggestions;
    std::exception_ptr error;
    std::chrono::milliseconds delay{0};
    // How long a cancelled call takes to end: an engine that stops at its next step, not at once.
    std::chrono::milliseconds stopDelay{0};

    QList<Call> calls;
    int cancelled = 0; // calls that ended because their token was cancelled
    int running = 0;   // calls under way now
};

class FakeAIEngine : public AIEngine {
public:
    explicit FakeAIEngine(std::shared_ptr<FakeAIScript> script, QString label = QStringLiteral("Fake AI"))
        : m_script(std::move(script))
        , m_label(std::move(label)) {}

    QString label() const override { return m_label; }

    QCoro::Task<QList<AISuggestion>> suggest(QList<AppSnapshot> apps, Scenario scenario, QString note,
                                             CancelToken token = CancelToken()) override;

private:
    std::shared_ptr<FakeAIScript> m_script;
    QString m_label;
};

} // namespace marlek::test
