#pragma once

#include "runtime/ModelConfig.h"

namespace marlek::runtime {

// The sizes of a Qwen3 model that decide how long it takes to answer.
struct ModelShape {
    int hiddenSize = 0;
    int intermediateSize = 0;
    int layers = 0;
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    int vocabSize = 0;
    bool tiedEmbeddings = true;
    // Of every layer; scales and biases in BF16.
    QuantizationSpec quantization{4, 64};

    static ModelShape of(const ModelConfig& config);

    // The bytes of weights a decoded token reads (Qwen3Model::weightBytesPerToken of such a model).
    double weightBytesPerToken() const;
    // The multiply-adds of one token through the products of all layers.
    double layerMacsPerToken() const;
    // The bytes of cached keys and values a token at `position` reads.
    double cacheBytesAt(double position) const;

    bool operator==(const ModelShape&) const = default;
};

// How fast this machine runs the runtime's own kernels (the active version) on a number of
// threads, measured in a few tens of milliseconds.
struct MachineSpeed {
    // Weights through the one-input product, streamed from memory (a block far larger than the
    // caches), in bytes per second.
    double weightBytesPerSecond = 0;
    // Cached keys and values through a decoded token's attention, from memory, in bytes per second,
    // its loop per layer included: two query heads sharing each key-value head.
    double cacheBytesPerSecond = 0;
    // Multiply-adds per second of a prompt's products, a block of tokens at a time.
    double promptMacsPerSecond = 0;
    // Multiply-adds per second of a prompt's attention (float matrix products).
    double attentionMacsPerSecond = 0;
    // What a product's loop of a decoded token costs beyond streaming its weights: handing out its
    // tasks, waiting for the last, and the memory's pause at its start.
    double loopSeconds = 0;
    // Picking a token, per entry of the vocabulary.
    double samplingSecondsPerEntry = 0;
    // As cacheBytesPerSecond, with four query heads sharing each key-value head.
    double groupedCacheBytesPerSecond = 0;

    // Runs the measurement on `threads` threads (the calling one included), as a model loaded
    // with that many would.
    static MachineSpeed measure(int threads);
};

// The seconds a model of `shape` takes on a machine of `speed` to read a prompt of `promptTokens`
// and write a reply of `replyTokens`.
double estimateGenerationSeconds(const ModelShape& shape, const MachineSpeed& speed, int promptTokens,
                                 int replyTokens);

} // namespace marlek::runtime
