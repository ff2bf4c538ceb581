// One press's question to a local model, end to end: MLXEngine::suggest for 15 apps on a
// random-weight model of the Qwen3-0.6B shape or another catalogue model's (4-bit, group 64) with the real
// Qwen3 tokenizer files, loaded ahead of time as the controller does. The reply is cut at 450 generated
// tokens (about what a real /no_think answer for 15 apps needs; nothing stops the random model earlier) by a
// runner that wraps the real one. Reported: the whole call, and its parts: chat template and tokenizing,
// prefill, decode, parsing the reply, and the time to the first generated token.
//
//   scripts/bench.sh EngineBench
// Goal on an 8-core machine: the whole call under 4 s, the first token under 0.5 s.
// VESK_BENCH_ITERATIONS sets how many calls are averaged (default 3); VESK_BENCH_SHAPE the model's
// shape, one of the catalogue's: Qwen3-0.6B (default), Qwen3-1.7B, Qwen3-4B, Qwen3-8B.

#include "BenchModel.h"
#include "ai/AIError.h"
#include "ai/MLXEngine.h"
#include "ai/ModelStore.h"
#include "ai/RuntimeModelRunner.h"
#include "core/AIPrompt.h"
#include "support/Tasks.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace marlek;

namespace {

constexpr int replyTokens = 450;

const bench::Shape& benchShape() {
    static const bench::Shape* shape = [] {
        const QByteArray name = qgetenv("VESK_BENCH_SHAPE");
        return name.isEmpty() ? &bench::qwen3_0_6b : bench::shapeNamed(name.toStdString());
    }();
    if (!shape) {
        std::fprintf(stderr,
                     "VESK_BENCH_SHAPE names no shape: Qwen3-0.6B, Qwen3-1.7B, Qwen3-4B or Qwen3-8B\n");
        std::exit(1);
    }
    return *shape;
}

LocalModel benchModel() {
    LocalModel model;
    model.id = QStringLiteral("bench/%1-shape-4bit").arg(QLatin1String(benchShape().name));
    model.displayName = QStringLiteral("%1 shape, random weights").arg(QLatin1String(benchShape().name));
    model.needsNoThink = true;
    return model;
}

// Fifteen apps with the facts a press gives the model.
QList<AppSnapshot> fifteenApps() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<std::pair<QString, QString>> apps{
        {"com.spotify.client", "Spotify"},
        {"com.tinyspeck.slackmacgap", "Slack"},
        {"org.mozilla.firefox", "Firefox"},
        {"com.valvesoftware.steam", "Steam"},
        {"org.gimp.GIMP", "GNU Image Manipulation Program"},
        {"org.libreoffice.LibreOffice.writer", "LibreOffice Writer"},
        {"com.discordapp.Discord", "Discord"},
        {"org.videolan.VLC", "VLC media player"},
        {"com.visualstudio.code", "Visual Studio Code"},
        {"org.gnome.Nautilus", "Files"},
        {"com.obsproject.Studio", "OBS Studio"},
        {"org.telegram.desktop", "Telegram"},
        {"org.inkscape.Inkscape", "Inkscape"},
        {"com.dropbox.Client", "Dropbox"},
        {"org.kde.krita", "Krita"},
    };
    QList<AppSnapshot> snapshots;
    for (int i = 0; i < apps.size(); ++i) {
        AppSnapshot app;
        app.pid = 4000 + i;
        app.bundleID = apps[i].first;
        app.name = apps[i].second;
        app.launchDate = now.addSecs(-3600 * (i + 1));
        app.lastActive = now.addSecs(-97 * (i + 1) * (i + 1));
        app.memoryMB = 150.0 + 73.5 * i;
        app.playingAudio = i == 0;
        app.windowCount = 1 + i % 3;
        snapshots.append(app);
    }
    return snapshots;
}

// The real runner with the reply's length fixed, keeping the timings of the last reply.
class CappedRunner : public ModelRunner {
public:
    CappedRunner(std::shared_ptr<ModelRunner> inner, ReplyTimings* timings)
        : m_inner(std::move(inner))
        , m_timings(timings) {}

    QCoro::Task<RunnerReply> respond(ChatTurn turn, CancelToken token) override {
        turn.parameters.maxTokens = replyTokens;
        turn.parameters.stopTokens = {-1};
        QCoro::Task<RunnerReply> replying = m_inner->respond(std::move(turn), token);
        RunnerReply reply = co_await replying;
        *m_timings = reply.timings;
        co_return reply;
    }

private:
    std::shared_ptr<ModelRunner> m_inner;
    ReplyTimings* m_timings;
};

// VESK_BENCH_ITERATIONS sets how many calls are averaged (default 3).
int iterations() {
    const int asked = qEnvironmentVariableIntValue("VESK_BENCH_ITERATIONS");
    return asked > 0 ? asked : 3;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void suggestFifteen(benchmark::State& state) {
    ReplyTimings timings;
    MLXEngine engine(benchModel(), [&timings](QString folder) -> QCoro::Task<std::shared_ptr<ModelRunner>> {
        QCoro::Task<std::shared_ptr<ModelRunner>> loading = RuntimeModelRunner::loader()(folder);
        std::shared_ptr<ModelRunner> real = co_await loading;
        co_return std::make_shared<CappedRunner>(real, &timings);
    });
    test::run(engine.load());
    const QList<AppSnapshot> apps = fifteenApps();
    const QString note = QStringLiteral("I'm about to record a podcast, close whatever might distract me");

    double total = 0, templating = 0, prefill = 0, decode = 0, parsing = 0, firstToken = 0;
    int promptTokens = 0, generated = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        try {
            test::run(engine.suggest(apps, Scenario::custom, note));
        } catch (const AIError&) {
            // A random model's reply is never readable; the call is measured all the same.
        }
        const double call = since(start);
        state.SetIterationTime(call);
        // The same parse the call ended with, timed by itself.
        const auto parseStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(AIPrompt::parse(engine.lastRaw(), apps));
        parsing += since(parseStart);
        total += call;
        templating += timings.templateSeconds;
        prefill += timings.prefillSeconds;
        decode += timings.decodeSeconds;
        firstToken += timings.firstTokenSeconds;
        promptTokens = timings.promptTokens;
        generated = timings.generatedTokens;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["call_s"] = total / n;
    state.counters["template_s"] = templating / n;
    state.counters["prefill_s"] = prefill / n;
    state.counters["decode_s"] = decode / n;
    state.counters["parse_s"] = parsing / n;
    state.counters["first_token_s"] = firstToken / n;
    state.counters["prompt_tokens"] = promptTokens;
    state.counters["reply_tokens"] = generated;
    state.counters["decode_tok/s"] = decode > 0 ? (generated - 1) * n / decode : 0;
    state.counters["threads"] = RuntimeModelRunner::threadCount();
}

bool copyFile(const QString& from, const QString& to) {
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

int main(int argc, char** argv) {
    // The model goes into a model store of its own, never the user's.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    const LocalModel model = benchModel();
    const QString folder = ModelStore::modelFolder(model);
    bench::writeModel(benchShape(), QFile::encodeName(folder).toStdString());
    const QString tokenizer = QStringLiteral(VESK_QWEN3_TOKENIZER_DIR);
    for (const QString& name : {QStringLiteral("tokenizer.json"), QStringLiteral("tokenizer_config.json")}) {
        if (!copyFile(tokenizer + '/' + name, folder + '/' + name)) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(name));
            return 1;
        }
    }
    QFile marker(ModelStore::markerPath(model));
    if (!marker.open(QIODevice::WriteOnly))
        return 1;
    marker.close();

    benchmark::RegisterBenchmark(
        (std::string("Suggest15Apps/") + benchShape().name + "-shape/reply" + std::to_string(replyTokens))
            .c_str(),
        suggestFifteen)
        ->UseManualTime()
        ->Unit(benchmark::kSecond)
        ->Iterations(iterations());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
