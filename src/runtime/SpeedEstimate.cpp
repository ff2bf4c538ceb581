#include "runtime/SpeedEstimate.h"

#include "runtime/Kernels.h"
#include "runtime/QuantizedLinear.h"
#include "runtime/Sampler.h"
#include "runtime/ThreadPool.h"

#include <algorithm>
#include <cblas.h>
#include <chrono>
#include <cmath>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace marlek::runtime {

namespace {

// The bytes of a rows × cols weight as the kernels read it: repacked panels of 16 rows with BF16
// scales and biases, or plain floats.
double matrixBytes(double rows, double cols, const QuantizationSpec& spec) {
    if (!spec.quantized())
        return rows * cols * sizeof(float);
    const double panelRows =
        std::ceil(rows / kernels::PanelMatrix::panelRows) * kernels::PanelMatrix::panelRows;
    return panelRows * (cols * spec.bits / 8 + cols / spec.groupSize * 2 * sizeof(std::uint16_t));
}

// The product loops of one decoded token: per layer q, k and v; attention; the output; gate and up;
// down; then the output layer.
double loopsPerToken(const ModelShape& shape) {
    return 5.0 * shape.layers + 1;
}

// The prompt's attention works on blocks of this many queries, each against every key up to the
// block's end.
constexpr int queryBlock = 64;

// Multiply-adds of the prompt's attention: per layer and query head, the scores and the weighted
// values of each query block against the keys up to its end.
double promptAttentionMacs(const ModelShape& shape, int promptTokens) {
    double rowsTimesLength = 0;
    for (int begin = 0; begin < promptTokens; begin += queryBlock) {
        const int end = std::min(promptTokens, begin + queryBlock);
        rowsTimesLength += static_cast<double>(end - begin) * end;
    }
    return 2.0 * shape.layers * shape.heads * shape.headDim * rowsTimesLength;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shortest of `runs` timings of `work`, in seconds, after one run that is not timed (it
// brings the code, the weights and the scratch memory of the work into place).
template <typename Work>
double fastest(int runs, Work&& work) {
    work();
    double best = INFINITY;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        work();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

// Takes `bytes` from `data` out of every cache, so that the next read of them comes from memory
// however large the caches are (a processor with a cache of 96 MB is no rarity). On the pool's
// threads: each takes its stretches out of every core's cache at once.
void evict(const std::uint8_t* data, std::size_t bytes, ThreadPool& pool) {
    constexpr std::size_t line = 64, stretch = std::size_t{1} << 20;
    pool.parallelFor(static_cast<int>((bytes + stretch - 1) / stretch), [&](int task) {
        const std::uint8_t* end = data + std::min(bytes, (task + 1) * stretch);
        for (const std::uint8_t* at = data + task * stretch; at < end; at += line) {
#if defined(__x86_64__)
            _mm_clflush(at);
#elif defined(__aarch64__)
            asm volatile("dc civac, %0" : : "r"(at) : "memory");
#endif
        }
#if defined(__x86_64__)
        _mm_mfence();
#elif defined(__aarch64__)
        asm volatile("dsb ish" : : : "memory");
#endif
    });
}

// The shortest of `runs` timings of `read`, each of it after `bytes` from `data` left every cache.
template <typename Read>
double fastestFromMemory(int runs, const std::uint8_t* data, std::size_t bytes, ThreadPool& pool,
                         Read&& read) {
    read();
    double best = INFINITY;
    for (int run = 0; run < runs; ++run) {
        evict(data, bytes, pool);
        const auto start = Clock::now();
        read();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

// Floats spread over about [−scale, scale], from a fixed seed: inputs whose quantization and
// sums look like a model's.
std::vector<float> someFloats(std::size_t count, float scale) {
    std::vector<float> values(count);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (float& value : values) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The sum of two uniform numbers: a tent around zero.
        const auto uniform = [](std::uint32_t bits) { return static_cast<float>(bits) / 4294967296.0f; };
        value = scale * (uniform(static_cast<std::uint32_t>(state >> 32)) +
                         uniform(static_cast<std::uint32_t>(state)) - 1.0f);
    }
    return values;
}

} // namespace

ModelShape ModelShape::of(const ModelConfig& config) {
    ModelShape shape;
    shape.hiddenSize = config.hiddenSize;
    shape.intermediateSize = config.intermediateSize;
    shape.layers = config.numHiddenLayers;
    shape.heads = config.numAttentionHeads;
    shape.kvHeads = config.numKeyValueHeads;
    shape.headDim = config.headDim;
    shape.vocabSize = config.vocabSize;
    shape.tiedEmbeddings = config.tieWordEmbeddings;
    shape.quantization = config.quantization;
    return shape;
}

double ModelShape::weightBytesPerToken() const {
    const double hidden = hiddenSize, queries = heads * headDim, kv = kvHeads * headDim;
    const double layer =
        matrixBytes(queries, hidden, quantization) + 2 * matrixBytes(kv, hidden, quantization) +
        matrixBytes(hidden, queries, quantization) + 2 * matrixBytes(intermediateSize, hidden, quantization) +
        matrixBytes(hidden, intermediateSize, quantization);
    return layers * layer + matrixBytes(vocabSize, hidden, quantization);
}

double ModelShape::layerMacsPerToken() const {
    const double hidden = hiddenSize, queries = heads * headDim, kv = kvHeads * headDim;
    return layers * (hidden * (2 * queries + 2 * kv) + 3.0 * intermediateSize * hidden);
}

double ModelShape::cacheBytesAt(double position) const {
    return 2.0 * layers * kvHeads * headDim * position * sizeof(std::uint16_t);
}

MachineSpeed MachineSpeed::measure(int threads) {
    ThreadPool pool(threads);
    const kernels::Table& table = kernels::active();
    const QuantizationSpec spec{4, 64};
    MachineSpeed speed;

    // Weights from memory: a block of 33 MB, out of the caches before each pass.
    const int cols = 4096;
    const QuantizedLinear block = QuantizedLinear::filled(14560, cols, spec, 0x11, &pool);
    const std::uint8_t* blockData = block.panels().data;
    const std::vector<float> input = someFloats(static_cast<std::size_t>(256) * cols, 2.0f);
    std::vector<float> output(static_cast<std::size_t>(256) * 2048);
    speed.weightBytesPerSecond =
        static_cast<double>(block.bytes()) / fastestFromMemory(3, blockData, block.bytes(), pool, [&] {
            block.multiply(input.data(), 1, output.data(), pool);
        });

    // Cached keys and values from memory: the same block read as half-precision floats (each
    // 0x1111, a small normal number), in stretches of 512 positions of one key-value head shared by
    // two queries, as one token's attention splits a long cache.
    const int headDim = 128, stretch = 512, perKv = 2;
    const std::size_t stretchValues = static_cast<std::size_t>(stretch) * headDim;
    const std::size_t stretchBytes = 2 * stretchValues * sizeof(std::uint16_t);
    const int stretches = static_cast<int>(block.bytes() / stretchBytes);
    const auto* halves = reinterpret_cast<const std::uint16_t*>(blockData);
    speed.cacheBytesPerSecond =
        static_cast<double>(stretchBytes) * stretches /
        fastestFromMemory(3, blockData, stretchBytes * stretches, pool, [&] {
            pool.parallelFor(stretches, [&](int task) {
                thread_local std::vector<float> scores, out, largest, sums;
                scores.resize(static_cast<std::size_t>(perKv) * stretch);
                out.resize(static_cast<std::size_t>(perKv) * headDim);
                largest.resize(perKv);
                sums.resize(perKv);
                const std::uint16_t* keys = halves + 2 * stretchValues * task;
                table.attend(input.data(), perKv, keys, keys + stretchValues, stretch, headDim, 0.088f,
                             scores.data(), out.data(), largest.data(), sums.data());
            });
        });

    // What a loop costs beyond its work: many loops of a small product whose weights stay in the
    // caches.
    const QuantizedLinear small = QuantizedLinear::filled(256, 1024, spec, 0x11, &pool);
    constexpr int loops = 64;
    speed.loopSeconds = fastest(3,
                                [&] {
                                    for (int loop = 0; loop < loops; ++loop)
                                        small.multiply(input.data(), 1, output.data(), pool);
                                }) /
                        loops;

    // A prompt's blocked product: 256 inputs (split into blocks of tokens, as a long prompt's are)
    // against a weight that stays in the caches.
    const QuantizedLinear tile = QuantizedLinear::filled(2048, 1024, spec, 0x11, &pool);
    const int tokens = 256;
    speed.promptMacsPerSecond = 2048.0 * 1024 * tokens /
                                fastest(3, [&] { tile.multiply(input.data(), tokens, output.data(), pool); });

    // A prompt's attention: the scores of a block of queries of two heads against 512 keys, on
    // every thread at once.
    const int queries = perKv * queryBlock, keys = 512;
    const int attentionTasks = 4 * pool.size();
    speed.attentionMacsPerSecond =
        static_cast<double>(queries) * keys * headDim * attentionTasks / fastest(3, [&] {
            pool.parallelFor(attentionTasks, [&](int) {
                thread_local std::vector<float> scores;
                scores.resize(static_cast<std::size_t>(queries) * keys);
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, queries, keys, headDim, 1.0f,
                            input.data(), headDim, output.data(), headDim, 0.0f, scores.data(), keys);
            });
        });

    // Picking a token at a press's temperature from logits of a Qwen3 vocabulary's size.
    const std::vector<float> logits = someFloats(151936, 6.0f);
    SamplingParameters sampling;
    sampling.temperature = 0.1f;
    sampling.seed = 1;
    Sampler sampler(sampling);
    speed.samplingSecondsPerEntry = fastest(3, [&] { sampler.sample(logits); }) / logits.size();
    return speed;
}

double estimateGenerationSeconds(const ModelShape& shape, const MachineSpeed& speed, int promptTokens,
                                 int replyTokens) {
    // The prompt, then one token after another; the first token of the reply comes from the
    // prompt's logits, each later one from a step of its own.
    const double prompt = promptTokens * shape.layerMacsPerToken() / speed.promptMacsPerSecond +
                          promptAttentionMacs(shape, promptTokens) / speed.attentionMacsPerSecond;
    const int steps = std::max(0, replyTokens - 1);
    // Each step reads every key and value so far: on average those at the middle of the steps.
    const double cacheBytes = steps * shape.cacheBytesAt(promptTokens + steps / 2.0);
    const double reply = steps * (shape.weightBytesPerToken() / speed.weightBytesPerSecond +
                                  loopsPerToken(shape) * speed.loopSeconds) +
                         cacheBytes / speed.cacheBytesPerSecond +
                         replyTokens * shape.vocabSize * speed.samplingSecondsPerEntry;
    return prompt + reply;
}

} // namespace marlek::runtime
