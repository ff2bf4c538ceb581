#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace marlek {

// A value that arrives once, awaited by one coroutine. The first set() wins; later ones are
// ignored. The waiting coroutine is resumed from the event loop, never inside set(), so whoever
// sets the value finishes its own work first. Main thread only.
template <typename T>
class Completion {
public:
    Completion()
        : m_state(std::make_shared<State>()) {}

    bool isSet() const { return m_state->value.has_value(); }

    // Stores the value and schedules the waiting coroutine; false when a value was already set.
    bool set(T value) {
        if (m_state->value)
            return false;
        m_state->value = std::move(value);
        if (auto waiter = std::exchange(m_state->waiter, nullptr))
            resumeLater(waiter);
        return true;
    }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
            T await_resume() { return std::move(*state->value); }
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

    static void resumeLater(std::coroutine_handle<> waiter) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};

} // namespace marlek
