/*
 * Loads a Qwen3-style decoder from a folder (configuration, weight files, per-layer norms and
 * projections) and runs it over tokens with a per-session 16-bit key/value cache. generate
 * validates its input, reserves the whole reply's cache, prefills the prompt through forward, then
 * samples one token at a time and feeds each back. forward checks the tokens and splits them into
 * chunks of 512; forwardChunk runs each chunk through every layer, doing the per-head work inside
 * the product tasks' callbacks, and attention reads the cache those callbacks filled. The scratch
 * buffers and the pool are shared by every session, so forward holds m_mutex. A finished generate
 * leaves its cache memory as a spare for the next reserve, guarded by m_spareMutex.
 */
#include "runtime/Qwen3Model.h"

#include "runtime/Kernels.h"
#include "runtime/ModelError.h"
#include "runtime/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cblas.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace marlek::runtime {

namespace {

// The prompt is fed in chunks of this many tokens, which bounds the working memory.
constexpr int prefillChunk = 512;
// Queries attended together with matrix products in a long chunk.
constexpr int queryBlock = 64;

// Reads a one-dimensional norm weight of exactly `size` entries as floats: F32 is copied and BF16
// or F16 converted. Any other type, a wrong shape or a non-finite value throws ModelError naming
// the tensor. The shape is checked first, so the copy never reads past the tensor.
std::vector<float> loadNorm(const WeightFiles& weights, const std::string& name, int size) {
    const Tensor& tensor = weights.require(name);
    if (tensor.shape != std::vector<std::int64_t>{size})
        throw ModelError("tensor " + tensor.describe() + " should have the shape [" + std::to_string(size) +
                         "]");
    std::vector<float> values(static_cast<std::size_t>(size));
    // Only read in the 16-bit cases; F32 data is copied as it stands.
    const auto* bits = reinterpret_cast<const std::uint16_t*>(tensor.data);
    switch (tensor.dtype) {
    case DType::F32:
        std::memcpy(values.data(), tensor.data, values.size() * sizeof(float));
        break;
    case DType::BF16:
        for (int i = 0; i < size; ++i)
            values[i] = kernels::bf16ToFloat(bits[i]);
        break;
    case DType::F16:
        for (int i = 0; i < size; ++i)
            values[i] = kernels::f16ToFloat(bits[i]);
        break;
    default:
        throw ModelError("tensor " + tensor.describe() + " should hold floats");
    }
    if (!tensor.allFinite())
        throw ModelError("tensor " + tensor.describe() + " holds values that are not finite numbers");
    return values;
}

// out = x / sqrt(mean(x²) + eps) · weight. The mean is taken before any write and each out[i]
// reads only x[i], so out may be x itself, as it is for the query and key heads. Example: x = {3,
// 4}, weights 1, eps 0: mean 12.5, inverse 0.2828, out ≈ {0.849, 1.131}.
void rmsNorm(const kernels::Table& table, const float* x, const float* weight, float* out, int size,
             float eps) {
    const float mean = table.sumSquares(x, size) / static_cast<float>(size);
    const float inverse = 1.0f / std::sqrt(mean + eps);
    for (int i = 0; i < size; ++i)
        out[i] = x[i] * inverse * weight[i];
}

// The largest of n ≥ 1 floats, in eight independent chains: one chain would wait for every
// comparison before the next.
float largestOf(const float* x, int n) {
    // Every lane starts at x[0], so lanes the loop never reaches still hold a real value; hence n
    // ≥ 1.
    float lanes[8];
    std::fill(lanes, lanes + 8, x[0]);
    int j = 0;
    for (; j + 8 <= n; j += 8)
        for (int k = 0; k < 8; ++k)
            lanes[k] = std::max(lanes[k], x[j + k]);
    // The tail of fewer than eight values goes into lane 0.
    for (; j < n; ++j)
        lanes[0] = std::max(lanes[0], x[j]);
    return *std::max_element(lanes, lanes + 8);
}

// Rotates the two halves of one head's vector by the angles of its position.
void rotate(float* x, const float* cosines, const float* sines, int half) {
    // Rotates each pair (x[i], x[i + half]) by its angle. Example: a = 1, b = 0 at a quarter turn
    // (cos 0, sin 1) gives x[i] = 0, x[i + half] = 1.
    for (int i = 0; i < half; ++i) {
        const float a = x[i];
        const float b = x[i + half];
        x[i] = a * cosines[i] - b * sines[i];
        x[i + half] = a * sines[i] + b * cosines[i];
    }
}

} // namespace

// Working buffers of forwardChunk, kept across calls and only ever grown. Every session uses the
// same ones, which is why forward runs under m_mutex.
struct Qwen3Model::Scratch {
    std::vector<float> hidden, normed, queries, keys, values, attended, projected, gate, up;
    std::vector<float> cosines, sines;
};

// The configuration and weight files come first, then the pool, then the projections that are
// repacked on it. Any missing or malformed tensor throws through loadNorm or
// QuantizedLinear::load, and the partly built model is released.
std::unique_ptr<Qwen3Model> Qwen3Model::load(const std::filesystem::path& folder,
                                             const LoadOptions& options) {
    std::unique_ptr<Qwen3Model> model(new Qwen3Model());
    model->m_config = ModelConfig::load(folder);
    model->m_weights = WeightFiles::open(folder);
    const ModelConfig& config = model->m_config;
    const WeightFiles& weights = model->m_weights;
    // Made first: the weights are repacked for the kernels on all its threads.
    model->m_pool = std::make_unique<ThreadPool>(options.threads);
    ThreadPool* pool = model->m_pool.get();

    const int hidden = config.hiddenSize;
    const int headDim = config.headDim;
    model->m_embedding =
        QuantizedLinear::load(weights, "model.embed_tokens", config.vocabSize, hidden, config, pool);
    // With tied embeddings no lm_head is read, and the embedding table also serves as the output
    // head.
    if (!config.tieWordEmbeddings)
        model->m_lmHead = QuantizedLinear::load(weights, "lm_head", config.vocabSize, hidden, config, pool);
    model->m_finalNorm = loadNorm(weights, "model.norm.weight", hidden);

    for (int i = 0; i < config.numHiddenLayers; ++i) {
        const std::string prefix = "model.layers." + std::to_string(i) + ".";
        // Captures the layer's prefix, so each call names a tensor of layer i.
        const auto linear = [&](const std::string& name, int out, int in) {
            return QuantizedLinear::load(weights, prefix + name, out, in, config, pool);
        };
        Layer layer;
        layer.inputNorm = loadNorm(weights, prefix + "input_layernorm.weight", hidden);
        layer.postAttentionNorm = loadNorm(weights, prefix + "post_attention_layernorm.weight", hidden);
        layer.queryNorm = loadNorm(weights, prefix + "self_attn.q_norm.weight", headDim);
        layer.keyNorm = loadNorm(weights, prefix + "self_attn.k_norm.weight", headDim);
        // Queries get numAttentionHeads heads, while keys and values get numKeyValueHeads heads.
        // attention later groups the query heads per key-value head.
        layer.query = linear("self_attn.q_proj", config.numAttentionHeads * headDim, hidden);
        layer.key = linear("self_attn.k_proj", config.numKeyValueHeads * headDim, hidden);
        layer.value = linear("self_attn.v_proj", config.numKeyValueHeads * headDim, hidden);
        layer.output = linear("self_attn.o_proj", hidden, config.numAttentionHeads * headDim);
        layer.gate = linear("mlp.gate_proj", config.intermediateSize, hidden);
        layer.up = linear("mlp.up_proj", config.intermediateSize, hidden);
        layer.down = linear("mlp.down_proj", hidden, config.intermediateSize);
        model->m_layers.push_back(std::move(layer));
    }

    // Rotary frequencies θ^(−2i/d) for the pairs (i, i + d/2).
    for (int i = 0; i < headDim / 2; ++i)
        model->m_inverseFrequencies.push_back(std::pow(config.ropeTheta, -2.0 * i / headDim));

    // Starts empty; the first chunk sizes the buffers.
    model->m_scratch = std::make_unique<Scratch>();
    return model;
}

Qwen3Model::~Qwen3Model() = default;

int Qwen3Model::threadCount() const {
    return m_pool->size();
}

// Sums the weight bytes one decoded token reads: the output head plus every layer's seven
// projections. The embedding is counted only when it is also the head, because a lookup reads just
// one row. Norm weights are not counted.
std::size_t Qwen3Model::weightBytesPerToken() const {
    std::size_t bytes = (m_config.tieWordEmbeddings ? m_embedding : m_lmHead).bytes();
    for (const Layer& layer : m_layers)
        for (const QuantizedLinear* linear :
             {&layer.query, &layer.key, &layer.value, &layer.output, &layer.gate, &layer.up, &layer.down})
            bytes += linear->bytes();
    return bytes;
}

// Picks how many stretches each head task's keys are split into, modelling the loop's time as the
// busiest thread's rounds times one stretch plus overhead. Example: length 1024, 8 head tasks, 16
// threads. One split costs 1·(1024+32) = 1056, two cost 1·(512+32) = 544, and four cost 2·(256+32)
// = 576, so two wins. The strict < keeps the smallest count on ties.
int Qwen3Model::attentionSplits(int length, int headTasks, int threads) {
    // A task costs about as much as this many positions besides its positions; no stretch is shorter
    // than the shortest.
    constexpr int taskCost = 32, shortest = 128;
    // No split for one thread, no tasks, or fewer than 256 positions.
    if (threads <= 1 || headTasks <= 0 || length < 2 * shortest)
        return 1;
    // The loop takes as long as its busiest thread: the rounds of tasks it runs, each a stretch.
    const auto cost = [&](int splits) {
        const int tasks = headTasks * splits;
        return static_cast<long long>((tasks + threads - 1) / threads) *
               ((length + splits - 1) / splits + taskCost);
    };
    // Splits are tried up to length/128, and only while the task count stays within eight per
    // thread.
    int best = 1;
    for (int splits = 2; splits <= length / shortest && headTasks * splits <= 8 * threads; ++splits)
        if (cost(splits) < cost(best))
            best = splits;
    return best;
}

// A session starts with no cache memory; the first reserve allocates it.
Qwen3Model::Session Qwen3Model::newSession() const {
    Session session;
    return session;
}

// Grows the cache to at least `positions`, and to at least 256 and twice the old capacity, but no
// more than the model's context. Example: capacity 300 and positions 301 give max(301, 256, 600) =
// 600. Each layer holds keys then values, one run of `capacity` positions per head. A new capacity
// changes that stride, so the entries are copied head by head.
void Qwen3Model::reserve(Session& session, int positions) const {
    if (positions <= session.m_capacity)
        return;
    const int capacity =
        std::min(m_config.maxPositionEmbeddings, std::max({positions, 256, session.m_capacity * 2}));
    const std::size_t perHead = static_cast<std::size_t>(m_config.headDim);
    const std::size_t heads = m_config.numKeyValueHeads;
    // Counted in 16-bit entries: keys and values of every head for every position of capacity.
    const std::size_t layerStride = 2 * heads * capacity * perHead;
    const std::size_t bytes = layerStride * m_config.numHiddenLayers * sizeof(std::uint16_t);
    HugePageBuffer memory;
    {
        // The spare buffer left by a finished generate is taken only if it is large enough. It is
        // moved out, so at most one session gets it.
        const std::lock_guard lock(m_spareMutex);
        if (m_spareCache.size() >= bytes)
            memory = std::move(m_spareCache);
    }
    // Otherwise a fresh allocation; a buffer that was not taken still has no data.
    if (!memory.data())
        memory = HugePageBuffer(bytes);
    auto* target = static_cast<std::uint16_t*>(memory.data());
    // The entries so far move over; the rest is written before it is read.
    if (session.m_memory.data()) {
        for (int layer = 0; layer < m_config.numHiddenLayers; ++layer) {
            for (int half = 0; half < 2; ++half) {
                const std::uint16_t* from = half ? session.values(layer) : session.keys(layer);
                // Values sit half a layer stride after that layer's keys.
                std::uint16_t* to = target + layer * layerStride + half * layerStride / 2;
                for (std::size_t h = 0; h < heads; ++h)
                    std::memcpy(to + h * capacity * perHead, from + h * session.m_capacity * perHead,
                                static_cast<std::size_t>(session.m_position) * perHead *
                                    sizeof(std::uint16_t));
            }
        }
    }
    // The session's fields change only now, because keys() and values() above had to address the
    // old layout.
    session.m_memory = std::move(memory);
    session.m_layerStride = layerStride;
    session.m_capacity = capacity;
}

// Runs tokens through the model from the session's position and returns vocabSize logits for each
// of the last logitRows tokens, in order. The lock serialises calls, since the scratch buffers and
// the pool are shared.
std::vector<float> Qwen3Model::forward(Session& session, std::span<const std::int32_t> tokens,
                                       int logitRows) const {
    const std::lock_guard lock(m_mutex);
    const int count = static_cast<int>(tokens.size());
    // Zero is allowed and returns an empty vector.
    if (logitRows < 0 || logitRows > count)
        throw std::invalid_argument("asked for logits of more tokens than were given");
    for (const auto token : tokens)
        if (token < 0 || token >= m_config.vocabSize)
            throw std::invalid_argument("token id " + std::to_string(token) +
                                        " lies outside the vocabulary of " +
                                        std::to_string(m_config.vocabSize));
    // Every check comes before the first chunk, so a rejected call leaves the session unchanged.
    if (session.m_position + count > m_config.maxPositionEmbeddings)
        throw std::length_error("the sequence would exceed the model's longest context of " +
                                std::to_string(m_config.maxPositionEmbeddings) + " tokens");

    const std::size_t vocab = m_config.vocabSize;
    std::vector<float> logits(vocab * logitRows);
    for (int begin = 0; begin < count; begin += prefillChunk) {
        const int end = std::min(count, begin + prefillChunk);
        // The rows of this chunk among the last logitRows tokens.
        const int firstWanted = std::max(begin, count - logitRows);
        const int wanted = std::max(0, end - firstWanted);
        // When wanted is 0 this pointer may lie outside the vector, so it is not passed.
        float* target = logits.data() + (firstWanted - (count - logitRows)) * vocab;
        forwardChunk(session, tokens.subspan(begin, end - begin), wanted, wanted ? target : nullptr);
    }
    return logits;
}

// Runs n tokens at positions first … first+n−1 through every layer. It stores their keys and
// values in the session's cache, advances the position, and writes logits for the last logitRows
// tokens of the chunk.
void Qwen3Model::forwardChunk(Session& session, std::span<const std::int32_t> tokens, int logitRows,
                              float* logits) const {
    const kernels::Table& table = kernels::active();
    ThreadPool& pool = *m_pool;
    Scratch& s = *m_scratch;
    const int n = static_cast<int>(tokens.size());
    const int hidden = m_config.hiddenSize;
    const int headDim = m_config.headDim;
    const int half = headDim / 2;
    const int queryWidth = m_config.numAttentionHeads * headDim;
    const int kvWidth = m_config.numKeyValueHeads * headDim;
    const int intermediate = m_config.intermediateSize;
    const float eps = static_cast<float>(m_config.rmsNormEps);
    const int first = session.m_position;
    // Runs before any layer, because the projection callbacks write cache slots up to position
    // first+n−1.
    reserve(session, first + n);

    // Only grows, and every pointer is taken after all resizes, so none moves during the chunk.
    const auto sized = [](std::vector<float>& buffer, std::size_t size) {
        if (buffer.size() < size)
            buffer.resize(size);
        return buffer.data();
    };
    float* x = sized(s.hidden, static_cast<std::size_t>(n) * hidden);
    float* normed = sized(s.normed, static_cast<std::size_t>(n) * hidden);
    float* queries = sized(s.queries, static_cast<std::size_t>(n) * queryWidth);
    float* keys = sized(s.keys, static_cast<std::size_t>(n) * kvWidth);
    float* values = sized(s.values, static_cast<std::size_t>(n) * kvWidth);
    float* attended = sized(s.attended, static_cast<std::size_t>(n) * queryWidth);
    float* projected = sized(s.projected, static_cast<std::size_t>(n) * hidden);
    float* gate = sized(s.gate, static_cast<std::size_t>(n) * intermediate);
    float* up = sized(s.up, static_cast<std::size_t>(n) * intermediate);
    float* cosines = sized(s.cosines, static_cast<std::size_t>(n) * half);
    float* sines = sized(s.sines, static_cast<std::size_t>(n) * half);

    // Work per token: spread over the threads when there is more than one token.
    const auto forTokens = [&](auto&& body) {
        pool.parallelForStretches(n, 8, [&](int begin, int end) {
            for (int t = begin; t < end; ++t)
                body(t);
        });
    };

    forTokens([&](int t) {
        // Token ids were checked in forward, so the row index is in range.
        m_embedding.row(tokens[t], x + static_cast<std::size_t>(t) * hidden);
        // Angles in double: positions reach tens of thousands of radians.
        for (int i = 0; i < half; ++i) {
            const double angle = static_cast<double>(first + t) * m_inverseFrequencies[i];
            cosines[t * half + i] = static_cast<float>(std::cos(angle));
            sines[t * half + i] = static_cast<float>(std::sin(angle));
        }
    });

    // Read after reserve, which may have changed it.
    const std::size_t capacity = session.m_capacity;
    // The residual stream's rows [begin, end) of the tokens a task computed += those of the product (an
    // exact sum: the multiplier is 1).
    const auto addRows = [&](int, int begin, int end, int firstToken, int lastToken) {
        for (int t = firstToken; t < lastToken; ++t)
            table.axpy(1.0f, projected + static_cast<std::size_t>(t) * hidden + begin,
                       x + static_cast<std::size_t>(t) * hidden + begin, end - begin);
    };
    for (int l = 0; l < m_config.numHiddenLayers; ++l) {
        const Layer& layer = m_layers[l];
        std::uint16_t* keyCache = session.keys(l);
        std::uint16_t* valueCache = session.values(l);
        forTokens([&](int t) {
            // x stays the residual; the normed copy feeds the projections.
            rmsNorm(table, x + t * hidden, layer.inputNorm.data(), normed + t * hidden, hidden, eps);
        });
        // The tasks of q and k cover whole heads and finish them: norm, rotation and, for keys and
        // values, the store into the cache.
        QuantizedLinear::multiply(
            {{&layer.query, queries, headDim}, {&layer.key, keys, headDim}, {&layer.value, values, 1}},
            normed, n, pool, [&](int product, int begin, int end, int firstToken, int lastToken) {
                // Query and key products use a row alignment of headDim, so their [begin, end)
                // start on a head boundary and hold whole heads. Values use alignment 1 and may
                // begin or end mid-head, hence the stop computed below.
                for (int t = firstToken; t < lastToken; ++t) {
                    const float* c = cosines + t * half;
                    const float* sn = sines + t * half;
                    // Queries are normalised and rotated in place for attention; they are not
                    // cached.
                    if (product == 0) {
                        for (int row = begin; row < end; row += headDim) {
                            float* q = queries + static_cast<std::size_t>(t) * queryWidth + row;
                            rmsNorm(table, q, layer.queryNorm.data(), q, headDim, eps);
                            rotate(q, c, sn, half);
                        }
                        continue;
                    }
                    // Product 1 is the keys, product 2 the values.
                    float* source = (product == 1 ? keys : values) + static_cast<std::size_t>(t) * kvWidth;
                    std::uint16_t* cache = product == 1 ? keyCache : valueCache;
                    for (int row = begin; row < end;) {
                        // Up to the end of this head.
                        const int head = row / headDim;
                        // Stops at the end of the current head or of the task's rows, whichever
                        // comes first.
                        const int stop = std::min(end, (head + 1) * headDim);
                        if (product == 1) {
                            // Only keys are normalised and rotated before caching; values are
                            // stored as computed. Key rows start on a head boundary, so this
                            // covers one whole head.
                            rmsNorm(table, source + row, layer.keyNorm.data(), source + row, headDim, eps);
                            rotate(source + row, c, sn, half);
                        }
                        // Head `head`, position first+t, then the offset within the head. Example:
                        // headDim 128, capacity 600, first 10, t 2, row 130 gives head 1 and slot
                        // (600 + 12)·128 + 2 = 78338.
                        const std::size_t slot = (head * capacity + first + t) * headDim + row % headDim;
                        table.toHalf(source + row, cache + slot, stop - row);
                        row = stop;
                    }
                }
            });

        // Runs after the whole q/k/v loop, so the cache already holds this chunk's keys and
        // values.
        attention(session, l, queries, n, first, attended);
        // The output's tasks add their rows to the residual stream.
        QuantizedLinear::multiply({{&layer.output, projected}}, attended, n, pool, addRows);
        // Normalises the residual after the attention output was added to it.
        forTokens([&](int t) {
            rmsNorm(table, x + t * hidden, layer.postAttentionNorm.data(), normed + t * hidden, hidden, eps);
        });
        // A task computes a stretch of gate rows and the same stretch of up rows, and then their
        // SiLU product while both are in its cache.
        QuantizedLinear::multiplyTogether(
            {{&layer.gate, gate}, {&layer.up, up}}, normed, n, pool,
            [&](int product, int begin, int end, int firstToken, int lastToken) {
                // In multiplyTogether a stretch of gate rows comes before the same stretch of up
                // rows, so by up's callback both are computed.
                if (product == 0)
                    return;
                // The down product reads `gate`, which holds the SiLU product of the two after
                // this loop.
                for (int t = firstToken; t < lastToken; ++t)
                    table.siluMultiply(gate + static_cast<std::size_t>(t) * intermediate + begin,
                                       up + static_cast<std::size_t>(t) * intermediate + begin, end - begin);
            });
        QuantizedLinear::multiply({{&layer.down, projected}}, gate, n, pool, addRows);
    }
    // Advanced only after every layer has written its cache entries for the chunk.
    session.m_position = first + n;

    if (logitRows == 0)
        return;
    // The final norm runs only for the wanted tokens, packed into the first logitRows rows of
    // `normed`.
    const int firstRow = n - logitRows;
    for (int t = firstRow; t < n; ++t)
        rmsNorm(table, x + t * hidden, m_finalNorm.data(), normed + (t - firstRow) * hidden, hidden, eps);
    const QuantizedLinear& head = m_config.tieWordEmbeddings ? m_embedding : m_lmHead;
    head.multiply(normed, logitRows, logits, pool);
}

// Causal attention of `count` queries at positions first onward against the layer's cache. Below
// four queries, each token's key stretches are split over threads and merged; otherwise blocks of
// queries are multiplied with BLAS.
void Qwen3Model::attention(const Session& session, int layer, const float* queries, int count, int first,
                           float* out) const {
    const kernels::Table& table = kernels::active();
    const int headDim = m_config.headDim;
    const int heads = m_config.numAttentionHeads;
    const int kvHeads = m_config.numKeyValueHeads;
    // Query heads per key-value head; query head kv·perKv + j uses key-value head kv.
    const int perKv = heads / kvHeads;
    const int queryWidth = heads * headDim;
    const std::size_t capacity = session.m_capacity;
    // Example: headDim 128 gives 0.0884.
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    const std::uint16_t* keyCache = session.keys(layer);
    const std::uint16_t* valueCache = session.values(layer);

    if (count < 4) {
        // One token at a time; the query heads that share a key-value head go together. Long
        // stretches of keys are split so that every thread has a part; the parts are merged after.
        const int splits = attentionSplits(first + count, kvHeads * count, m_pool->size());
        const int groupWidth = perKv * headDim;
        // The caller's buffers, reached by pointer: inside the loop a thread-local name would be
        // each worker's own.
        thread_local std::vector<float> partBuffer, largestBuffer, sumBuffer;
        const std::size_t partCount = static_cast<std::size_t>(kvHeads) * count * splits;
        partBuffer.resize(partCount * groupWidth);
        largestBuffer.resize(partCount * perKv);
        sumBuffer.resize(partCount * perKv);
        float* parts = partBuffer.data();
        float* largest = largestBuffer.data();
        float* sums = sumBuffer.data();
        // The task index is ((t·kvHeads + kv)·splits + split). Example: splits 2 and kvHeads 8:
        // task 21 is split 1, kv 2, t 1.
        m_pool->parallelFor(static_cast<int>(partCount), [&](int task) {
            const int split = task % splits;
            const int kv = task / splits % kvHeads;
            const int t = task / splits / kvHeads;
            // Token t sees positions 0 through first+t, its own included.
            const int length = first + t + 1;
            // Example: length 601 with 2 splits gives stretches of 301: [0,301) and [301,601).
            // Length 5 with 4 splits gives stretch 2, and split 3 is empty at [5,5).
            const int stretch = (length + splits - 1) / splits;
            const int begin = std::min(length, split * stretch);
            const int end = std::min(length, begin + stretch);
            if (begin == end) {
                // An empty part is marked by sum 0 and largest −∞, and the merge skips it.
                std::fill_n(sums + task * perKv, perKv, 0.0f);
                std::fill_n(largest + task * perKv, perKv, -INFINITY);
                std::fill_n(parts + task * groupWidth, groupWidth, 0.0f);
                return;
            }
            const std::size_t cacheOffset = (kv * capacity + begin) * headDim;
            thread_local std::vector<float> scores;
            scores.resize(static_cast<std::size_t>(perKv) * (end - begin));
            // The merge treats each part as value rows weighted by exp(score − largest) plus the
            // sum of those weights.
            table.attend(queries + static_cast<std::size_t>(t) * queryWidth + kv * groupWidth, perKv,
                         keyCache + cacheOffset, valueCache + cacheOffset, end - begin, headDim, scale,
                         scores.data(), parts + task * groupWidth, largest + task * perKv,
                         sums + task * perKv);
        });
        // Merges each token and query head over its parts by rescaling each to the common largest
        // score. Example: largest 2 and 5 with sums 3 and 4: weights e^−3 ≈ 0.0498 and 1, total ≈
        // 4.149.
        for (int t = 0; t < count; ++t) {
            for (int kv = 0; kv < kvHeads; ++kv) {
                const int firstTask = (t * kvHeads + kv) * splits;
                for (int h = 0; h < perKv; ++h) {
                    float top = -INFINITY;
                    for (int s = 0; s < splits; ++s)
                        top = std::max(top, largest[(firstTask + s) * perKv + h]);
                    float* o = out + static_cast<std::size_t>(t) * queryWidth + kv * groupWidth + h * headDim;
                    std::fill(o, o + headDim, 0.0f);
                    float total = 0;
                    for (int s = 0; s < splits; ++s) {
                        const int task = firstTask + s;
                        // Skipped so that an empty part's −∞ never enters exp; every token has at
                        // least one key, so one part is non-empty and total > 0.
                        if (sums[task * perKv + h] == 0)
                            continue;
                        const float weight = std::exp(largest[task * perKv + h] - top);
                        total += weight * sums[task * perKv + h];
                        table.axpy(weight, parts + task * groupWidth + h * headDim, o, headDim);
                    }
                    const float inverse = 1.0f / total;
                    for (int d = 0; d < headDim; ++d)
                        o[d] *= inverse;
                }
            }
        }
        return;
    }

    // Blocks of queries of the heads that share a key-value head, stacked, against that head's keys
    // and values as matrix products.
    const int blocks = (count + queryBlock - 1) / queryBlock;
    // One task per key-value head and block of up to 64 queries.
    m_pool->parallelFor(kvHeads * blocks, [&](int task) {
        const int kv = task % kvHeads;
        const int block = task / kvHeads;
        const int t0 = block * queryBlock;
        // The last block may be short: 130 queries make blocks of 64, 64 and 2.
        const int rows = std::min(queryBlock, count - t0);
        const int stacked = perKv * rows;
        // Keys up to the block's last query; earlier rows mask the extra ones below.
        const int length = first + t0 + rows;
        thread_local std::vector<float> keys, values, stack, scores, results, inverses;
        keys.resize(static_cast<std::size_t>(length) * headDim);
        values.resize(keys.size());
        stack.resize(static_cast<std::size_t>(stacked) * headDim);
        scores.resize(static_cast<std::size_t>(stacked) * length);
        results.resize(stack.size());
        inverses.resize(static_cast<std::size_t>(stacked));
        // Each task converts its head's whole prefix of keys and values to floats on its own.
        table.fromHalf(keyCache + kv * capacity * headDim, keys.data(), length * headDim);
        table.fromHalf(valueCache + kv * capacity * headDim, values.data(), length * headDim);
        // Stacked row j·rows + i is query head kv·perKv + j of token t0 + i.
        for (int j = 0; j < perKv; ++j)
            for (int i = 0; i < rows; ++i)
                std::memcpy(stack.data() + static_cast<std::size_t>(j * rows + i) * headDim,
                            queries + static_cast<std::size_t>(t0 + i) * queryWidth +
                                (kv * perKv + j) * headDim,
                            headDim * sizeof(float));
        // scores = scale · stack · keysᵀ, stacked × length.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, stacked, length, headDim, scale, stack.data(),
                    headDim, keys.data(), headDim, 0.0f, scores.data(), length);
        for (int r = 0; r < stacked; ++r) {
            float* row = scores.data() + static_cast<std::size_t>(r) * length;
            // Causal limit of that row's token. Example: first 100, t0 64, i 3 gives 168 keys.
            const int valid = first + t0 + r % rows + 1;
            // The weights stay unnormalised here: the few results of each row are divided instead.
            inverses[r] = 1.0f / table.expSum(row, valid, largestOf(row, valid));
            // Zeroing the masked tail keeps those keys out of the value product.
            std::fill(row + valid, row + length, 0.0f);
        }
        // results = scores · values, one unnormalised headDim row per stacked query.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, stacked, headDim, length, 1.0f, scores.data(),
                    length, values.data(), headDim, 0.0f, results.data(), headDim);
        for (int j = 0; j < perKv; ++j)
            for (int i = 0; i < rows; ++i) {
                const float* result = results.data() + static_cast<std::size_t>(j * rows + i) * headDim;
                const float inverse = inverses[j * rows + i];
                float* o = out + static_cast<std::size_t>(t0 + i) * queryWidth + (kv * perKv + j) * headDim;
                for (int d = 0; d < headDim; ++d)
                    o[d] = result[d] * inverse;
            }
    });
}

// Generates up to maxTokens tokens after the prompt in a fresh session and returns them with
// timings and the reason it stopped. The stop token itself is not returned. onToken may end
// generation early by returning false.
GenerationResult Qwen3Model::generate(std::span<const std::int32_t> prompt,
                                      const GenerationParameters& parameters,
                                      const TokenCallback& onToken) const {
    if (prompt.empty())
        throw std::invalid_argument("the prompt holds no tokens");
    if (parameters.maxTokens < 0)
        throw std::invalid_argument("the token limit must be 0 or more");
    Sampler sampler(parameters.sampling);
    // The caller's stop tokens, or the model's end-of-sequence ids when none are given.
    const std::vector<std::int32_t>& stops =
        parameters.stopTokens.empty() ? m_config.eosTokenIds : parameters.stopTokens;

    using Clock = std::chrono::steady_clock;
    GenerationResult result;
    result.promptTokens = static_cast<int>(prompt.size());
    // Checked before any cache memory is reserved.
    if (result.promptTokens > m_config.maxPositionEmbeddings)
        throw std::invalid_argument("the prompt is longer than the model's longest context of " +
                                    std::to_string(m_config.maxPositionEmbeddings) + " tokens");
    Session session = newSession();
    const auto start = Clock::now();
    // The whole reply's cache at once, rather than growing it on the way.
    reserve(session,
            static_cast<int>(std::min<std::int64_t>(
                m_config.maxPositionEmbeddings, std::int64_t(result.promptTokens) + parameters.maxTokens)));
    // Prefills the whole prompt; these logits feed the first sample.
    std::vector<float> logits = forward(session, prompt);
    const auto prefilled = Clock::now();
    result.prefillSeconds = std::chrono::duration<double>(prefilled - start).count();

    for (;;) {
        // With maxTokens 0 nothing is sampled.
        if (static_cast<int>(result.tokens.size()) >= parameters.maxTokens) {
            result.stopReason = StopReason::maxTokens;
            break;
        }
        const std::int32_t token = sampler.sample(logits);
        // A stop token is neither appended nor passed to onToken.
        if (std::find(stops.begin(), stops.end(), token) != stops.end()) {
            result.stopReason = StopReason::endOfSequence;
            break;
        }
        result.tokens.push_back(token);
        if (onToken && !onToken(token)) {
            result.stopReason = StopReason::stoppedByCaller;
            break;
        }
        // Checked after appending, so the last token is not run through forward for nothing.
        if (static_cast<int>(result.tokens.size()) >= parameters.maxTokens) {
            result.stopReason = StopReason::maxTokens;
            break;
        }
        // Another forward would exceed the context, so generation ends here.
        if (session.position() >= m_config.maxPositionEmbeddings) {
            result.stopReason = StopReason::contextFull;
            break;
        }
        // Each sampled token extends the session by one position, and its logits feed the next
        // sample.
        logits = forward(session, std::span(&token, 1));
    }
    result.decodeSeconds = std::chrono::duration<double>(Clock::now() - prefilled).count();
    {
        // The session ends here, so its larger buffer becomes the spare for the next reserve.
        const std::lock_guard lock(m_spareMutex);
        if (session.m_memory.size() > m_spareCache.size())
            m_spareCache = std::move(session.m_memory);
    }
    return result;
}

} // namespace marlek::runtime
