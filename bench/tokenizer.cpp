// Speed of the tokenizer on the real Qwen3 tokenizer files: encoding 100 KB of mixed text,
// decoding it again, rendering and encoding a chat, and loading the files.

#include "runtime/Tokenizer.h"

#include <QString>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

using namespace marlek;

namespace {

// The build-time definition takes precedence over the environment variable of the same name; if
// neither is set, the folder is an empty string.
QString tokenizerFolder() {
#ifdef VESK_QWEN3_TOKENIZER_DIR
    return QStringLiteral(VESK_QWEN3_TOKENIZER_DIR);
#else
    return qEnvironmentVariable("VESK_QWEN3_TOKENIZER_DIR");
#endif
}

const Tokenizer& tokenizer() {
    // This is loaded once, on first use, as a function-local static, so every benchmark shares one
    // tokenizer and its load time stays out of their timed loops. If no folder is set, the whole
    // process exits with status 1 before any measurement.
    static const Tokenizer instance = [] {
        const QString folder = tokenizerFolder();
        if (folder.isEmpty()) {
            std::fprintf(stderr, "set VESK_QWEN3_TOKENIZER_DIR to a folder with the Qwen3 tokenizer files\n");
            std::exit(1);
        }
        return Tokenizer::load(folder);
    }();
    return instance;
}

// About 100 KB (in UTF-8) of English, Chinese, code, numbers, emoji and whitespace runs.
QString mixedText() {
    const QStringList pieces = {
        QStringLiteral(
            "The quick brown fox jumps over the lazy dog. It's 9:41 and they'll be late, aren't they? "),
        QStringLiteral("今天的會議改到下午三點，請大家準時參加，並帶上上週的報告與簡報資料。"),
        QStringLiteral("for (int i = 0; i < count; ++i) {\n    total += values[i] * 2;  // double it\n}\n"),
        QStringLiteral("Invoice #2025-0117: 3 × $19.99 = $59.97 (tax 8.25%)\n"),
        QStringLiteral("Great job 👍🏽🎉 see you soon 😀\n\n"),
        QStringLiteral("    indented line\t\twith tabs   and   spaces\u3000全形\u00a0nbsp\n"),
        QStringLiteral("{\"app\": \"com.example.editor\", \"memoryMB\": 812, \"idleMinutes\": 17}\n"),
        QStringLiteral("<|im_start|>user\nWhich apps can I quit?<|im_end|>\n"),
    };
    QString text;
    // Pieces are appended in turn until the UTF-8 size reaches 100 × 1024 = 102400 bytes. The text
    // therefore ends on a whole piece and can overshoot by up to one piece. Each round re-encodes
    // the whole text, but this runs outside any timing.
    for (int i = 0; text.toUtf8().size() < 100 * 1024; ++i)
        text += pieces[i % pieces.size()];
    return text;
}

void BM_Encode100KB(benchmark::State& state) {
    const Tokenizer& t = tokenizer();
    const QString text = mixedText();
    const auto bytes = text.toUtf8().size();
    std::size_t tokens = 0;
    for (auto _ : state) {
        // Only the last iteration's count is kept; encoding the same text gives the same count
        // every time.
        const std::vector<int> ids = t.encode(text);
        tokens = ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    // With bytes processed set, the library also reports throughput in bytes per second.
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["tokens"] = double(tokens);
    // kIsRate divides the total tokens across all iterations by the elapsed time. For example,
    // 20000 tokens × 50 iterations in 2 s gives 500000 tokens/s.
    state.counters["tokens/s"] =
        benchmark::Counter(double(tokens) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Encode100KB)->Unit(benchmark::kMillisecond);

void BM_Decode100KB(benchmark::State& state) {
    const Tokenizer& t = tokenizer();
    // The ids are encoded once, before the loop, so only decoding is timed.
    const std::vector<int> ids = t.encode(mixedText());
    for (auto _ : state) {
        const QString text = t.decode(ids);
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["tokens/s"] =
        benchmark::Counter(double(ids.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode100KB)->Unit(benchmark::kMillisecond);

void BM_ApplyChatTemplate(benchmark::State& state) {
    const Tokenizer& t = tokenizer();
    // The user message is capped at the first 4000 characters of the mixed text, so each iteration
    // renders a prompt of fixed size.
    const QList<QVariantMap> messages{
        {{"role", "system"},
         {"content", QStringLiteral("You decide which running apps to quit. Answer in JSON.")}},
        {{"role", "user"}, {"content", mixedText().left(4000) + QStringLiteral("\n/no_think")}}};
    for (auto _ : state) {
        const std::vector<int> ids = t.applyChatTemplate(messages);
        benchmark::DoNotOptimize(ids.data());
    }
}
BENCHMARK(BM_ApplyChatTemplate)->Unit(benchmark::kMicrosecond);

void BM_Load(benchmark::State& state) {
    tokenizer(); // fails early without the files
    const QString folder = tokenizerFolder();
    for (auto _ : state) {
        // Each iteration loads from the folder again, separately from the shared instance, so
        // reading and parsing are timed every round.
        const Tokenizer loaded = Tokenizer::load(folder);
        benchmark::DoNotOptimize(&loaded);
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
