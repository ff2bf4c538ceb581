#pragma once

#include "core/AppSnapshot.h"
#include "platform/Workspace.h"

namespace marlek::test {

// A snapshot with only the facts that identify an app; everything else at its default.
inline AppSnapshot snapshot(qint32 pid, const QString& bundleID, const QString& name) {
    AppSnapshot app;
    app.pid = pid;
    app.bundleID = bundleID;
    app.name = name;
    return app;
}

// The snapshot the inventory would take of a running application, without its live facts (audio,
// memory, windows): what the quitter needs to find it again.
inline AppSnapshot snapshotOf(const RunningApplication& running) {
    AppSnapshot app;
    app.pid = running.processIdentifier;
    app.bundleID = running.bundleIdentifier.value_or(QString());
    app.name = running.localizedName.value_or(app.bundleID);
    app.bundlePath = running.bundleLocation;
    return app;
}

} // namespace marlek::test
