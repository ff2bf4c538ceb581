// The panel on a real desktop (run inside scripts/x11-session.sh; scripts/bench.sh does so): the
// whole process's processor time over 10 seconds with the panel window shown,
//   Idle:     the idle panel with sixteen steady lamps; nothing moves, so nothing should be drawn;
//   Flashing: the preview with eleven armed lamps flashing and the fire glow breathing;
// as a share of one core. The controller's plan is made up and held, so only the panel works.
#include "app/AppModel.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxPlatform.h"
#include "ui/shell/MainView.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace marlek;
using Stage = AppModel::Stage;

namespace {

constexpr int kSeconds = 10;

double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QList<Decision> fullGrid() {
    QList<Decision> plan;
    for (int i = 0; i < 16; ++i) {
        Decision d;
        d.app.pid = 5000 + i;
        d.app.name = QStringLiteral("App %1").arg(i + 1);
        d.app.bundleID = QStringLiteral("org.example.app%1").arg(i);
        d.verdict = i < 11 ? Verdict::quit : Verdict::keep;
        d.locked = i >= 13;
        d.reason = QStringLiteral("bench");
        plan.append(d);
    }
    return plan;
}

void run(benchmark::State& state, Stage stage) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) {
        state.SkipWithError("no X display: run inside scripts/x11-session.sh");
        return;
    }
    AppModel model;
    model.setDemoFrozen(true);
    model.setLivePlan(fullGrid());
    if (stage != Stage::idle) {
        model.setDecisions(fullGrid());
        model.setStage(stage);
    }
    MainView view(model);
    view.show();
    // Let the window come up and its first frames settle before measuring.
    QEventLoop settle;
    QTimer::singleShot(std::chrono::seconds(1), &settle, &QEventLoop::quit);
    settle.exec();
    for (auto _ : state) {
        const double before = processSeconds();
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(kSeconds), &loop, &QEventLoop::quit);
        loop.exec();
        const double used = processSeconds() - before;
        state.SetIterationTime(kSeconds);
        state.counters["cpu_percent_of_one_core"] = used / kSeconds * 100.0;
        state.counters["cpu_ms"] = used * 1000.0;
    }
    state.counters["firing"] = model.firing();
}

void BM_PanelIdleX11(benchmark::State& state) {
    run(state, Stage::idle);
}

void BM_PanelFlashingAndGlowingX11(benchmark::State& state) {
    run(state, Stage::preview);
}

} // namespace

BENCHMARK(BM_PanelIdleX11)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PanelFlashingAndGlowingX11)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    qputenv("MARLEK_VESK_LANG", "zh");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
    installLinuxPlatform();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
