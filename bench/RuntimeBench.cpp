// Speed of the language-model runtime on models with the real shapes of Qwen3-0.6B and Qwen3-1.7B
// in 4-bit (group 64) with random weights, written into a temporary folder when first needed and
// removed at the end: decode tokens per second, prefill tokens per second for a 512-token prompt,
// and one 4-bit group-64 matrix-vector product of 4096 × 14336.
//
//   scripts/bench.sh RuntimeBench [--benchmark_filter=Decode]
// Decode is measured after a 32-token and after a 1024-token prompt (about the size of a press's
// prompt), whose keys and values are then read for every new token.
// VESK_BENCH_THREADS sets the thread count (default: every available processor), VESK_BENCH_KERNELS
// the kernel version (default: the fastest this processor runs), VESK_BENCH_SHAPES the models'
// shapes, separated by commas (default: Qwen3-0.6B,Qwen3-1.7B; also Qwen3-4B and Qwen3-8B).

#include "BenchModel.h"
#include "runtime/Kernels.h"
#include "runtime/ModelConfig.h"
#include "runtime/QuantizedLinear.h"
#include "runtime/Qwen3Model.h"
#include "runtime/Safetensors.h"
#include "runtime/ThreadPool.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// New tokens after a prompt of `promptTokens`, sampled as a press samples them (temperature 0.1,
// top-p 1, no top-k, no min-p); nothing stops the reply early.
void decode(benchmark::State& state, const Shape& shape, int promptTokens) {
    const auto model = loadModel(shape);
    const auto prompt = someTokens(promptTokens);
    GenerationParameters parameters;
    parameters.maxTokens = 64;
    parameters.sampling.temperature = 0.1f;
    parameters.sampling.seed = 1;
    parameters.stopTokens = {-1};
    double tokens = 0, seconds = 0;
    for (auto _ : state) {
        const auto result = model->generate(prompt, parameters);
        state.SetIterationTime(result.decodeSeconds);
        tokens += static_cast<double>(result.tokens.size() - 1); // the first token comes from the prefill
        seconds += result.decodeSeconds;
    }
    state.counters["tokens/s"] = tokens / seconds;
    state.counters["threads"] = model->threadCount();
}

// Loading the model from its folder (in the page cache after the first time): mapping, checks and
// repacking the weights for the kernels.
void load(benchmark::State& state, const Shape& shape) {
    loadModel(shape);
    for (auto _ : state)
        benchmark::DoNotOptimize(loadModel(shape));
}

// The logits after a 512-token prompt, from an empty cache, fed as a press feeds its prompt: through
// generate, which keeps the cache's memory from one reply to the next, so that only the first call
// pays for fresh pages (measured apart, as "first_s").
void prefill(benchmark::State& state, const Shape& shape) {
    const auto model = loadModel(shape);
    const auto prompt = someTokens(512);
    GenerationParameters parameters;
    parameters.maxTokens = 0;
    state.counters["first_s"] = model->generate(prompt, parameters).prefillSeconds;
    double seconds = 0;
    for (auto _ : state) {
        const double elapsed = model->generate(prompt, parameters).prefillSeconds;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    state.counters["tokens/s"] = 512.0 * static_cast<double>(state.iterations()) / seconds;
    state.counters["threads"] = model->threadCount();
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
                ->Iterations(3);
        benchmark::RegisterBenchmark((std::string("Load/") + shape->name).c_str(),
                                     [shape](benchmark::State& state) { load(state, *shape); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark((std::string("Prefill512/") + shape->name).c_str(),
                                     [shape](benchmark::State& state) { prefill(state, *shape); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
