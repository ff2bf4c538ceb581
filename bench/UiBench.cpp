// The interface's shared look-ups, which views repeat on every showing and every paint: the stencil
// font's registration and the symbol glyphs and icons. The first call does the work; every later one
// must cost next to nothing.
#include "ui/kit/Symbols.h"
#include "ui/panel/RetroFont.h"

#include <QColor>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace {

using namespace marlek;

// The first registration: reading the font from the resources and handing it to the font database.
// Measured once, in a process where nothing has registered it yet.
void BM_RetroFontFirstRegistration(benchmark::State& state) {
    for (auto _ : state)
        RetroFont::register_();
}
BENCHMARK(BM_RetroFontFirstRegistration)->Iterations(1);

void BM_RetroFontRegisterAgain(benchmark::State& state) {
    RetroFont::register_();
    for (auto _ : state)
        RetroFont::register_();
}
BENCHMARK(BM_RetroFontRegisterAgain);

void BM_SymbolPathFirstBuild(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Symbols::path(QStringLiteral("gearshape.fill")));
}
BENCHMARK(BM_SymbolPathFirstBuild)->Iterations(1);

void BM_SymbolPathAgain(benchmark::State& state) {
    const QString name = QStringLiteral("exclamationmark.triangle.fill");
    Symbols::path(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(Symbols::path(name));
}
BENCHMARK(BM_SymbolPathAgain);

void BM_SymbolIconAgain(benchmark::State& state) {
    const QString name = QStringLiteral("largecircle.fill.circle");
    const QColor red = QColor::fromRgbF(0.92f, 0.08f, 0.08f);
    Symbols::icon(name, red);
    for (auto _ : state)
        benchmark::DoNotOptimize(Symbols::icon(name, red));
}
BENCHMARK(BM_SymbolIconAgain);

// Every glyph built from nothing, as the first showing of the settings window and the wizard does.
void BM_AllSymbolsFirstBuild(benchmark::State& state) {
    for (auto _ : state)
        for (const QString& name : Symbols::names())
            benchmark::DoNotOptimize(Symbols::path(name));
}
BENCHMARK(BM_AllSymbolsFirstBuild)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
