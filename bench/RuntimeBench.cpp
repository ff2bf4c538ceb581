// Speed of the language-model runtime on models with the real shapes of the catalogue's Qwen3 models
// in 4-bit (group 64) with random weights, written into a temporary folder when first needed and
// removed at the end, beside the machine's own memory read rate measured in the same run:
//
// - ReadBandwidth: threads reading their shares of a buffer far larger than the caches (one thread,
//   and the bench's threads). Decode then reports "read%": the weights and cached keys and values it
//   reads per token, at its rate, as a share of the bench threads' read rate.
// - Decode tokens per second after a 32-token and after a 1024-token prompt (about the size of a
//   press's prompt), whose keys and values are then read for every new token.
// - Prefill tokens per second for a 512-token and a 700-token prompt (a 15-app press's).
// - Press15Apps: a 700-token prompt and a 450-token reply, as a press for 15 apps asks them, beside
//   the press estimate that recommends a model ("estimate_s", and as a share of the press): from the
//   machine measurement taken right before each press, so that both meet the same load.
// - MeasureMachine: that measurement, its time and what it finds.
// - One 4-bit group-64 matrix-vector product of 4096 × 14336, and attention over 1024 positions.
//
// On a machine shared with other work, the "best" figures (the least disturbed run of several) are
// the ones to compare; the plain ones are means.
//
//   scripts/bench.sh RuntimeBench [--benchmark_filter=Decode]
// VESK_BENCH_THREADS sets the thread count (default: every available processor), VESK_BENCH_KERNELS
// the kernel version (default: the fastest this processor runs), VESK_BENCH_SHAPES the models'
// shapes, separated by commas (default: Qwen3-0.6B,Qwen3-1.7B; also Qwen3-4B and Qwen3-8B).

#include "BenchModel.h"
#include "ai/PressEstimate.h"
#include "runtime/HugePageBuffer.h"
#include "runtime/Kernels.h"
#include "runtime/ModelConfig.h"
#include "runtime/QuantizedLinear.h"
#include "runtime/Qwen3Model.h"
#include "runtime/Safetensors.h"
#include "runtime/SpeedEstimate.h"
#include "runtime/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace marlek;
using namespace marlek::runtime;
using namespace marlek::bench;
namespace fs = std::filesystem;

namespace {

int threads() {
    if (const char* value = std::getenv("VESK_BENCH_THREADS"))
        return std::atoi(value);
    return ThreadPool::availableProcessors();
}

fs::path modelFolder(const Shape& shape) {
    static std::map<std::string, fs::path> written;
    if (const auto it = written.find(shape.name); it != written.end())
        return it->second;
    const fs::path folder = scratchFolder() / shape.name;
    writeModel(shape, folder);
    written[shape.name] = folder;
    return folder;
}

std::unique_ptr<Qwen3Model> loadModel(const Shape& shape) {
    return Qwen3Model::load(modelFolder(shape), {.threads = threads()});
}

std::vector<std::int32_t> someTokens(int count) {
    std::vector<std::int32_t> tokens(count);
    std::uint64_t state = 99;
    for (auto& token : tokens)
        token = static_cast<std::int32_t>(nextRandom(state) % 151000);
    return tokens;
}

// The memory read rate of `count` threads, in bytes per second: they sum a buffer of 1 GiB, far
// larger than any cache, as 64-bit words in independent chains, taking stretches of 2 MiB one after
// another (so that a thread that loses its processor on a busy machine holds up no one); the best
// of five rounds. The buffer lies in huge pages where the system offers them, as the model's weights
// do, so that both pay alike for finding their pages; it is given back at once, so that it leaves the
// models that follow as many huge pages as they would find without it.
double readRate(int count) {
    HugePageBuffer memory(std::size_t{1} << 30);
    std::memset(memory.data(), 1, memory.size());
    const auto* words = static_cast<const std::uint64_t*>(memory.data());
    const std::size_t size = memory.size() / sizeof(std::uint64_t);
    using Lanes = std::uint64_t __attribute__((vector_size(32)));
    constexpr std::size_t stretch = std::size_t{1} << 18;
    const std::size_t stretches = size / stretch;
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        std::atomic<std::size_t> next{0};
        std::atomic<std::uint64_t> total{0};
        std::vector<std::thread> readers;
        const auto start = std::chrono::steady_clock::now();
        for (int t = 0; t < count; ++t)
            readers.emplace_back([&] {
                Lanes a{}, b{}, c{}, d{};
                for (std::size_t s = next++; s < stretches; s = next++) {
                    const std::uint64_t* at = words + s * stretch;
                    for (std::size_t i = 0; i < stretch; i += 16) {
                        Lanes w[4];
                        std::memcpy(w, at + i, sizeof w);
                        a += w[0];
                        b += w[1];
                        c += w[2];
                        d += w[3];
                    }
                }
                const Lanes all = a + b + c + d;
                total += all[0] + all[1] + all[2] + all[3];
            });
        for (auto& reader : readers)
            reader.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(total.load());
        best = std::max(best, static_cast<double>(stretches * stretch * sizeof(std::uint64_t)) / seconds);
    }
    return best;
}

// The bench threads' read rate: the highest measured so far in this run. It is measured again
// before each decode, so that a moment of load on a shared machine does not lower it and flatter
// the decode's share of it.
double machineReadRate(bool measureAgain = false) {
    static double rate = 0;
    if (rate == 0 || measureAgain)
        rate = std::max(rate, readRate(threads()));
    return rate;
}

void readBandwidth(benchmark::State& state, int count) {
    double rate = 0;
    for (auto _ : state)
        rate = count == threads() ? machineReadRate(true) : readRate(count);
    state.counters["GB/s"] = rate / 1e9;
    state.counters["threads"] = count;
}

// New tokens after a prompt of `promptTokens`, sampled as a press samples them (temperature 0.1,
// top-p 1, no top-k, no min-p); nothing stops the reply early. "tokens/s" is the rate over all
// runs, "best_tokens/s" that of the least disturbed run, which "read%" sets against the machine's
// read rate ("GB/s", itself the best seen): on a quiet machine the two rates are one.
void decode(benchmark::State& state, const Shape& shape, int promptTokens) {
    const auto model = loadModel(shape);
    const auto prompt = someTokens(promptTokens);
    const double bandwidth = machineReadRate(true);
    GenerationParameters parameters;
    parameters.maxTokens = 64;
    parameters.sampling.temperature = 0.1f;
    parameters.sampling.seed = 1;
    parameters.stopTokens = {-1};
    double tokens = 0, seconds = 0, best = 0;
    for (auto _ : state) {
        const auto result = model->generate(prompt, parameters);
        state.SetIterationTime(result.decodeSeconds);
        const double made = static_cast<double>(result.tokens.size() - 1); // the first comes from the prefill
        tokens += made;
        seconds += result.decodeSeconds;
        best = std::max(best, made / result.decodeSeconds);
    }
    state.counters["tokens/s"] = tokens / seconds;
    state.counters["best_tokens/s"] = best;
    state.counters["threads"] = model->threadCount();
    // The average token of the reply reads the cache at the reply's middle.
    const double bytes = static_cast<double>(model->weightBytesPerToken()) +
                         shape.model.cacheBytesAt(promptTokens + parameters.maxTokens / 2.0);
    state.counters["GB/s"] = bandwidth / 1e9;
    state.counters["read%"] = 100.0 * bytes * best / bandwidth;
}

// Loading the model from its folder (in the page cache after the first time): mapping, checks and
// repacking the weights for the kernels.
void load(benchmark::State& state, const Shape& shape) {
    loadModel(shape);
    for (auto _ : state)
        benchmark::DoNotOptimize(loadModel(shape));
}

// The logits after a prompt of `promptTokens`, from an empty cache, fed as a press feeds its prompt:
// through generate, which keeps the cache's memory from one reply to the next, so that only the first
// call pays for fresh pages (measured apart, as "first_s"). "best_tokens/s": the least disturbed run.
void prefill(benchmark::State& state, const Shape& shape, int promptTokens) {
    const auto model = loadModel(shape);
    const auto prompt = someTokens(promptTokens);
    GenerationParameters parameters;
    parameters.maxTokens = 0;
    state.counters["first_s"] = model->generate(prompt, parameters).prefillSeconds;
    double seconds = 0, fastest = INFINITY;
    for (auto _ : state) {
        const double elapsed = model->generate(prompt, parameters).prefillSeconds;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        fastest = std::min(fastest, elapsed);
    }
    state.counters["tokens/s"] = promptTokens * static_cast<double>(state.iterations()) / seconds;
    state.counters["best_tokens/s"] = promptTokens / fastest;
    state.counters["threads"] = model->threadCount();
}

// A 15-app press's generation: a 700-token prompt and a 450-token reply, sampled as a press samples,
// beside the press estimate of the model's shape from a measurement of the machine taken right before
// each press. On a shared machine either may meet a moment of load: "best_s" is the fastest press and
// "estimate_s" the shortest estimate, both what a quiet machine gives, and "estimate%" the one as a
// share of the other; "press_s" is the mean.
void press(benchmark::State& state, const Shape& shape) {
    const auto model = loadModel(shape);
    const auto prompt = someTokens(PressEstimate::promptTokens);
    GenerationParameters parameters;
    parameters.maxTokens = PressEstimate::replyTokens;
    parameters.sampling.temperature = 0.1f;
    parameters.sampling.seed = 1;
    parameters.stopTokens = {-1};
    double total = 0, prefilling = 0, decoding = 0, fastest = INFINITY, estimated = INFINITY;
    for (auto _ : state) {
        state.PauseTiming();
        estimated = std::min(
            estimated, estimateGenerationSeconds(shape.model, MachineSpeed::measure(threads()),
                                                 PressEstimate::promptTokens, PressEstimate::replyTokens));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const auto result = model->generate(prompt, parameters);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        fastest = std::min(fastest, seconds);
        prefilling += result.prefillSeconds;
        decoding += result.decodeSeconds;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["press_s"] = total / runs;
    state.counters["best_s"] = fastest;
    state.counters["prefill_s"] = prefilling / runs;
    state.counters["decode_s"] = decoding / runs;
    state.counters["estimate_s"] = estimated;
    state.counters["estimate%"] = 100.0 * estimated / fastest;
    state.counters["threads"] = model->threadCount();
}

// The machine measurement behind the press estimate: how long it takes, and what it finds.
void measureMachine(benchmark::State& state) {
    MachineSpeed speed;
    for (auto _ : state)
        speed = MachineSpeed::measure(threads());
    state.counters["weights_GB/s"] = speed.weightBytesPerSecond / 1e9;
    state.counters["cache_GB/s"] = speed.cacheBytesPerSecond / 1e9;
    state.counters["prompt_GMAC/s"] = speed.promptMacsPerSecond / 1e9;
    state.counters["attention_GMAC/s"] = speed.attentionMacsPerSecond / 1e9;
    state.counters["loop_us"] = speed.loopSeconds * 1e6;
    state.counters["sampling_ms"] = speed.samplingSecondsPerEntry * 151936 * 1e3;
}

// y = W x for W of 4096 rows × 14336 columns, 4-bit codes in groups of 64.
void matVec(benchmark::State& state) {
    static const fs::path folder = [] {
        const fs::path path = scratchFolder() / "matrix";
        fs::create_directories(path);
        ModelWriter writer;
        writer.quantized("w", 4096, 14336);
        writer.write(path / "model.safetensors");
        return path;
    }();
    const WeightFiles weights = WeightFiles::open(folder);
    ModelConfig config;
    config.quantization = {bits, groupSize};
    const QuantizedLinear linear = QuantizedLinear::load(weights, "w", 4096, 14336, config);
    ThreadPool pool(threads());
    std::vector<float> x(14336, 0.01f), y(4096);
    for (auto _ : state) {
        linear.multiply(x.data(), 1, y.data(), pool);
        benchmark::DoNotOptimize(y.data());
    }
    const double weightBytes = 4096.0 * 14336 * bits / 8 + 4096.0 * 14336 / groupSize * 4;
    state.counters["GB/s"] = benchmark::Counter(weightBytes * static_cast<double>(state.iterations()) / 1e9,
                                                benchmark::Counter::kIsRate);
    state.counters["threads"] = pool.size();
}

// Attention of the two query heads of one key-value head over 1024 cached positions (head dim 128).
void attend(benchmark::State& state) {
    const int length = 1024, headDim = 128, heads = 2;
    std::vector<float> queries(heads * headDim, 0.1f), out(heads * headDim), scores(heads * length),
        largest(heads), sums(heads);
    std::vector<std::uint16_t> keys(static_cast<std::size_t>(length) * headDim),
        values(static_cast<std::size_t>(length) * headDim);
    std::uint64_t random = 5;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = kernels::floatToF16(static_cast<float>(nextRandom(random) % 1000) / 1000.0f - 0.5f);
        values[i] = kernels::floatToF16(static_cast<float>(nextRandom(random) % 1000) / 1000.0f - 0.5f);
    }
    for (auto _ : state) {
        kernels::active().attend(queries.data(), heads, keys.data(), values.data(), length, headDim, 0.088f,
                                 scores.data(), out.data(), largest.data(), sums.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["GMAC/s"] = benchmark::Counter(2.0 * heads * length * headDim * state.iterations() / 1e9,
                                                  benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (const char* name = std::getenv("VESK_BENCH_KERNELS"); name && !kernels::setActive(name)) {
        std::fprintf(stderr, "no kernels named %s on this processor\n", name);
        return 1;
    }
    std::printf("kernels: %s, threads: %d\n", kernels::active().name, threads());
    for (const int count : {1, threads()})
        benchmark::RegisterBenchmark(("ReadBandwidth/threads:" + std::to_string(count)).c_str(),
                                     [count](benchmark::State& state) { readBandwidth(state, count); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::RegisterBenchmark("MeasureMachine", measureMachine)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("Attend1024", attend)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MatVec4096x14336Q4G64", matVec)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
    std::vector<const Shape*> chosen{&qwen3_0_6b, &qwen3_1_7b};
    if (const char* names = std::getenv("VESK_BENCH_SHAPES")) {
        chosen.clear();
        std::string list = names;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            const std::string name = list.substr(start, comma - start);
            const Shape* shape = shapeNamed(name);
            if (!shape) {
                std::fprintf(stderr, "no shape named %s\n", name.c_str());
                return 1;
            }
            chosen.push_back(shape);
            start = comma + 1;
        }
    }
    for (const Shape* shape : chosen) {
        for (const int promptTokens : {32, 1024})
            benchmark::RegisterBenchmark(
                (std::string("Decode/") + shape->name + "/after" + std::to_string(promptTokens)).c_str(),
                [shape, promptTokens](benchmark::State& state) { decode(state, *shape, promptTokens); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5);
        benchmark::RegisterBenchmark((std::string("Load/") + shape->name).c_str(),
                                     [shape](benchmark::State& state) { load(state, *shape); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        for (const int promptTokens : {512, 700})
            benchmark::RegisterBenchmark(
                (std::string("Prefill") + std::to_string(promptTokens) + "/" + shape->name).c_str(),
                [shape, promptTokens](benchmark::State& state) { prefill(state, *shape, promptTokens); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(10);
        benchmark::RegisterBenchmark((std::string("Press15Apps/") + shape->name).c_str(),
                                     [shape](benchmark::State& state) { press(state, *shape); })
            ->UseManualTime()
            ->Unit(benchmark::kSecond)
            ->Iterations(3);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
