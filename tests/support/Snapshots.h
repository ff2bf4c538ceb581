#pragma once

#include "core/AppSnapshot.h"

namespace marlek::test {

// A snapshot with only the facts that identify an app; everything else at its default.
inline AppSnapshot snapshot(qint32 pid, const QString& bundleID, const QString& name) {
    AppSnapshot app;
    app.pid = pid;
    app.bundleID = bundleID;
    app.name = name;
    return app;
}

} // namespace marlek::test
