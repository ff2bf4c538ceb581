#pragma once

#include "core/AppSnapshot.h"

#include <QHash>
#include <QList>
#include <QString>

namespace marlek {

class ActivityTracker;
struct RunningApplication;

// Which regular applications run right now, and what each of them is doing. Main thread only;
// nothing here waits on another process's answer, and a fact that cannot be read is empty or zero
// for that snapshot.
namespace Inventory {

// The running regular applications other than this one that have a bundle identifier, sorted by
// name (case-insensitive, in the current locale's order; equal names keep the workspace's order).
// Without a tracker every `lastActive` is absent.
QList<AppSnapshot> snapshot(const ActivityTracker* tracker = nullptr);

// The number of windows each process shows on screen; processes without any have no entry.
QHash<qint32, int> windowCounts();

// The process's physical footprint in MiB, with its fraction; 0 when it cannot be read.
double memoryMB(qint32 pid);

namespace detail {

// The applications a snapshot lists, in the workspace's order: regular, still running, not this
// process, with a bundle identifier.
QList<RunningApplication> listedApplications(const QList<RunningApplication>& running, qint32 ownPid);
// The applications a snapshot would list now, as process id to bundle identifier.
QHash<qint32, QString> listedAppsByPID();

} // namespace detail

} // namespace Inventory

} // namespace marlek
