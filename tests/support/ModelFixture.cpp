/*
 * Builds small random Qwen3-style model folders in safetensors format for tests. Builder draws
 * weights from a generator seeded with options.seed and stores each tensor as BF16, F16 or F32, or
 * as MLX-style packed 32-bit codes with scales and biases. It records in model.reference the
 * values the file actually represents. TinyModel::make lays out the tensors of every layer,
 * optionally across two shards, and fills in the config JSON with any quantization settings.
 * write() serialises each file through safetensorsBytes and adds an index when there is more than
 * one file.
 */
#include "support/ModelFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace marlek::test {

// Layout: an 8-byte little-endian header length, the JSON header padded with spaces, then the
// tensor bytes concatenated. Offsets count from the start of the data: tensors of 16 and 8 bytes
// get [0,16] and [16,24]. editHeader runs after every entry is in, so a test can alter or break
// the header.
QByteArray safetensorsBytes(const std::vector<TensorBlob>& tensors,
                            const std::function<void(QJsonObject&)>& editHeader) {
    QJsonObject header;
    QByteArray data;
    for (const auto& tensor : tensors) {
        QJsonObject entry;
        entry.insert("dtype", QString::fromStdString(tensor.dtype));
        QJsonArray shape;
        for (const auto extent : tensor.shape)
            shape.append(static_cast<double>(extent));
        entry.insert("shape", shape);
        entry.insert("data_offsets", QJsonArray{static_cast<double>(data.size()),
                                                static_cast<double>(data.size() + tensor.bytes.size())});
        header.insert(QString::fromStdString(tensor.name), entry);
        data += tensor.bytes;
    }
    header.insert("__metadata__", QJsonObject{{"format", "mlx"}});
    if (editHeader)
        editHeader(header);
    QByteArray text = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // Padding to a multiple of 8 keeps the data section 8-byte aligned; the stored length includes
    // the padding.
    while (text.size() % 8 != 0)
        text += ' ';
    QByteArray bytes(8, '\0');
    const std::uint64_t length = static_cast<std::uint64_t>(text.size());
    // Written byte by byte, least significant first, so the length is little-endian on any host.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes + text + data;
}

void writeFile(const std::filesystem::path& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path.string()));
    // A short write throws as well as a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.string());
}

namespace {

template <typename T>
QByteArray rawBytes(const std::vector<T>& values) {
    // Copies the values' in-memory representation as it is.
    return QByteArray(reinterpret_cast<const char*>(values.data()),
                      static_cast<qsizetype>(values.size() * sizeof(T)));
}

// Floats stored as `dtype`; returns what the file then holds, in double precision.
std::vector<double> storeFloats(const std::vector<float>& values, const std::string& dtype,
                                QByteArray& bytes) {
    // The returned values are what the file holds after rounding, not the inputs. Tests therefore
    // compare against the stored precision, and an unknown dtype throws.
    std::vector<double> stored(values.size());
    if (dtype == "F32") {
        bytes = rawBytes(values);
        std::copy(values.begin(), values.end(), stored.begin());
    } else if (dtype == "BF16") {
        std::vector<std::uint16_t> bits(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            bits[i] = bf16Bits(values[i]);
            stored[i] = roundToBf16(values[i]);
        }
        bytes = rawBytes(bits);
    } else if (dtype == "F16") {
        std::vector<std::uint16_t> bits(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            bits[i] = f16Bits(values[i]);
            stored[i] = f16Value(bits[i]);
        }
        bytes = rawBytes(bits);
    } else {
        throw std::runtime_error("unknown float type in a fixture: " + dtype);
    }
    return stored;
}

// Every tensor draws from the one generator in creation order, so the same options give the same
// bytes. Adding or reordering tensors changes every value drawn after them. add() files each blob
// under currentFile.
struct Builder {
    TinyModel& model;
    std::mt19937_64 random;
    std::string currentFile = "model.safetensors";

    std::vector<float> normal(std::size_t count, double deviation, double mean = 0) {
        std::normal_distribution<double> distribution(mean, deviation);
        std::vector<float> values(count);
        for (auto& value : values)
            value = static_cast<float>(distribution(random));
        return values;
    }

    void add(TensorBlob blob) { model.files[currentFile].push_back(std::move(blob)); }

    void norm(const std::string& name, int size) {
        // Norm weights centre on 1.0 with deviation 0.2 and are always BF16, whatever weightType
        // says.
        const auto values = normal(size, 0.2, 1.0);
        TensorBlob blob{name, "BF16", {size}, {}};
        model.reference[name] = storeFloats(values, "BF16", blob.bytes);
        add(std::move(blob));
    }

    // A weight of rows × cols, quantized the way MLX's quantizer does it when the layer is.
    void linear(const std::string& path, int rows, int cols, double deviation) {
        const auto values = normal(static_cast<std::size_t>(rows) * cols, deviation);
        const TinyModelOptions& options = model.options;
        int bits = options.bits;
        int groupSize = options.groupSize;
        bool quantized = options.quantized;
        // An override is a pair of bits and group size. Zero bits leaves this layer unquantized;
        // otherwise both values replace the defaults.
        if (const auto it = options.overrides.find(path); it != options.overrides.end()) {
            quantized = it->second.first != 0;
            bits = it->second.first;
            groupSize = it->second.second;
        }
        auto& reference = model.reference[path + ".weight"];
        if (!quantized) {
            TensorBlob blob{path + ".weight", options.weightType, {rows, cols}, {}};
            reference = storeFloats(values, options.weightType, blob.bytes);
            add(std::move(blob));
            return;
        }

        // For 4 bits, levels is 15 and each group's codes run 0..15.
        const int levels = (1 << bits) - 1;
        const int groups = cols / groupSize;
        std::vector<std::uint32_t> words(static_cast<std::size_t>(rows) * cols * bits / 32, 0);
        std::vector<float> scales(static_cast<std::size_t>(rows) * groups);
        std::vector<float> biases(scales.size());
        std::vector<int> codes(values.size());
        for (int r = 0; r < rows; ++r) {
            for (int g = 0; g < groups; ++g) {
                const float* w = values.data() + static_cast<std::size_t>(r) * cols + g * groupSize;
                const float lo = *std::min_element(w, w + groupSize);
                const float hi = *std::max_element(w, w + groupSize);
                // The edge of larger magnitude is exact; the scale is negative when that is the maximum.
                const bool minimumEdge = std::fabs(lo) > std::fabs(hi);
                float scale = std::max((hi - lo) / levels, 1e-7f);
                if (!minimumEdge)
                    scale = -scale;
                const float edge = minimumEdge ? lo : hi;
                const float q0 = std::round(edge / scale);
                float bias = 0;
                if (q0 != 0) {
                    scale = edge / q0;
                    bias = edge;
                }
                scales[static_cast<std::size_t>(r) * groups + g] = scale;
                biases[static_cast<std::size_t>(r) * groups + g] = bias;
                for (int c = 0; c < groupSize; ++c) {
                    // Rounding can land just outside 0..levels, hence the clamp.
                    const float q = std::round((w[c] - bias) / scale);
                    codes[static_cast<std::size_t>(r) * cols + g * groupSize + c] =
                        static_cast<int>(std::clamp(q, 0.0f, static_cast<float>(levels)));
                }
            }
        }
        // Codes are packed lowest bits first: with 4 bits there are 8 per word, and code 9 goes
        // into word 1 at bits 4–7.
        const int perWord = 32 / bits;
        for (std::size_t i = 0; i < codes.size(); ++i)
            words[i / perWord] |= static_cast<std::uint32_t>(codes[i]) << (bits * (i % perWord));

        TensorBlob scaleBlob{path + ".scales", options.scaleType, {rows, groups}, {}};
        TensorBlob biasBlob{path + ".biases", options.scaleType, {rows, groups}, {}};
        const auto storedScales = storeFloats(scales, options.scaleType, scaleBlob.bytes);
        const auto storedBiases = storeFloats(biases, options.scaleType, biasBlob.bytes);
        // The reference is dequantized from the rounded scales and biases, matching what a reader
        // reconstructs. Without keepReference, the entry created above stays empty.
        if (options.keepReference) {
            reference.resize(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                const std::size_t group = (i / cols) * groups + (i % cols) / groupSize;
                reference[i] = storedScales[group] * codes[i] + storedBiases[group];
            }
        }
        // The packed weight's second extent counts words: 64 columns at 4 bits give 8.
        add({path + ".weight", "U32", {rows, static_cast<std::int64_t>(cols) * bits / 32}, rawBytes(words)});
        add(std::move(scaleBlob));
        add(std::move(biasBlob));
    }
};

} // namespace

TinyModel TinyModel::make(const TinyModelOptions& options) {
    TinyModel model;
    model.options = options;
    Builder builder{model, std::mt19937_64(options.seed)};

    const int hidden = options.hiddenSize;
    const int qWidth = options.heads * options.headDim;
    const int kvWidth = options.kvHeads * options.headDim;
    // The embedding table goes through linear(), so it is quantized like any other layer, with
    // deviation 1.0.
    builder.linear("model.embed_tokens", options.vocabSize, hidden, 1.0);
    for (int l = 0; l < options.layers; ++l) {
        // The embedding table was added before this loop, so it stays in model.safetensors. The
        // final norm and lm_head go to whichever shard is current when the loop ends.
        if (options.sharded && l == options.layers / 2)
            builder.currentFile = "model-00002-of-00002.safetensors";
        else if (options.sharded && l == 0)
            builder.currentFile = "model-00001-of-00002.safetensors";
        const std::string prefix = "model.layers." + std::to_string(l) + ".";
        builder.norm(prefix + "input_layernorm.weight", hidden);
        builder.norm(prefix + "post_attention_layernorm.weight", hidden);
        builder.norm(prefix + "self_attn.q_norm.weight", options.headDim);
        builder.norm(prefix + "self_attn.k_norm.weight", options.headDim);
        builder.linear(prefix + "self_attn.q_proj", qWidth, hidden, 0.15);
        builder.linear(prefix + "self_attn.k_proj", kvWidth, hidden, 0.15);
        builder.linear(prefix + "self_attn.v_proj", kvWidth, hidden, 0.15);
        builder.linear(prefix + "self_attn.o_proj", hidden, qWidth, 0.15);
        builder.linear(prefix + "mlp.gate_proj", options.intermediateSize, hidden, 0.15);
        builder.linear(prefix + "mlp.up_proj", options.intermediateSize, hidden, 0.15);
        builder.linear(prefix + "mlp.down_proj", hidden, options.intermediateSize, 0.15);
    }
    builder.norm("model.norm.weight", hidden);
    if (!options.tiedEmbeddings)
        builder.linear("lm_head", options.vocabSize, hidden, 0.2);

    // The last token id is the end-of-sequence token here; the generation config names the last
    // two.
    QJsonObject config{
        {"architectures", QJsonArray{"Qwen3ForCausalLM"}},
        {"model_type", "qwen3"},
        {"hidden_size", hidden},
        {"intermediate_size", options.intermediateSize},
        {"num_hidden_layers", options.layers},
        {"num_attention_heads", options.heads},
        {"num_key_value_heads", options.kvHeads},
        {"head_dim", options.headDim},
        {"rms_norm_eps", 1e-6},
        {"rope_theta", 1000000.0},
        {"rope_scaling", QJsonValue::Null},
        {"attention_bias", false},
        {"vocab_size", options.vocabSize},
        {"max_position_embeddings", options.maxPositions},
        {"tie_word_embeddings", options.tiedEmbeddings},
        {"eos_token_id", options.vocabSize - 1},
        {"torch_dtype", "bfloat16"},
    };
    // Written when any layer is quantized or overridden. An override of zero bits becomes false,
    // others become their own bits and group size, and both keys carry the same object.
    if (options.quantized || !options.overrides.empty()) {
        QJsonObject quantization{{"group_size", options.groupSize}, {"bits", options.bits}};
        for (const auto& [path, spec] : options.overrides) {
            if (spec.first == 0)
                quantization.insert(QString::fromStdString(path), false);
            else
                quantization.insert(QString::fromStdString(path),
                                    QJsonObject{{"bits", spec.first}, {"group_size", spec.second}});
        }
        config.insert("quantization", quantization);
        config.insert("quantization_config", quantization);
    }
    model.config = config;
    model.generationConfig =
        QJsonObject{{"eos_token_id", QJsonArray{options.vocabSize - 1, options.vocabSize - 2}}};
    return model;
}

void TinyModel::removeTensor(const std::string& name) {
    // Removes the tensor from every file. A file left with no tensors still exists and is still
    // written.
    for (auto& [file, tensors] : files)
        std::erase_if(tensors, [&](const TensorBlob& blob) { return blob.name == name; });
}

// Each file's tensor names go into weight_map. The index is written only when there is more than
// one file, and any failed write throws.
void TinyModel::write(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    writeFile(folder / "config.json", QJsonDocument(config).toJson());
    writeFile(folder / "generation_config.json", QJsonDocument(generationConfig).toJson());
    QJsonObject weightMap;
    for (const auto& [file, tensors] : files) {
        writeFile(folder / file, safetensorsBytes(tensors));
        for (const auto& tensor : tensors)
            weightMap.insert(QString::fromStdString(tensor.name), QString::fromStdString(file));
    }
    if (files.size() > 1)
        writeFile(
            folder / "model.safetensors.index.json",
            QJsonDocument(QJsonObject{{"metadata", QJsonObject{}}, {"weight_map", weightMap}}).toJson());
}

} // namespace marlek::test
