#pragma once
// The Wayland workspace's listing on a real compositor, the same for every family (the desktops and
// queries: WorkspaceBench.h). Included by exactly one benchmark per family, which defines
// makeBenchSource() and runs inside the family's private headless session (scripts/bench.sh starts
// it by the benchmark's name).
#include "WorkspaceBench.h"
#include "platform/linux/wayland/CompositorWorkspace.h"
#include "platform/linux/wayland/ToplevelSource.h"

using namespace marlek;

// The source of the compositor family the benchmark is built for, connected to the compositor of
// the session it runs in.
std::unique_ptr<ToplevelSource> makeBenchSource();

int main(int argc, char** argv) {
    bench::WorkspaceDesktop desktop;
    desktop.open = [](QString& missing) -> std::unique_ptr<Workspace> {
        auto workspace = std::make_unique<CompositorWorkspace>(makeBenchSource());
        if (workspace->isConnected() && !qEnvironmentVariableIsEmpty("VESK_SESSION_UID"))
            return workspace;
        missing = QStringLiteral("no compositor: run inside the family's scripts/<family>-session.sh");
        return nullptr;
    };
    // The test applications run as the session's user.
    desktop.launch = [](int index, int windows) {
        const auto variable = [](const char* name) { return qEnvironmentVariable(name); };
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("/usr/bin/setpriv"),
                       {QStringLiteral("--reuid=") + variable("VESK_SESSION_UID"),
                        QStringLiteral("--regid=") + variable("VESK_SESSION_GID"),
                        QStringLiteral("--clear-groups"), QStringLiteral("--"),
                        QStringLiteral("/usr/bin/env"), QStringLiteral("-i"),
                        QStringLiteral("HOME=") + variable("VESK_SESSION_HOME"),
                        QStringLiteral("XDG_RUNTIME_DIR=") + variable("VESK_SESSION_RUNTIME"),
                        QStringLiteral("WAYLAND_DISPLAY=") + variable("WAYLAND_DISPLAY"),
                        QStringLiteral(VESK_WAYLAND_TEST_APP_PATH), QStringLiteral("--app-id"),
                        QStringLiteral("org.vesk.Bench%1").arg(index), QStringLiteral("--windows"),
                        QString::number(windows)});
        return process;
    };
    desktop.listedWithin = 60000;
    desktop.lookEvery = 50;
    return bench::runWorkspaceBenchmarks(argc, argv, desktop);
}
