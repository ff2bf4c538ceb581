#pragma once

#include "runtime/HugePageBuffer.h"
#include "runtime/ModelConfig.h"
#include "runtime/QuantizedLinear.h"
#include "runtime/Safetensors.h"
#include "runtime/Sampler.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace marlek::runtime {

class ThreadPool;

struct LoadOptions {
    // Threads that run the model, the calling one included; 0 means one per available processor.
    int threads = 0;
};

// What a generation was asked to do.
struct GenerationParameters {
    // New tokens at most; 0 gives none.
    int maxTokens = 256;
    SamplingParameters sampling;
    // The tokens that end the reply; empty means the model's own end-of-sequence ids.
    std::vector<std::int32_t> stopTokens;
};

enum class StopReason {
    endOfSequence,   // the model gave a stop token (which is not part of the reply)
    maxTokens,       // the reply reached maxTokens
    stoppedByCaller, // the token callback said to stop
    contextFull,     // the model's longest context is reached
};

struct GenerationResult {
    std::vector<std::int32_t> tokens;
    StopReason stopReason = StopReason::maxTokens;
    int promptTokens = 0;
    double prefillSeconds = 0;
    double decodeSeconds = 0;
};

// Called with each new token as soon as it is chosen; returns whether to go on.
using TokenCallback = std::function<bool(std::int32_t token)>;

// A Qwen3 language model loaded from a model folder (config.json, safetensors weights), run on the
// processor. All methods may be called from any thread; calls on one model run one at a time.
class Qwen3Model {
public:
    // The key-value cache of one sequence: the tokens fed so far, at positions 0, 1, ...
    class Session {
    public:
        int position() const { return m_position; }

    private:
        friend class Qwen3Model;
        // Per layer: keys, then values, each of shape [kv heads][capacity][head dim], in half
        // precision, one layer after the other.
        std::uint16_t* keys(int layer) const { return base() + layer * m_layerStride; }
        std::uint16_t* values(int layer) const { return keys(layer) + m_layerStride / 2; }
        std::uint16_t* base() const { return static_cast<std::uint16_t*>(m_memory.data()); }

        int m_position = 0;
        int m_capacity = 0;
        std::size_t m_layerStride = 0;
        HugePageBuffer m_memory;
    };

    // Loads and checks the model folder. Throws ModelError.
    static std::unique_ptr<Qwen3Model> load(const std::filesystem::path& folder,
                                            const LoadOptions& options = {});
    ~Qwen3Model();

    const ModelConfig& config() const { return m_config; }
    int threadCount() const;
    // The bytes of weights one decoded token reads: every layer's products and the output layer
    // (of the embedding table only a row, unless it is the output layer too).
    std::size_t weightBytesPerToken() const;

    Session newSession() const;

    // Into how many stretches a decoded token's attention splits each key-value head's `length`
    // cached positions, for `headTasks` heads (key-value heads times tokens) on `threads` threads:
    // so that the stretches of all heads end together on every thread, as far as stretches of a
    // useful length allow.
    static int attentionSplits(int length, int headTasks, int threads);

    // Feeds `tokens` at the session's next positions and returns the logits (vocabSize floats each)
    // after each of the last `logitRows` of them, in order. Throws std::invalid_argument for a token
    // outside the vocabulary and std::length_error beyond the model's longest context.
    std::vector<float> forward(Session& session, std::span<const std::int32_t> tokens,
                               int logitRows = 1) const;

    // Feeds the prompt, then picks tokens one by one until a stop token, maxTokens, the end of the
    // context, or the callback says to stop. Throws std::invalid_argument for an empty prompt, a
    // token outside the vocabulary or invalid sampling parameters.
    GenerationResult generate(std::span<const std::int32_t> prompt, const GenerationParameters& parameters,
                              const TokenCallback& onToken = {}) const;

private:
    struct Layer {
        std::vector<float> inputNorm;
        std::vector<float> postAttentionNorm;
        std::vector<float> queryNorm;
        std::vector<float> keyNorm;
        QuantizedLinear query, key, value, output;
        QuantizedLinear gate, up, down;
    };
    struct Scratch;

    Qwen3Model() = default;
    void forwardChunk(Session& session, std::span<const std::int32_t> tokens, int logitRows,
                      float* logits) const;
    void attention(const Session& session, int layer, const float* queries, int count, int first,
                   float* out) const;
    void reserve(Session& session, int positions) const;

    ModelConfig m_config;
    WeightFiles m_weights;
    QuantizedLinear m_embedding;
    QuantizedLinear m_lmHead; // unused when the embedding is tied
    std::vector<float> m_finalNorm;
    std::vector<Layer> m_layers;
    std::vector<double> m_inverseFrequencies;
    std::unique_ptr<ThreadPool> m_pool;
    std::unique_ptr<Scratch> m_scratch;
    mutable std::mutex m_mutex;
    // The cache memory of the last reply, kept for the next one (its pages are already there).
    mutable std::mutex m_spareMutex;
    mutable HugePageBuffer m_spareCache;
};

} // namespace marlek::runtime
