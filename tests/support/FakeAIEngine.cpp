#include "support/FakeAIEngine.h"

namespace marlek::test {

QCoro::Task<QList<AISuggestion>> FakeAIEngine::suggest(QList<AppSnapshot> apps, Scenario scenario,
                                                       QString note, CancelToken token) {
    // The script outlives the engine: the controller may drop its engine while a call runs.
    const std::shared_ptr<FakeAIScript> script = m_script;
    script->calls.append({.apps = apps, .scenario = scenario, .note = note});
    switch (script->behaviour) {
    case FakeAIScript::Behaviour::fail:
        std::rethrow_exception(script->error);
    case FakeAIScript::Behaviour::never: {
        ++script->running;
        const bool slept = co_await sleepFor(std::chrono::hours(24), token);
        const bool stopped = co_await sleepFor(script->stopDelay);
        Q_UNUSED(stopped);
        --script->running;
        if (!slept)
            ++script->cancelled;
        throw CancelledError();
    }
    case FakeAIScript::Behaviour::answer:
        break;
    }
    ++script->running;
    const bool slept = co_await sleepFor(script->delay, token);
    if (!slept) {
        const bool stopped = co_await sleepFor(script->stopDelay);
        Q_UNUSED(stopped);
    }
    --script->running;
    if (!slept) {
        ++script->cancelled;
        throw CancelledError();
    }
    // A copy: QCoro's co_return moves from a non-const lvalue, which would empty the script.
    const QList<AISuggestion> answer = script->suggestions;
    co_return answer;
}

} // namespace marlek::test
