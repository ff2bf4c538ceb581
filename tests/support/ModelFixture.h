#pragma once

// Writes small model folders in the exact on-disk format of the catalogue's models (config.json,
// safetensors weights, MLX affine quantization) with random weights, and keeps the weights as the
// files define them, in double precision, for the reference forward pass.
#include "support/FloatBits.h"

#include <QByteArray>
#include <QJsonObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace marlek::test {

struct TensorBlob {
    std::string name;
    std::string dtype; // "F32", "BF16", ...
    std::vector<std::int64_t> shape;
    QByteArray bytes;
};

// The bytes of a safetensors file; `editHeader` may change the header before it is written.
QByteArray safetensorsBytes(const std::vector<TensorBlob>& tensors,
                            const std::function<void(QJsonObject&)>& editHeader = {});

void writeFile(const std::filesystem::path& path, const QByteArray& bytes);

struct TinyModelOptions {
    bool quantized = true;
    int bits = 4;
    int groupSize = 32;
    std::string scaleType = "BF16";  // of the quantization scales and biases: BF16, F16 or F32
    std::string weightType = "BF16"; // of unquantized weights
    bool tiedEmbeddings = true;
    // Layers quantized differently from the rest: path → {bits, group size}.
    std::map<std::string, std::pair<int, int>> overrides;
    bool sharded = false; // two files and model.safetensors.index.json
    int hiddenSize = 64;
    int intermediateSize = 128;
    int layers = 2;
    int heads = 4;
    int kvHeads = 2;
    int headDim = 32;
    int vocabSize = 157;
    int maxPositions = 2048;
    std::uint64_t seed = 1;
    // Keep the dequantized weights for the reference forward pass; a model that is only run by
    // the runtime can do without (with a real vocabulary they take most of the fixture's time).
    bool keepReference = true;
};

// A model folder's content before it is written.
struct TinyModel {
    TinyModelOptions options;
    QJsonObject config;
    QJsonObject generationConfig;
    std::map<std::string, std::vector<TensorBlob>> files; // file name → its tensors
    // Every weight as the files define it (dequantized), row-major; the quantized ones only with
    // keepReference.
    std::map<std::string, std::vector<double>> reference;

    static TinyModel make(const TinyModelOptions& options);

    // Writes config.json, generation_config.json and the weights into `folder`.
    void write(const std::filesystem::path& folder) const;

    // Moves a tensor between files or removes it, for malformed-folder cases.
    void removeTensor(const std::string& name);
};

} // namespace marlek::test
