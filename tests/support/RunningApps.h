#pragma once

#include "platform/Workspace.h"

#include <QList>
#include <QVariant>
#include <functional>
#include <optional>

// Small readers for the tests of workspaces.
namespace marlek::test {

// The process ids of a listing, in its order.
inline QList<qint32> pidsOf(const QList<RunningApplication>& apps) {
    QList<qint32> pids;
    for (const RunningApplication& app : apps)
        pids.append(app.processIdentifier);
    return pids;
}

// The application a workspace notification carried, as a signal spy recorded it.
inline RunningApplication fromSignal(const QList<QVariant>& arguments) {
    return arguments.at(0).value<RunningApplication>();
}

// Waits until the workspace lists the process (and `until` holds for what it says) and returns
// that; none when it does not within the shared patience (support/Waits.h).
std::optional<RunningApplication>
waitUntilListed(Workspace& workspace, qint32 pid,
                const std::function<bool(const RunningApplication&)>& until = {});
// Waits until the workspace no longer lists the process.
bool waitUntilUnlisted(Workspace& workspace, qint32 pid);
// Waits until the process is the workspace's frontmost application.
bool waitUntilFrontmost(Workspace& workspace, qint32 pid);

} // namespace marlek::test
