#pragma once

// What the workspace benchmarks share, whichever workspace they time: one listing of the running
// applications as the live plan takes it every five seconds, and the three window queries an
// inventory snapshot makes (list, frontmost application, on-screen windows), each over two
// desktops of 30 windows (30 applications of one window each, and 10 applications of three
// windows each). Header only: each benchmark is one program, which says how it reaches its
// desktop and then runs `runWorkspaceBenchmarks`.
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QThread>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>
#include <vector>

namespace marlek::bench {

// How one benchmark program reaches its desktop.
struct WorkspaceDesktop {
    // The workspace to time; null when the session it needs is missing, with `missing` saying so.
    std::function<std::unique_ptr<Workspace>(QString& missing)> open;
    // Starts test application `index` with `windows` windows.
    std::function<std::unique_ptr<QProcess>(int index, int windows)> launch;
    // Waits until a started application is ready, when the program can tell; none otherwise.
    std::function<void(QProcess&)> awaitReady;
    // How long to wait for every window to be listed, and how often to look, in milliseconds.
    int listedWithin = 20000;
    int lookEvery = 20;
};

namespace detail {

// The test applications of one desktop, closed again when the object goes.
class Applications {
public:
    Applications(const WorkspaceDesktop& desktop, int apps, int windowsEach) {
        for (int i = 0; i < apps; ++i)
            m_processes.push_back(desktop.launch(i, windowsEach));
        if (desktop.awaitReady) {
            for (auto& process : m_processes)
                desktop.awaitReady(*process);
        }
    }
    ~Applications() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    Applications(const Applications&) = delete;
    Applications& operator=(const Applications&) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Waits until the workspace lists `apps` applications and `windows` windows on screen.
inline bool waitUntilListed(const WorkspaceDesktop& desktop, Workspace& workspace, int apps, int windows) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < desktop.listedWithin) {
        QCoreApplication::processEvents();
        int shown = 0;
        for (int count : workspace.onScreenWindowCounts())
            shown += count;
        if (workspace.runningApplications().size() >= apps && shown >= windows)
            return true;
        QThread::msleep(desktop.lookEvery);
    }
    return false;
}

inline void timeQuery(benchmark::State& state, const WorkspaceDesktop& desktop,
                      const std::function<void(Workspace&)>& query) {
    const int apps = int(state.range(0));
    const int windowsEach = int(state.range(1));
    QString missing;
    const std::unique_ptr<Workspace> workspace = desktop.open(missing);
    if (!workspace) {
        state.SkipWithError(missing.toStdString().c_str());
        return;
    }
    Applications running(desktop, apps, windowsEach);
    if (!waitUntilListed(desktop, *workspace, apps, apps * windowsEach)) {
        state.SkipWithError("the test windows did not all appear");
        return;
    }
    for (auto _ : state)
        query(*workspace);
    state.counters["apps"] = double(workspace->runningApplications().size());
    QCoreApplication::processEvents();
}

} // namespace detail

// Registers and runs the benchmarks over the desktop; the program's exit status.
inline int runWorkspaceBenchmarks(int argc, char** argv, const WorkspaceDesktop& desktop) {
    QCoreApplication app(argc, argv);
    const auto registerQuery = [&desktop](const char* name, std::function<void(Workspace&)> query) {
        benchmark::RegisterBenchmark(
            name, [&desktop, query](benchmark::State& state) { detail::timeQuery(state, desktop, query); })
            ->Args({30, 1})
            ->Args({10, 3})
            ->ArgNames({"apps", "windows"})
            ->Unit(benchmark::kMicrosecond);
    };
    registerQuery("BM_RunningApplications",
                  [](Workspace& workspace) { benchmark::DoNotOptimize(workspace.runningApplications()); });
    registerQuery("BM_SnapshotWindowQueries", [](Workspace& workspace) {
        benchmark::DoNotOptimize(workspace.runningApplications());
        benchmark::DoNotOptimize(workspace.frontmostApplication());
        benchmark::DoNotOptimize(workspace.onScreenWindowCounts());
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace marlek::bench
