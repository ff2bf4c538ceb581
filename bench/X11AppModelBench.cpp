// The controller on a real desktop of 30 test applications, with the Linux platform layer as the
// application installs it (X11 workspace, PulseAudio, memory measured in the background, logind and
// session manager holds); run it inside a private session (scripts/bench.sh does so for every
// benchmark whose name holds "X11").
//
//   PressToPreview: a press with the rules alone, from pressStop() to the preview on the lamps, in
//                   main-thread time (the rules road does all of it synchronously).
//   RefreshLive:    one refresh of the live plan, as every notification and the 5-second timer
//                   make it.
//   Idle:           the whole process's processor time while the panel is idle for 30 seconds
//                   with the live plan started (timer, workspace notifications, the sound and
//                   memory sources), as a share of one core.
#include "TestDesktop.h"
#include "app/AppModel.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace marlek;
using Stage = AppModel::Stage;

namespace {

constexpr int kApps = 30;

// A controller over the settled test desktop, planning `everything` with the rules alone and a
// preview that waits for the button.
struct Setup {
    bench::TestDesktop desktop{kApps, bench::TestDesktop::inventoryApp};
    AppModel model;
    bool ready = false;

    explicit Setup(benchmark::State& state) {
        if (!qEnvironmentVariableIsSet("DISPLAY")) {
            state.SkipWithError("no X display: run inside scripts/x11-session.sh");
            return;
        }
        if (!bench::waitForInventory(model.tracker(), kApps)) {
            state.SkipWithError("the test apps did not all appear with their facts");
            return;
        }
        model.updateSettings([](StopSettings& settings) {
            settings.scenario = Scenario::everything;
            settings.engine = EngineChoice::rulesOnly;
            settings.previewBeforeQuit = true;
            settings.autoGoSeconds = 0;
        });
        ready = true;
    }
};

double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_PressToPreview30AppsX11(benchmark::State& state) {
    Setup setup(state);
    if (!setup.ready)
        return;
    AppModel& model = setup.model;
    for (auto _ : state) {
        model.pressStop();
        state.PauseTiming();
        if (model.stage() != Stage::preview) {
            state.SkipWithError("the press did not end in the preview");
            break;
        }
        state.counters["apps"] = double(model.decisions().size());
        state.counters["quit"] = double(model.quitList().size());
        model.cancel();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_RefreshLive30AppsX11(benchmark::State& state) {
    Setup setup(state);
    if (!setup.ready)
        return;
    for (auto _ : state) {
        setup.model.refreshLive();
        // The answers of the background sources arrive between refreshes, as in the application.
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["apps"] = double(setup.model.livePlan().size());
}

void BM_Idle30AppsX11(benchmark::State& state) {
    Setup setup(state);
    if (!setup.ready)
        return;
    constexpr int kSeconds = 30;
    int refreshes = 0;
    QObject::connect(&setup.model, &AppModel::livePlanChanged, [&] { ++refreshes; });
    for (auto _ : state) {
        setup.model.startLive();
        const double before = processSeconds();
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(kSeconds), &loop, &QEventLoop::quit);
        loop.exec();
        const double used = processSeconds() - before;
        state.SetIterationTime(kSeconds);
        state.counters["cpu_percent_of_one_core"] = used / kSeconds * 100.0;
        state.counters["cpu_ms"] = used * 1000.0;
    }
    state.counters["plan_changes"] = refreshes;
}

} // namespace

BENCHMARK(BM_PressToPreview30AppsX11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshLive30AppsX11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Idle30AppsX11)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    return bench::runOnLinuxPlatform(argc, argv);
}
