#include "core/Quitter.h"

#include "core/CancelToken.h"
#include "core/KnownApps.h"
#include "platform/Clock.h"
#include "platform/Workspace.h"

#include <QDebug>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

namespace marlek {

namespace {

// The running application behind a snapshot: the process with its id, accepted only while it still
// carries the snapshot's bundle identifier.
std::optional<RunningApplication> matchingApplication(const AppSnapshot& app) {
    std::optional<RunningApplication> running =
        Workspace::shared().runningApplicationWithProcessIdentifier(app.pid);
    if (!running || !running->bundleIdentifier || *running->bundleIdentifier != app.bundleID)
        return std::nullopt;
    return running;
}

// The time limit as a clock duration. The limit comes unchecked from the settings: a negative or
// undefined one means no waiting at all, and a huge one is held below what the clock can count.
Clock::TimePoint::duration limitFrom(double seconds) {
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    if (!(seconds > 0))
        return Clock::TimePoint::duration::zero();
    return std::chrono::duration_cast<Clock::TimePoint::duration>(
        std::chrono::duration<double>(std::min(seconds, longest)));
}

} // namespace

QCoro::Task<QList<QuitResult>> Quitter::quit(QList<AppSnapshot> apps, double timeoutSeconds,
                                             Progress progress) {
    QList<QuitResult> results;
    const auto report = [&](const AppSnapshot& app, QuitOutcome outcome) {
        results.append(QuitResult{.app = app, .outcome = outcome});
        if (progress)
            progress(results.last());
    };

    // The apps asked to quit and not yet seen to end, keyed by process id, in the order they were
    // asked. A second snapshot with the same id replaces the first, so a process gets one result.
    struct Pending {
        AppSnapshot app;
        RunningApplication handle;
    };
    std::vector<Pending> pending;

    // Every request goes out before any waiting, so the apps close side by side and the time limit
    // applies once to the whole run.
    for (const AppSnapshot& app : apps) {
        if (KnownApps::hardNever().contains(app.bundleID))
            continue;
        const std::optional<RunningApplication> running = matchingApplication(app);
        if (!running || running->isTerminated) {
            report(app, QuitOutcome::alreadyGone);
            continue;
        }
        if (!Workspace::shared().terminate(*running)) {
            report(app, QuitOutcome::refused);
            continue;
        }
        std::erase_if(pending, [&](const Pending& entry) { return entry.app.pid == app.pid; });
        pending.push_back(Pending{.app = app, .handle = *running});
    }

    // Measured on the monotonic clock, so that a change of the wall clock neither cuts the wait
    // short nor stretches it.
    const Clock::TimePoint deadline = Clock::current().now() + limitFrom(timeoutSeconds);

    // The first look comes only after a full pause: an app that ends at once is reported after it.
    while (!pending.empty() && Clock::current().now() < deadline) {
        co_await sleepFor(pollInterval);
        for (auto it = pending.begin(); it != pending.end();) {
            if (Workspace::shared().isTerminated(it->handle)) {
                const AppSnapshot app = it->app;
                it = pending.erase(it);
                report(app, QuitOutcome::quit);
            } else {
                ++it;
            }
        }
    }

    for (const Pending& entry : pending)
        report(entry.app, QuitOutcome::waiting);
    co_return results;
}

void Quitter::reveal(const AppSnapshot& app) {
    if (const std::optional<RunningApplication> running =
            Workspace::shared().runningApplicationWithProcessIdentifier(app.pid))
        Workspace::shared().activate(*running);
}

bool Quitter::forceQuit(const AppSnapshot& app) {
    if (KnownApps::hardNever().contains(app.bundleID))
        return false;
    const std::optional<RunningApplication> running = matchingApplication(app);
    if (!running)
        return false;
    return Workspace::shared().forceTerminate(*running);
}

QCoro::Task<void> Quitter::relaunch(QList<AppSnapshot> apps) {
    for (const AppSnapshot& app : apps) {
        if (!app.bundlePath)
            continue;
        // One at a time: each open is finished before the next starts. A failure is only noted for
        // whoever reads the diagnostics; the other apps still open.
        try {
            const OpenApplicationResult opened =
                co_await Workspace::shared().openApplication(*app.bundlePath);
            if (opened.error)
                qWarning().noquote() << "reopening" << app.bundleID << "failed:" << *opened.error;
        } catch (const std::exception& error) {
            qWarning().noquote() << "reopening" << app.bundleID << "failed:" << error.what();
        }
    }
}

} // namespace marlek
