#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace marlek {

class CancelRegistration;

// The one way a long operation is told to stop. A token is a cheap handle to shared state: copies
// see the same cancellation. Long operations take a token, check it between steps, wake their
// sleeps on it and abort their requests on it. Main thread only.
class CancelToken {
public:
    // A new token, not cancelled.
    CancelToken();

    void cancel() const;
    bool isCancelled() const;

    // Calls `handler` once, when the token is cancelled (at once when it already is). The handler
    // runs inside cancel(); keep it short (stop a timer, abort a request). Dropping the returned
    // registration unregisters the handler.
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> handler) const;

    // A token that is cancelled with this one and can also be cancelled on its own.
    CancelToken child() const;

    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

private:
    struct State;
    friend class CancelRegistration;
    std::shared_ptr<State> m_state;
};

class CancelRegistration {
public:
    CancelRegistration() = default;
    CancelRegistration(CancelRegistration&& other) noexcept;
    CancelRegistration& operator=(CancelRegistration&& other) noexcept;
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;
    ~CancelRegistration();

    void reset();

private:
    friend class CancelToken;
    CancelRegistration(std::weak_ptr<CancelToken::State> state, quint64 id)
        : m_state(std::move(state))
        , m_id(id) {}

    std::weak_ptr<CancelToken::State> m_state;
    quint64 m_id = 0;
};

// An operation stopped because its token was cancelled.
class CancelledError : public std::runtime_error {
public:
    CancelledError()
        : std::runtime_error("cancelled") {}
};

// Waits `duration` on the current clock (platform/Clock.h), or less when the token is cancelled
// first. True when the whole time passed, false when the sleep was cut short.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancelToken token = CancelToken());

} // namespace marlek
