#pragma once

#include <chrono>
#include <functional>

class QSignalSpy;

namespace marlek::test {

// How long a test waits for something that must happen (a window appears, a process ends, a reply
// arrives) before it gives up. Only a bound on a hang, never a speed requirement: generous, so
// that a loaded machine never fails a test for being slow. Speed belongs in bench/.
inline constexpr std::chrono::milliseconds patience{60'000};

// Runs the event loop until `condition` holds; false when it still does not after `patience`.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition);

// Runs the event loop until `spy` has seen at least `count` signals; false after `patience`.
[[nodiscard]] bool waitForSignals(QSignalSpy& spy, int count = 1);

// Checks `condition` again and again without letting the event loop run, for a test that must keep
// the program from hearing of a change meanwhile; false when it still does not hold after
// `patience`.
[[nodiscard]] bool waitUntilWithoutEvents(const std::function<bool()>& condition);

} // namespace marlek::test
