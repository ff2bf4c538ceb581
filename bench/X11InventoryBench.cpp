// Times one inventory snapshot on a real desktop with 30 test applications open, as the live plan
// takes it every five seconds while the panel is idle: the Linux platform layer as the application
// installs it (X11 workspace, PulseAudio, memory measured in the background, logind and session
// manager holds), three of the apps playing and one recording. Run it inside a private session
// (scripts/bench.sh does so for every benchmark whose name holds "X11").
//
// Beside it, one background measurement of the 30 apps' memory, which runs on a worker thread.
#include "core/ActivityTracker.h"
#include "core/Inventory.h"
#include "platform/Defaults.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/PulseAudioActivitySource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace marlek;

namespace {

constexpr int kApps = 30;

// The test applications, closed again when the object goes.
class Desktop {
public:
    Desktop() {
        for (int i = 0; i < kApps; ++i) {
            QStringList arguments{QStringLiteral("--class"), QStringLiteral("VeskBench%1").arg(i)};
            if (i % 10 == 1)
                arguments << QStringLiteral("--play");
            if (i == 5)
                arguments << QStringLiteral("--record");
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral(VESK_TEST_APP_PATH), arguments);
            m_processes.push_back(std::move(process));
        }
    }
    ~Desktop() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    QList<qint32> pids() const {
        QList<qint32> result;
        for (const auto& process : m_processes)
            result << qint32(process->processId());
        return result;
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Snapshots until every app is listed with its memory measured and its sound heard.
bool settle(const ActivityTracker& tracker) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        QCoreApplication::processEvents();
        const QList<AppSnapshot> apps = Inventory::snapshot(&tracker);
        int measured = 0;
        int sounding = 0;
        for (const AppSnapshot& app : apps) {
            measured += app.memoryMB > 0;
            sounding += app.playingAudio || app.recordingAudio;
        }
        if (apps.size() >= kApps && measured >= kApps && sounding >= 4)
            return true;
        QThread::msleep(50);
    }
    return false;
}

void BM_Snapshot30AppsX11(benchmark::State& state) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) {
        state.SkipWithError("no X display: run inside scripts/x11-session.sh");
        return;
    }
    Desktop desktop;
    ActivityTracker tracker;
    if (!settle(tracker)) {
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
    Desktop desktop;
    ActivityTracker tracker;
    if (!settle(tracker)) {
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
    qputenv("MARLEK_VESK_LANG", "zh");
    QCoreApplication app(argc, argv);
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
    installLinuxPlatform();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
