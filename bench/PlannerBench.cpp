// Times a whole plan of 200 running applications with an AI answer for each of them.
#include "core/KnownApps.h"
#include "core/Planner.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <benchmark/benchmark.h>

using namespace marlek;

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(18, 0), Qt::UTC);

struct Fixture {
    QList<AppSnapshot> apps;
    QList<AISuggestion> suggestions;
    PlanOptions options;
};

// A desk of 200 apps: known ones from the catalogue mixed with unknown ones, names with accents,
// CJK and emoji, some playing audio or busy, memory and idle times spread out.
Fixture makeFixture() {
    Fixture f;
    QStringList known = KnownApps::detail::kindTable().keys();
    known.sort();
    const QString names[] = {QStringLiteral("Zoom"),      QStringLiteral("app"),
                             QStringLiteral("Caf\u00e9"), QStringLiteral("Cafe\u0301 Bar"),
                             QStringLiteral("筆記"),      QStringLiteral("\U0001F3B5 Tunes"),
                             QStringLiteral("Editor"),    QStringLiteral("\u00c5ngstr\u00f6m")};
    for (int i = 0; i < 200; ++i) {
        AppSnapshot app;
        app.pid = 1000 + i;
        app.bundleID =
            i % 2 == 0 ? known[(i / 2) % known.size()] : QStringLiteral("org.example.app%1").arg(i);
        app.name = names[i % std::size(names)] + QString::number(i % 17);
        app.launchDate = kNow.addSecs(-qint64(i) * 97);
        if (i % 3 != 0)
            app.lastActive = kNow.addSecs(-qint64(i) * 41);
        app.memoryMB = 50.0 + (i * 37) % 3000;
        app.playingAudio = i % 23 == 0;
        app.preventsSleep = i % 29 == 0;
        app.isFrontmost = i == 7;
        f.apps.append(app);
        f.suggestions.append({app.bundleID, i % 3 == 0 ? Verdict::keep : Verdict::quit,
                              QStringLiteral("  reason for app %1\n").arg(i)});
    }
    f.options.protectedBundleIDs = {f.apps[4].bundleID, f.apps[10].bundleID};
    return f;
}

void planWithAI(benchmark::State& state, Scenario scenario) {
    const Fixture f = makeFixture();
    const std::optional<QList<AISuggestion>> ai = f.suggestions;
    for (auto _ : state) {
        QList<Decision> plan = Planner::plan(f.apps, scenario, f.options, ai, kNow);
        benchmark::DoNotOptimize(plan);
    }
    state.SetItemsProcessed(state.iterations() * f.apps.size());
}

void BM_Plan200AppsCustom(benchmark::State& state) {
    planWithAI(state, Scenario::custom);
}
void BM_Plan200AppsFocus(benchmark::State& state) {
    planWithAI(state, Scenario::focus);
}
void BM_Plan200AppsMemory(benchmark::State& state) {
    planWithAI(state, Scenario::memory);
}

BENCHMARK(BM_Plan200AppsCustom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Plan200AppsFocus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Plan200AppsMemory)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The reasons go through the interface language, which reads the user defaults; pin it so the
    // benchmark touches no settings file.
    qputenv("MARLEK_VESK_LANG", "zh");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
