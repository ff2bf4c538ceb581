#pragma once

#include <QByteArray>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace marlek::runtime {

// How one layer's weight is stored: MLX affine quantization with `bits` per code and one scale
// and bias per `groupSize` consecutive columns, or no quantization at all (bits 0).
struct QuantizationSpec {
    int bits = 0;
    int groupSize = 0;

    bool quantized() const { return bits != 0; }
    bool operator==(const QuantizationSpec&) const = default;
};

// The parts of a model folder's config.json (and generation_config.json) that the runtime uses.
// Only the Qwen3 architecture is accepted; anything else fails with a ModelError naming it.
struct ModelConfig {
    std::string modelType;
    int hiddenSize = 0;
    int intermediateSize = 0;
    int numHiddenLayers = 0;
    int numAttentionHeads = 0;
    int numKeyValueHeads = 0;
    int headDim = 0;
    int vocabSize = 0;
    int maxPositionEmbeddings = 0;
    double rmsNormEps = 1e-6;
    double ropeTheta = 1e6;
    bool tieWordEmbeddings = false;

    // The quantization of every layer not named in `quantizationOverrides`.
    QuantizationSpec quantization;
    // Per-layer exceptions, keyed by the layer's path ("model.layers.0.mlp.down_proj").
    std::map<std::string, QuantizationSpec> quantizationOverrides;

    // The end-of-sequence ids of config.json and generation_config.json together, ascending.
    std::vector<std::int32_t> eosTokenIds;

    QuantizationSpec quantizationFor(const std::string& layerPath) const;

    // Parses config.json, and generation_config.json when given. Throws ModelError.
    static ModelConfig fromJson(const QByteArray& config,
                                const std::optional<QByteArray>& generationConfig = {});
    // Reads both files of a model folder (generation_config.json is optional).
    static ModelConfig load(const std::filesystem::path& folder);
};

} // namespace marlek::runtime
