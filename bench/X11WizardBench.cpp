// The first-run wizard on a real X display with the Linux platform installed; run it inside a
// private session (scripts/bench.sh does so for every benchmark whose name holds "X11").
//
//   CheckUpScan:      the machine report the check-up takes, from the real hardware source (the
//                     goal is under 50 ms).
//   TransitionFrame:  one frame of a change of step, the new page's picture taken again and the
//                     window painted and sent to the X server, from the welcome to the check-up
//                     and from the check-up to the engine choice. The counter MaxFrameMs is the
//                     slowest frame; every frame must stay under 16.7 ms to keep up with 60 Hz.
//   TransitionLive:   the same changes as the animation runs them on its own timer, in real time:
//                     the frames drawn per change and the longest wait between two of them.
#include "app/AppModel.h"
#include "core/HardwareScanner.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxPlatform.h"
#include "ui/CheckUpStep.h"
#include "ui/OnboardingView.h"
#include "ui/PrimaryButton.h"
#include "ui/StepStack.h"
#include "ui/WelcomeStep.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>

using namespace marlek;

namespace {

bool haveDisplay(benchmark::State& state) {
    if (qEnvironmentVariableIsSet("DISPLAY"))
        return true;
    state.SkipWithError("no X display: run inside scripts/x11-session.sh");
    return false;
}

void runEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_CheckUpScan(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(HardwareScanner::scan(false));
}
BENCHMARK(BM_CheckUpScan)->Unit(benchmark::kMillisecond);

// A wizard on screen whose check-up is over, about to go from the check-up to the engine choice
// (or, with `fromWelcome`, from the welcome to the check-up).
struct Wizard {
    AppModel model;
    OnboardingView view{model};

    explicit Wizard(bool fromWelcome) {
        view.show();
        runEvents(100);
        if (fromWelcome)
            return;
        qobject_cast<WelcomeStep*>(view.page())->button()->click();
        runEvents(int(OnboardingView::scanTick.count()) * OnboardingView::scanTicks + 400);
    }
    void step(bool fromWelcome) {
        if (fromWelcome)
            qobject_cast<WelcomeStep*>(view.page())->button()->click();
        else
            qobject_cast<CheckUpStep*>(view.page())->button()->click();
    }
};

void BM_TransitionFrame(benchmark::State& state) {
    if (!haveDisplay(state))
        return;
    const bool fromWelcome = state.range(0) == 0;
    double slowest = 0;
    std::unique_ptr<Wizard> wizard;
    int time = 0;
    constexpr int frame = 16;
    for (auto _ : state) {
        if (!wizard || !wizard->view.stack()->isMoving()) {
            state.PauseTiming();
            wizard = std::make_unique<Wizard>(fromWelcome);
            wizard->step(fromWelcome);
            wizard->view.stack()->transition().pause();
            time = 0;
            state.ResumeTiming();
        }
        QElapsedTimer timer;
        timer.start();
        time += frame;
        QVariantAnimation& motion = wizard->view.stack()->transition();
        motion.setCurrentTime(std::min(time, motion.duration() - 1));
        wizard->view.repaint();
        QApplication::sync();
        slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
        if (time >= motion.duration() - 1)
            motion.setCurrentTime(motion.duration());
    }
    state.counters["MaxFrameMs"] = slowest;
}
BENCHMARK(BM_TransitionFrame)->Arg(0)->Arg(1)->ArgName("fromCheckUp")->Unit(benchmark::kMillisecond);

void BM_TransitionLive(benchmark::State& state) {
    if (!haveDisplay(state))
        return;
    const bool fromWelcome = state.range(0) == 0;
    double longestGap = 0;
    double frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Wizard wizard(fromWelcome);
        state.ResumeTiming();
        QElapsedTimer clock;
        qint64 last = -1;
        int drawn = 0;
        QObject::connect(&wizard.view.stack()->transition(), &QVariantAnimation::valueChanged, &wizard.view,
                         [&] {
                             wizard.view.repaint();
                             const qint64 now = clock.nsecsElapsed();
                             if (last >= 0)
                                 longestGap = std::max(longestGap, (now - last) / 1e6);
                             last = now;
                             ++drawn;
                         });
        clock.start();
        wizard.step(fromWelcome);
        while (wizard.view.stack()->isMoving())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        frames += drawn;
    }
    state.counters["FramesPerChange"] = frames / double(state.iterations());
    state.counters["LongestGapMs"] = longestGap;
}
BENCHMARK(BM_TransitionLive)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("fromCheckUp")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("MARLEK_VESK_LANG", "zh");
    QApplication app(argc, argv);
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
    installLinuxPlatform();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
