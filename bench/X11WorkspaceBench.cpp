// Times one listing of the running applications on a real X server with 30 test windows open, as
// the live plan takes it every five seconds: run it inside a private session (scripts/bench.sh does
// so for every benchmark whose name holds "X11"). The desktops and queries: WorkspaceBench.h.
#include "WorkspaceBench.h"
#include "platform/linux/x11/X11Workspace.h"

using namespace marlek;

int main(int argc, char** argv) {
    bench::WorkspaceDesktop desktop;
    desktop.open = [](QString& missing) -> std::unique_ptr<Workspace> {
        auto workspace = std::make_unique<X11Workspace>();
        if (workspace->isConnected())
            return workspace;
        missing = QStringLiteral("no X display: run inside scripts/x11-session.sh");
        return nullptr;
    };
    desktop.launch = [](int index, int windows) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(VESK_TEST_APP_PATH),
                       {QStringLiteral("--class"), QStringLiteral("VeskBench%1").arg(index),
                        QStringLiteral("--windows"), QString::number(windows)});
        return process;
    };
    // The test application says a line once its windows are up.
    desktop.awaitReady = [](QProcess& process) {
        while (process.state() == QProcess::Running && !process.canReadLine())
            process.waitForReadyRead(10000);
    };
    desktop.listedWithin = 20000;
    desktop.lookEvery = 20;
    return bench::runWorkspaceBenchmarks(argc, argv, desktop);
}
