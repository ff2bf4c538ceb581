// The panel's painting, offscreen: one whole repaint at twice the point size (as a sharp screen
// draws it, and as the panel self-test renders it), and the partial repaints the panel makes while
// something moves (a flashing lamp, the breathing glow). Each should cost well under a frame. And
// the first picture of a panel made from nothing decoded, the panel's share of the start-up.
#include "app/AppModel.h"
#include "platform/Defaults.h"
#include "ui/panel/FireGlow.h"
#include "ui/panel/MachinePanel.h"
#include "ui/panel/PanelArt.h"
#include "ui/panel/TileView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

using namespace marlek;
using Stage = AppModel::Stage;

namespace {

// Sixteen lamps: eleven to quit, five kept (three locked).
QList<Decision> fullGrid() {
    const QStringList names{
        "Firefox",  "Thunderbird", "Telegram",           "Rhythmbox", "Shotwell", "LibreOffice Writer",
        "Evince",   "Gnote",       "Gnumeric",           "Inkscape",  "Gimp",     "Ardour",
        "Terminal", "KeePassXC",   "Visual Studio Code", "Zotero"};
    QList<Decision> plan;
    for (int i = 0; i < names.size(); ++i) {
        Decision d;
        d.app.pid = 5000 + i;
        d.app.name = names[i];
        d.app.bundleID = QStringLiteral("org.example.%1").arg(i);
        d.verdict = i < 11 ? Verdict::quit : Verdict::keep;
        d.locked = i >= 11 && i < 14;
        d.reason = QStringLiteral("bench");
        plan.append(d);
    }
    return plan;
}

struct Panel {
    AppModel model;
    MachinePanel panel{model, PanelArt(QString())};
    QImage image{QSize(880, 1360), QImage::Format_ARGB32_Premultiplied};

    explicit Panel(Stage stage) {
        image.setDevicePixelRatio(2);
        model.setDemoFrozen(true);
        model.setLivePlan(fullGrid());
        if (stage != Stage::idle) {
            model.setDecisions(fullGrid());
            model.setStage(stage);
        }
        // Settle the glow at full strength, as it burns between breaths.
        panel.fireGlow()->fade().setCurrentTime(FireGlow::fadeInMilliseconds);
        panel.fireGlow()->breath().setCurrentTime(437);
        paint(panel.rect());
    }

    void paint(const QRect& area) {
        panel.render(&image, area.topLeft(), QRegion(area), QWidget::DrawChildren);
    }
};

void BM_FullRepaintScale2(benchmark::State& state) {
    Panel setup(Stage(state.range(0)));
    for (auto _ : state) {
        setup.paint(setup.panel.rect());
        benchmark::DoNotOptimize(setup.image.constBits());
    }
    state.SetLabel(state.range(0) == int(Stage::idle) ? "idle, 16 lamps"
                                                      : "preview, 11 armed lamps, glow burning");
}
BENCHMARK(BM_FullRepaintScale2)
    ->Arg(int(Stage::idle))
    ->Arg(int(Stage::preview))
    ->Unit(benchmark::kMillisecond);

// From no artwork decoded to the panel's first whole picture, as at start-up: the panel built (the
// base and the lit switch decoding on worker threads meanwhile) and painted once.
void BM_FirstPictureScale2(benchmark::State& state) {
    for (auto _ : state) {
        PanelArt::forget();
        Panel setup(Stage::idle);
        benchmark::DoNotOptimize(setup.image.constBits());
    }
}
BENCHMARK(BM_FirstPictureScale2)->Unit(benchmark::kMillisecond);

// What one step of a flashing lamp repaints.
void BM_OneLampRepaintScale2(benchmark::State& state) {
    Panel setup(Stage::preview);
    const QRect lamp = setup.panel.lamps().first()->geometry();
    for (auto _ : state) {
        setup.paint(lamp);
        benchmark::DoNotOptimize(setup.image.constBits());
    }
}
BENCHMARK(BM_OneLampRepaintScale2)->Unit(benchmark::kMicrosecond);

// What one frame of the breathing glow repaints.
void BM_GlowFrameRepaintScale2(benchmark::State& state) {
    Panel setup(Stage::preview);
    const QRect glow = setup.panel.fireGlow()->inkBounds();
    int ms = 0;
    for (auto _ : state) {
        setup.panel.fireGlow()->breath().setCurrentTime(ms = (ms + 16) % FireGlow::breathMilliseconds);
        setup.paint(glow);
        benchmark::DoNotOptimize(setup.image.constBits());
    }
}
BENCHMARK(BM_GlowFrameRepaintScale2)->Unit(benchmark::kMillisecond);

// The lamp list, rebuilt at every change of the controller's state.
void BM_LampList16(benchmark::State& state) {
    Panel setup(Stage::idle);
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.panel.tiles());
}
BENCHMARK(BM_LampList16)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("MARLEK_VESK_LANG", "zh");
    QApplication app(argc, argv);
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
