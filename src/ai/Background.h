#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace marlek {

// Runs `work` on a thread of Qt's global pool and resumes the caller on its own thread with the
// result, or with the exception `work` threw (QtConcurrent itself would pass on only its own
// exception types). `work` must own everything it touches: the caller's frame may be gone before
// the work ends.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> inBackground(Work work) {
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<Result>, "inBackground needs work that produces a value");
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // Built outside the co_await: GCC 12 mishandles the temporaries of a larger awaited expression.
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
        // What the work holds is released before the caller resumes, not whenever the pool gets
        // round to deleting its task.
        Work owned = std::move(work);
        Outcome result;
        try {
            result.value.emplace(owned());
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace marlek
