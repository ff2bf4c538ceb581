#pragma once

#include "platform/Workspace.h"

#include <QList>
#include <QVariant>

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

} // namespace marlek::test
