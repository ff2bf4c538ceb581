// Times one listing of the running applications on a real X server with 30 test windows open, as
// the live plan takes it every five seconds: run it inside a private session (scripts/bench.sh does
// so for every benchmark whose name holds "X11"). Two desktops of 30 windows: 30 applications of one
// window each, and 10 applications of three windows each. Beside the listing, the three window
// queries an inventory snapshot makes (list, frontmost application, on-screen windows).
#include "platform/linux/X11Workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace marlek;

namespace {

// The test applications of one desktop, closed again when the object goes.
class Desktop {
public:
    Desktop(int apps, int windowsEach) {
        for (int i = 0; i < apps; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral(VESK_TEST_APP_PATH),
                           {QStringLiteral("--class"), QStringLiteral("VeskBench%1").arg(i),
                            QStringLiteral("--windows"), QString::number(windowsEach)});
            m_processes.push_back(std::move(process));
        }
        for (auto& process : m_processes) {
            while (process->state() == QProcess::Running && !process->canReadLine())
                process->waitForReadyRead(10000);
        }
    }

    ~Desktop() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // Waits until the window manager has taken on every window.
    bool waitUntilListed(X11Workspace& workspace, int apps, int windows) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            QCoreApplication::processEvents();
            const auto counts = workspace.onScreenWindowCounts();
            int shown = 0;
            for (int count : counts)
                shown += count;
            if (workspace.runningApplications().size() >= apps && shown >= windows)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

template <typename Query>
void timeQuery(benchmark::State& state, Query query) {
    const int apps = int(state.range(0));
    const int windowsEach = int(state.range(1));
    X11Workspace workspace;
    if (!workspace.isConnected()) {
        state.SkipWithError("no X display: run inside scripts/x11-session.sh");
        return;
    }
    Desktop desktop(apps, windowsEach);
    if (!desktop.waitUntilListed(workspace, apps, apps * windowsEach)) {
        state.SkipWithError("the test windows did not all appear");
        return;
    }
    for (auto _ : state)
        query(workspace);
    state.counters["apps"] = double(workspace.runningApplications().size());
    QCoreApplication::processEvents();
}

void BM_RunningApplications(benchmark::State& state) {
    timeQuery(state,
              [](X11Workspace& workspace) { benchmark::DoNotOptimize(workspace.runningApplications()); });
}

void BM_SnapshotWindowQueries(benchmark::State& state) {
    timeQuery(state, [](X11Workspace& workspace) {
        benchmark::DoNotOptimize(workspace.runningApplications());
        benchmark::DoNotOptimize(workspace.frontmostApplication());
        benchmark::DoNotOptimize(workspace.onScreenWindowCounts());
    });
}

} // namespace

BENCHMARK(BM_RunningApplications)
    ->Args({30, 1})
    ->Args({10, 3})
    ->ArgNames({"apps", "windows"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotWindowQueries)
    ->Args({30, 1})
    ->Args({10, 3})
    ->ArgNames({"apps", "windows"})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
