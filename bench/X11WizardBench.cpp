// The first-run wizard on a real X display with the Linux platform installed; run it inside a
// private session (scripts/bench.sh does so for every benchmark whose name holds "X11").
//
//   CheckUpScan:      the machine report the check-up takes, from the real hardware source (the
//                     goal is under 50 ms).
//   TransitionFrame:  one frame of a change of step, the new page's picture taken again and the
//                     window painted and sent to the X server, from the welcome to the check-up
//                     and from the check-up to the engine choice. MaxFrameMs is the slowest frame,
//                     P50FrameMs and P99FrameMs the median and the 99th percentile and SlowFrames how many
//                     took over 16.7 ms, the time a frame has at 60 Hz.
//   TransitionLive:   the same changes as the animation runs them on its own timer, in real time:
//                     the frames drawn per change and the longest wait between two of them.
#include "app/AppModel.h"
#include "core/HardwareScanner.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxPlatform.h"
#include "ui/wizard/CheckUpStep.h"
#include "ui/wizard/OnboardingView.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/StepStack.h"
#include "ui/wizard/WelcomeStep.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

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
        // On a busy machine the check-up's ticks come late: wait for its end, not for its time.
        while (!view.scanDone() || view.stack()->isMoving())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        runEvents(50);
    }
    // Starts the change of step; false when the page's button did not start one.
    bool step(bool fromWelcome) {
        if (fromWelcome)
            qobject_cast<WelcomeStep*>(view.page())->button()->click();
        else
            qobject_cast<CheckUpStep*>(view.page())->button()->click();
        return view.stack()->isMoving();
    }
};

void BM_TransitionFrame(benchmark::State& state) {
    if (!haveDisplay(state))
        return;
    const bool fromWelcome = state.range(0) == 0;
    std::vector<double> frames;
    std::unique_ptr<Wizard> wizard;
    int time = 0;
    constexpr int frame = 16;
    for (auto _ : state) {
        if (!wizard || !wizard->view.stack()->isMoving()) {
            state.PauseTiming();
            wizard = std::make_unique<Wizard>(fromWelcome);
            if (!wizard->step(fromWelcome)) {
                state.SkipWithError("the page's button did not change the step");
                return;
            }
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
        frames.push_back(timer.nsecsElapsed() / 1e6);
        if (time >= motion.duration() - 1)
            motion.setCurrentTime(motion.duration());
    }
    if (frames.empty())
        return;
    std::sort(frames.begin(), frames.end());
    state.counters["MaxFrameMs"] = frames.back();
    state.counters["P50FrameMs"] = frames[frames.size() / 2];
    state.counters["P99FrameMs"] = frames[frames.size() * 99 / 100];
    // Frames that missed a 60 Hz refresh.
    state.counters["SlowFrames"] =
        double(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 1000.0 / 60; }));
}
// A fixed count of frames, about twenty changes of step: each change from the check-up first runs a
// wizard through its check-up, which takes 1.4 s of waiting that the timing leaves out.
BENCHMARK(BM_TransitionFrame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("fromCheckUp")
    ->Iterations(320)
    ->Unit(benchmark::kMillisecond);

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
        if (!wizard.step(fromWelcome)) {
            state.SkipWithError("the page's button did not change the step");
            return;
        }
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
