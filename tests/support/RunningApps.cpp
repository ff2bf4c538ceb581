/*
 * Polls a workspace through waitUntil until a process is listed, is no longer listed, or is
 * frontmost. Each attempt reads the workspace's listing afresh.
 */
#include "support/RunningApps.h"

#include "support/Waits.h"

namespace marlek::test {

std::optional<RunningApplication>
waitUntilListed(Workspace& workspace, qint32 pid,
                const std::function<bool(const RunningApplication&)>& until) {
    // Stays empty when the wait runs out. The result of waitUntil is dropped because `found`
    // carries the same answer.
    std::optional<RunningApplication> found;
    (void)waitUntil([&] {
        for (const RunningApplication& app : workspace.runningApplications()) {
            // An empty `until` accepts the first entry with the process id.
            if (app.processIdentifier == pid && (!until || until(app))) {
                found = app;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool waitUntilUnlisted(Workspace& workspace, qint32 pid) {
    return waitUntil([&] { return !pidsOf(workspace.runningApplications()).contains(pid); });
}

bool waitUntilFrontmost(Workspace& workspace, qint32 pid) {
    return waitUntil([&] {
        const auto front = workspace.frontmostApplication();
        return front && front->processIdentifier == pid;
    });
}

} // namespace marlek::test
