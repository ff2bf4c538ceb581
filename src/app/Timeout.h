#pragma once

#include "core/CancelToken.h"
#include "core/Completion.h"
#include "core/Race.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace marlek {

// An operation ran out of its time limit. Its text is the interface's "Timed out", in the language
// active when it was thrown, so a caller can show what() as it stands.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError();
};

namespace detail {

template <typename Task>
struct TaskValue;

template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};

// Awaits the operation's task and notes when it has ended, however it ended.
template <typename T>
QCoro::Task<T> noteEnd(QCoro::Task<T> task, Completion<bool> ended) {
    try {
        T value = co_await std::move(task);
        ended.set(true);
        co_return value;
    } catch (...) {
        ended.set(true);
        throw;
    }
}

inline std::chrono::milliseconds timeLimit(double seconds) {
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(qint64(std::ceil(seconds * 1000.0)));
}

} // namespace detail

// Runs `operation` (a callable taking a CancelToken and returning a QCoro::Task<T>) against a
// monotonic timer of `seconds`. The operation's value or error, when it comes first, is the
// result, unchanged. When the timer comes first, the operation is cancelled through its token and
// TimeoutError is thrown once the operation has ended: an operation that ignores cancellation
// keeps the caller waiting, and its late result is dropped. Waiting for it means nothing the
// operation uses (an AI engine, say) is still busy when the caller goes on. Main thread only.
template <typename Operation>
auto withTimeout(double seconds, Operation operation)
    -> QCoro::Task<typename detail::TaskValue<std::invoke_result_t<Operation&, CancelToken>>::type> {
    using T = typename detail::TaskValue<std::invoke_result_t<Operation&, CancelToken>>::type;
    static_assert(!std::is_void_v<T>, "withTimeout needs an operation that produces a value");

    Completion<bool> ended;
    auto noted = [operation = std::move(operation), ended](CancelToken token) mutable {
        return detail::noteEnd<T>(std::invoke(operation, token), ended);
    };
    std::optional<T> value = co_await raceAgainstTimer<T>(detail::timeLimit(seconds), std::move(noted));
    if (value)
        co_return std::move(*value);
    const bool done = co_await ended;
    Q_UNUSED(done);
    throw TimeoutError();
}

} // namespace marlek
