#pragma once

#include "core/CancelToken.h"
#include "core/Completion.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace marlek {

namespace detail {

template <typename T>
struct RaceOutcome {
    bool timedOut = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

template <typename T, typename Operation>
QCoro::Task<> runRacer(Operation operation, CancelToken token, Completion<RaceOutcome<T>> done) {
    RaceOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation(token);
            outcome.value = true;
        } else {
            outcome.value = co_await operation(token);
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    done.set(std::move(outcome));
}

} // namespace detail

// Runs `operation` (a callable taking a CancelToken and returning a QCoro::Task<T>) against a
// timer of `limit` on the current clock. When the operation finishes first, its value is returned and its
// error rethrown unchanged. When the timer fires first, the operation's token is cancelled and the
// result is empty (false for a void operation). Cancelling `token` cancels the operation too.
template <typename T, typename Operation>
QCoro::Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>>
raceAgainstTimer(std::chrono::milliseconds limit, Operation operation, CancelToken token = CancelToken()) {
    Completion<detail::RaceOutcome<T>> done;
    const CancelToken operationToken = token.child();

    // The timer goes with its context.
    auto alarm = std::make_unique<QObject>();
    Clock::current().singleShot(limit, alarm.get(), [done]() mutable { done.set({.timedOut = true}); });

    // The racer runs on by itself; it keeps its own handle on the completion.
    detail::runRacer<T>(std::move(operation), operationToken, done);

    detail::RaceOutcome<T> outcome = co_await done;
    alarm.reset();
    if (outcome.timedOut) {
        operationToken.cancel();
        if constexpr (std::is_void_v<T>)
            co_return false;
        else
            co_return std::nullopt;
    }
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (std::is_void_v<T>)
        co_return true;
    else
        co_return std::move(*outcome.value);
}

} // namespace marlek
