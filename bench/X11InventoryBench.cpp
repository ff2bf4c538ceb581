// Times one inventory snapshot on a real desktop with 30 test applications open, as the live plan
// takes it every five seconds while the panel is idle: the Linux platform layer as the application
// installs it (X11 workspace, PulseAudio, memory measured in the background, logind and session
// manager holds), three of the apps playing and one recording. Run it inside a private session
// (scripts/bench.sh does so for every benchmark whose name holds "X11").
//
// Beside it, one background measurement of the 30 apps' memory, which runs on a worker thread.
#include "TestDesktop.h"
#include "core/ActivityTracker.h"
#include "core/Inventory.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/PulseAudioActivitySource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>

using namespace marlek;

namespace {

constexpr int kApps = 30;

void BM_Snapshot30AppsX11(benchmark::State& state) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) {
        state.SkipWithError("no X display: run inside scripts/x11-session.sh");
        return;
    }
    const bench::TestDesktop desktop(kApps, bench::TestDesktop::inventoryApp);
    ActivityTracker tracker;
    if (!bench::waitForInventory(tracker, kApps)) {
        state.SkipWithError("the test apps did not all appear with their facts");
        return;
    }
    for (auto _ : state) {
        QList<AppSnapshot> apps = Inventory::snapshot(&tracker);
        benchmark::DoNotOptimize(apps);
        // The answers of the background sources arrive between snapshots, as in the application.
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["apps"] = double(Inventory::snapshot(&tracker).size());
}

void BM_MeasureMemory30AppsX11(benchmark::State& state) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) {
        state.SkipWithError("no X display: run inside scripts/x11-session.sh");
        return;
    }
    const bench::TestDesktop desktop(kApps, bench::TestDesktop::inventoryApp);
    ActivityTracker tracker;
    if (!bench::waitForInventory(tracker, kApps)) {
        state.SkipWithError("the test apps did not all appear with their facts");
        return;
    }
    const LinuxProcessInfo reader;
    const QList<qint32> pids = desktop.pids();
    for (auto _ : state) {
        quint64 total = 0;
        for (qint32 pid : pids)
            total += reader.physicalFootprint(pid).value_or(0);
        benchmark::DoNotOptimize(total);
    }
}

} // namespace

BENCHMARK(BM_Snapshot30AppsX11)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureMemory30AppsX11)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return bench::runOnLinuxPlatform(argc, argv);
}
