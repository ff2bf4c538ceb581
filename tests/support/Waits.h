#pragma once

#include <QSignalSpy>
#include <chrono>
#include <functional>

namespace marlek::test {

// How long a test waits for something that must happen (a window appears, a process ends, a reply
// arrives) before it gives up. Only a bound on a hang, never a speed requirement: generous, so
// that a loaded machine never fails a test for being slow. Speed belongs in bench/.
inline constexpr std::chrono::milliseconds patience{60'000};

// Runs the event loop until `condition` holds; false when it still does not after `patience`.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition);

// Runs the event loop until `spy` has seen at least `count` signals; false after `patience`.
[[nodiscard]] bool waitForSignals(QSignalSpy& spy, int count = 1);

} // namespace marlek::test
