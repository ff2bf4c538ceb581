#pragma once

#include "ai/ModelRunner.h"
#include "core/LocalModel.h"

#include <QList>
#include <QStringList>
#include <chrono>
#include <deque>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <variant>

namespace marlek::test {

// A scriptable local model for MLXEngine: build the engine as
//     MLXEngine engine(model, fake.loader());
// (the model must still be installed in the model store for the engine to load it; see
// installModel()).
//
// Loading: every load is recorded with its folder and, a turn of the event loop later (whatever the
// clock), gives a new runner, or throws the next error queued by failNextLoad(). While holdLoads() is in
// force, loads wait until releaseLoads().
//
// Replies: every call of a runner is recorded (messages and generation parameters, in call order)
// and takes the next scripted outcome:
//     answer(text)    the reply text
//     fail(error)     the error, thrown as it is
//     neverAnswer()   nothing: the call waits until its token is cancelled
// each after an optional delay on the current clock (without one, a turn of the event loop later,
// whatever the clock). With nothing scripted a call throws std::runtime_error. While
// holdReplies() is in force, calls wait until releaseReplies() before they take their outcome.
// Every call honours cancellation as the real runner does: a cancel ends a waiting or delayed
// call at once with CancelledError, and an outcome that comes after a cancel is dropped.
//
// Counting: loadsStarted() and loadsFinished() count loads, liveRunners() the runners not yet freed
// (MLXEngine::unload() frees its runner unless a reply still holds it), calls() the replies asked.
// Main thread only. The loader shares the fake's state, so it may outlive the fake.
class FakeModelRunner {
public:
    struct Call {
        int runner = 0; // which runner was asked: 1 for the first load that finished, and so on
        QString folder; // of that runner
        QList<ChatMessage> messages;
        runtime::GenerationParameters parameters;
    };

    FakeModelRunner();

    ModelRunnerLoader loader() const;

    void answer(QString reply, std::chrono::milliseconds delay = {});
    void fail(std::exception_ptr error, std::chrono::milliseconds delay = {});
    template <typename E>
    void fail(E error, std::chrono::milliseconds delay = {}) {
        fail(std::make_exception_ptr(std::move(error)), delay);
    }
    void neverAnswer();

    void failNextLoad(std::exception_ptr error);
    template <typename E>
    void failNextLoad(E error) {
        failNextLoad(std::make_exception_ptr(std::move(error)));
    }

    void holdLoads();
    void releaseLoads();
    void holdReplies();
    void releaseReplies();

    int loadsStarted() const;
    int loadsFinished() const; // successfully
    QStringList loadedFolders() const;
    int liveRunners() const;
    QList<Call> calls() const;
    // Calls that have begun and not yet ended.
    int repliesUnderWay() const;

    struct State;
    class Runner;

private:
    std::shared_ptr<State> m_state;
};

// Writes the completion marker of `model` into the model store, so that the engine counts it as
// installed. Writes no weights: only a fake runner can load it.
[[nodiscard]] ::testing::AssertionResult installModel(const LocalModel& model);

} // namespace marlek::test
