#include "runtime/SpeedEstimate.h"

#include "runtime/Kernels.h"
#include "runtime/QuantizedLinear.h"
#include "runtime/Qwen3Model.h"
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

// The product loops of one decoded token: per layer q, k and v; the output; gate and up; down; then
// the output layer. (The attention's loop per layer counts with the cached keys and values.)
double loopsPerToken(const ModelShape& shape) {
    return 4.0 * shape.layers + 1;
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

// The shortest of `runs` timings of `read`, each of it after `evictAll` took what it reads out of
// every cache.
template <typename Evict, typename Read>
double fastestFromMemory(int runs, Evict&& evictAll, Read&& read) {
    read();
    double best = INFINITY;
    for (int run = 0; run < runs; ++run) {
        evictAll();
        const auto start = Clock::now();
        read();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

// The products of one layer of a mid-sized model (Qwen3 1.7B's sizes), 28 MB of weights: decoded
// tokens run them from memory, the loops between them included, and a prompt's tokens in blocks.
struct LayerProducts {
    static constexpr int hidden = 2048, queries = 2048, kv = 1024, intermediate = 6144;
    QuantizedLinear query, key, value, output, gate, up, down;

    LayerProducts(QuantizationSpec spec, ThreadPool& pool)
        : query(QuantizedLinear::filled(queries, hidden, spec, 0x11, &pool))
        , key(QuantizedLinear::filled(kv, hidden, spec, 0x11, &pool))
        , value(QuantizedLinear::filled(kv, hidden, spec, 0x11, &pool))
        , output(QuantizedLinear::filled(hidden, queries, spec, 0x11, &pool))
        , gate(QuantizedLinear::filled(intermediate, hidden, spec, 0x11, &pool))
        , up(QuantizedLinear::filled(intermediate, hidden, spec, 0x11, &pool))
        , down(QuantizedLinear::filled(hidden, intermediate, spec, 0x11, &pool)) {}

    std::vector<const QuantizedLinear*> all() const {
        return {&query, &key, &value, &output, &gate, &up, &down};
    }
    double bytes() const {
        double total = 0;
        for (const QuantizedLinear* linear : all())
            total += static_cast<double>(linear->bytes());
        return total;
    }
    double macsPerToken() const {
        return static_cast<double>(hidden) * (queries + 2 * kv) + static_cast<double>(queries) * hidden +
               3.0 * intermediate * hidden;
    }
    void evictAll(ThreadPool& pool) const {
        for (const QuantizedLinear* linear : all())
            evict(linear->panels().data, linear->bytes(), pool);
    }
    // Its four loops for `n` inputs, as a layer runs them (`input` holds n × 6144 floats, `out` twice
    // as many).
    void run(const float* input, int n, float* out, ThreadPool& pool) const {
        const std::size_t rows = static_cast<std::size_t>(n);
        QuantizedLinear::multiply(
            {{&query, out, 128}, {&key, out + rows * queries, 128}, {&value, out + rows * (queries + kv), 1}},
            input, n, pool);
        output.multiply(input, n, out, pool);
        QuantizedLinear::multiplyTogether({{&gate, out}, {&up, out + rows * intermediate}}, input, n, pool,
                                          {});
        down.multiply(input, n, out, pool);
    }
};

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

    // Weights from memory: a block of 33 MB in one product, out of the caches before each pass.
    const int cols = 4096;
    const QuantizedLinear block = QuantizedLinear::filled(14560, cols, spec, 0x11, &pool);
    const std::uint8_t* blockData = block.panels().data;
    const auto evictBlock = [&] { evict(blockData, block.bytes(), pool); };
    const int promptTokens = 64;
    const std::vector<float> input = someFloats(static_cast<std::size_t>(promptTokens) * 6144, 2.0f);
    std::vector<float> output(static_cast<std::size_t>(promptTokens) * 2 * 6144);
    speed.weightBytesPerSecond = static_cast<double>(block.bytes()) / fastestFromMemory(3, evictBlock, [&] {
                                     block.multiply(input.data(), 1, output.data(), pool);
                                 });

    // What a loop of a decoded token costs beyond streaming its weights (starting and ending together
    // on every thread, and the last of the weights arriving): a layer's products from memory, against
    // the time their bytes take in one product.
    const LayerProducts layer(spec, pool);
    const double layerSeconds = fastestFromMemory(
        3, [&] { layer.evictAll(pool); }, [&] { layer.run(input.data(), 1, output.data(), pool); });
    speed.loopSeconds = std::max(0.0, (layerSeconds - layer.bytes() / speed.weightBytesPerSecond) / 4);

    // A prompt's products: the same layer for a block of tokens (its weights in the caches by then,
    // as a prompt's are for most of its tokens).
    speed.promptMacsPerSecond = layer.macsPerToken() * promptTokens / fastest(2, [&] {
                                    layer.run(input.data(), promptTokens, output.data(), pool);
                                });

    // Cached keys and values from memory, as a decoded token reads them about midway through a
    // press's reply: the block read as half-precision floats (each 0x1111, a small normal number) for
    // layers of 8 key-value heads of 1024 positions, each layer one loop of the stretches a token's
    // attention splits them into; with two and with four query heads sharing a key-value head.
    const int headDim = 128, kvHeads = 8, length = 1024;
    const int splits = Qwen3Model::attentionSplits(length, kvHeads, pool.size());
    const std::size_t headValues = static_cast<std::size_t>(length) * headDim;
    const std::size_t layerValues = 2 * kvHeads * headValues;
    const int cacheLayers = static_cast<int>(block.bytes() / (layerValues * sizeof(std::uint16_t)));
    const double cacheBytes = static_cast<double>(layerValues * sizeof(std::uint16_t)) * cacheLayers;
    const auto* halves = reinterpret_cast<const std::uint16_t*>(blockData);
    const auto readCache = [&](int perKv) {
        return cacheBytes / fastestFromMemory(3, evictBlock, [&] {
                   for (int l = 0; l < cacheLayers; ++l)
                       pool.parallelFor(kvHeads * splits, [&](int task) {
                           const int stretch = (length + splits - 1) / splits;
                           const int begin = std::min(length, task % splits * stretch);
                           const int end = std::min(length, begin + stretch);
                           thread_local std::vector<float> scores, out, largest, sums;
                           scores.resize(static_cast<std::size_t>(perKv) * stretch);
                           out.resize(static_cast<std::size_t>(perKv) * headDim);
                           largest.resize(perKv);
                           sums.resize(perKv);
                           const std::uint16_t* keys =
                               halves + l * layerValues + task / splits * headValues + begin * headDim;
                           table.attend(input.data(), perKv, keys, keys + kvHeads * headValues, end - begin,
                                        headDim, 0.088f, scores.data(), out.data(), largest.data(),
                                        sums.data());
                       });
               });
    };
    speed.cacheBytesPerSecond = readCache(2);
    speed.groupedCacheBytesPerSecond = readCache(4);

    // A prompt's attention: the scores of a block of queries of two heads against 512 keys, on
    // every thread at once.
    const int perKv = 2, queries = perKv * queryBlock, keys = 512;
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
                         cacheBytes / (shape.heads > 2 * shape.kvHeads ? speed.groupedCacheBytesPerSecond
                                                                       : speed.cacheBytesPerSecond) +
                         replyTokens * shape.vocabSize * speed.samplingSecondsPerEntry;
    return prompt + reply;
}

} // namespace marlek::runtime
