#pragma once

#include "ai/PressEstimate.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <memory>

namespace marlek::test {

// Measurements of the machine for the press estimate that the test controls, installed when the
// object is made (PressEstimate::setMeasurement({}) puts the real one back): each answers `seconds`
// (press seconds by model id), at once, or when release() is called while `held`. Counts its calls.
class FakePressEstimate {
public:
    explicit FakePressEstimate(QHash<QString, double> seconds = {}, bool held = false)
        : m_state(std::make_shared<State>()) {
        m_state->seconds = std::move(seconds);
        if (held)
            m_state->release.start();
        else
            m_state->release.finish();
        PressEstimate::setMeasurement([state = m_state]() -> QCoro::Task<QHash<QString, double>> {
            ++state->calls;
            if (!state->release.future().isFinished()) {
                QFuture<void> released = state->release.future();
                co_await released;
            }
            QHash<QString, double> seconds = state->seconds;
            co_return seconds;
        });
    }
    FakePressEstimate(const FakePressEstimate&) = delete;
    FakePressEstimate& operator=(const FakePressEstimate&) = delete;

    void release() { m_state->release.finish(); }
    int calls() const { return m_state->calls; }

private:
    struct State {
        QHash<QString, double> seconds;
        QPromise<void> release;
        int calls = 0;
    };
    std::shared_ptr<State> m_state;
};

// A PC of ordinary memory speed with 24 GB, as measured: the 4B and the 8B would miss the 30 s.
inline QHash<QString, double> slowPCSeconds() {
    return {{QStringLiteral("mlx-community/Qwen3-0.6B-4bit"), 8.4},
            {QStringLiteral("mlx-community/Qwen3-1.7B-4bit"), 19.1},
            {QStringLiteral("mlx-community/Qwen3-4B-Instruct-2507-4bit"), 47},
            {QStringLiteral("mlx-community/Qwen3-8B-4bit"), 76}};
}

} // namespace marlek::test
