#pragma once

#include "platform/AudioActivitySource.h"
#include "platform/Clock.h"
#include "platform/PowerAssertionSource.h"

#include <QObject>
#include <chrono>

namespace marlek::test {

// The first answer of a source that hears from another process (a sound server, a bus service, a
// compositor's script): none until the test gives it, at once or after a delay on the current
// clock (a manual clock moves it too), or never.
class LateAnswer {
public:
    explicit LateAnswer(bool answered = true)
        : m_answered(answered) {}
    LateAnswer(const LateAnswer&) = delete;
    LateAnswer& operator=(const LateAnswer&) = delete;

    bool hasAnswered() const { return m_answered; }
    // No answer until answerNow() or the delay of answerAfter().
    void withhold() { m_answered = false; }
    void answerNow() { m_answered = true; }
    void answerAfter(std::chrono::milliseconds delay) {
        withhold();
        Clock::current().singleShot(delay, &m_context, [this] { m_answered = true; });
    }

private:
    bool m_answered;
    QObject m_context; // a pending answer goes with the source
};

// Audio facts that arrive late: no activity and no answer until then.
class LateAudioActivitySource : public AudioActivitySource {
public:
    explicit LateAudioActivitySource(AudioProcessActivity activity)
        : m_activity(std::move(activity)) {}
    LateAnswer answer{false};

    AudioProcessActivity activity(const QHash<qint32, QString>&) override {
        return answer.hasAnswered() ? m_activity : AudioProcessActivity{};
    }
    bool hasAnswered() const override { return answer.hasAnswered(); }

private:
    AudioProcessActivity m_activity;
};

// Sleep holds that arrive late: none and no answer until then.
class LatePowerAssertionSource : public PowerAssertionSource {
public:
    explicit LatePowerAssertionSource(QSet<qint32> pids)
        : m_pids(std::move(pids)) {}
    LateAnswer answer{false};

    QSet<qint32> pidsPreventingSleep(const QHash<qint32, QString>&) override {
        return answer.hasAnswered() ? m_pids : QSet<qint32>{};
    }
    bool hasAnswered() const override { return answer.hasAnswered(); }

private:
    QSet<qint32> m_pids;
};

} // namespace marlek::test
