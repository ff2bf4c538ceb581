#pragma once
// The Wayland workspace's listing on a real compositor, the same for every family: times one listing
// of the running applications with 30 test windows open, as the live plan takes it every five
// seconds, on two desktops of 30 windows: 30 applications of one window each, and 10 applications of
// three windows each; beside the listing, the three window queries an inventory snapshot makes.
// Included by exactly one benchmark per family, which defines makeBenchSource() and runs inside the
// family's private headless session (scripts/bench.sh starts it by the benchmark's name).
#include "platform/linux/CompositorWorkspace.h"
#include "platform/linux/ToplevelSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace marlek;

// The source of the compositor family the benchmark is built for, connected to the compositor of
// the session it runs in.
std::unique_ptr<ToplevelSource> makeBenchSource();

namespace {

// The test applications of one desktop, run as the session's user and closed again when the
// object goes.
class Desktop {
public:
    Desktop(int apps, int windowsEach) {
        const auto variable = [](const char* name) { return qEnvironmentVariable(name); };
        for (int i = 0; i < apps; ++i) {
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
                            QStringLiteral("org.vesk.Bench%1").arg(i), QStringLiteral("--windows"),
                            QString::number(windowsEach)});
            m_processes.push_back(std::move(process));
        }
    }

    ~Desktop() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // Waits until the compositor shows every window.
    static bool waitUntilListed(CompositorWorkspace& workspace, int apps, int windows) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            QCoreApplication::processEvents();
            int shown = 0;
            for (int count : workspace.onScreenWindowCounts())
                shown += count;
            if (workspace.runningApplications().size() >= apps && shown >= windows)
                return true;
            QThread::msleep(50);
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
    CompositorWorkspace workspace(makeBenchSource());
    if (!workspace.isConnected() || qEnvironmentVariableIsEmpty("VESK_SESSION_UID")) {
        state.SkipWithError("no compositor: run inside the family's scripts/<family>-session.sh");
        return;
    }
    Desktop desktop(apps, windowsEach);
    if (!Desktop::waitUntilListed(workspace, apps, apps * windowsEach)) {
        state.SkipWithError("the test windows did not all appear");
        return;
    }
    for (auto _ : state)
        query(workspace);
    state.counters["apps"] = double(workspace.runningApplications().size());
    QCoreApplication::processEvents();
}

void BM_RunningApplications(benchmark::State& state) {
    timeQuery(state, [](CompositorWorkspace& workspace) {
        benchmark::DoNotOptimize(workspace.runningApplications());
    });
}

void BM_SnapshotWindowQueries(benchmark::State& state) {
    timeQuery(state, [](CompositorWorkspace& workspace) {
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
