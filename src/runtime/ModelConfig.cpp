/*
 * Parses a model folder's config.json and optional generation_config.json into a ModelConfig, and
 * refuses with a ModelError anything this runtime cannot run. load reads both files through
 * RegularFile with a size cap and hands the bytes to fromJson. fromJson checks the architecture
 * names, reads the dimensions with range limits and defaults, and validates a model-wide
 * quantization plus per-layer entries. It also merges the end-of-sequence ids of both files into
 * one ascending list without duplicates. quantizationFor later answers per layer from the stored
 * spec and overrides.
 */
#include "runtime/ModelConfig.h"

#include "runtime/ModelError.h"
#include "runtime/RegularFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>
#include <set>

namespace marlek::runtime {

namespace {

// Puts the file name in front, so every validation message of fromJson points at config.json.
ModelError configError(const std::string& what) {
    return ModelError("config.json: " + what);
}

// A positive whole number no larger than `limit`; absent keys take `fallback` when there is one.
int readCount(const QJsonObject& object, const char* key, int limit, std::optional<int> fallback = {}) {
    // An absent key and an explicit JSON null are both treated as missing.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        if (fallback)
            return *fallback;
        throw configError(std::string("missing \"") + key + "\"");
    }
    const double number = value.toDouble(-1);
    // Rejects non-numbers, fractions, zero, negatives and values above limit; for example
    // hidden_size 4096 against a limit of 65536 passes, while 4096.5 or 0 fails.
    if (!value.isDouble() || std::floor(number) != number || number < 1 || number > limit)
        throw configError(std::string("\"") + key + "\" must be a whole number from 1 to " +
                          std::to_string(limit));
    return static_cast<int>(number);
}

// Reads a real number greater than zero; an absent or null key gives fallback. The negated
// comparison also rejects NaN, and isfinite rejects infinity.
double readPositive(const QJsonObject& object, const char* key, double fallback) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return fallback;
    const double number = value.toDouble(-1);
    if (!value.isDouble() || !(number > 0) || !std::isfinite(number))
        throw configError(std::string("\"") + key + "\" must be a positive number");
    return number;
}

// Formats with up to ten significant digits for messages, so 4.0 prints as "4" and 3.5 as "3.5".
std::string number(double value) {
    QString text = QString::number(value, 'g', 10);
    return text.toStdString();
}

// Turns one quantization entry into a spec. The literal false means unquantized (bits 0). An
// object must use affine mode, which is also the default when "mode" is absent, with 4 or 8 bits.
// Its group size must be a multiple of 32 from 32 to 4096: 64 passes, while 48 fails because 48 %
// 32 is 16.
QuantizationSpec readSpec(const QJsonValue& value, const std::string& where) {
    // Only false means unquantized; true falls through to the object check and is rejected.
    if (value.isBool() && !value.toBool())
        return {};
    if (!value.isObject())
        throw configError("the quantization of " + where + " is neither an object nor false");
    const QJsonObject object = value.toObject();
    const QString mode = object.value(QStringLiteral("mode")).toString(QStringLiteral("affine"));
    if (mode != QStringLiteral("affine"))
        throw configError("unsupported quantization mode \"" + mode.toStdString() + "\" for " + where);
    const QJsonValue bitsValue = object.value(QStringLiteral("bits"));
    const QJsonValue groupValue = object.value(QStringLiteral("group_size"));
    if (!bitsValue.isDouble() || !groupValue.isDouble())
        throw configError("the quantization of " + where + " lacks \"bits\" or \"group_size\"");
    const double bits = bitsValue.toDouble();
    const double group = groupValue.toDouble();
    if (bits != 4 && bits != 8)
        throw configError("unsupported quantization of " + where + ": " + number(bits) +
                          " bits (4 and 8 are supported)");
    if (std::floor(group) != group || group < 32 || group > 4096 || static_cast<int>(group) % 32 != 0)
        throw configError("unsupported quantization group size " + number(group) + " for " + where +
                          " (a multiple of 32 up to 4096 is needed)");
    return {static_cast<int>(bits), static_cast<int>(group)};
}

// Accepts eos_token_id as a single number or an array; absent or null adds nothing. Each id must
// be a whole number in the int32 range, and the set drops repeats across calls.
void addIds(const QJsonValue& value, std::set<std::int32_t>& ids, const char* file) {
    const auto addOne = [&](const QJsonValue& item) {
        const double number = item.toDouble(-1);
        if (!item.isDouble() || std::floor(number) != number || number < 0 || number > 2147483647.0)
            throw ModelError(std::string(file) + ": \"eos_token_id\" holds something other than token ids");
        ids.insert(static_cast<std::int32_t>(number));
    };
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            addOne(item);
    } else if (!value.isUndefined() && !value.isNull()) {
        addOne(value);
    }
}

// Shared by both files; `file` names which one failed in the message.
QJsonObject parseObject(const QByteArray& text, const char* file) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw ModelError(std::string(file) + " is not valid JSON (" + parseError.errorString().toStdString() +
                         ")");
    if (!document.isObject())
        throw ModelError(std::string(file) + " is not a JSON object");
    return document.object();
}

} // namespace

// Exact match on the layer path; any layer without an entry gets the model-wide spec.
QuantizationSpec ModelConfig::quantizationFor(const std::string& layerPath) const {
    const auto it = quantizationOverrides.find(layerPath);
    return it == quantizationOverrides.end() ? quantization : it->second;
}

ModelConfig ModelConfig::fromJson(const QByteArray& configText,
                                  const std::optional<QByteArray>& generationText) {
    const QJsonObject object = parseObject(configText, "config.json");
    ModelConfig config;

    // Both names of the architecture must agree with Qwen3 where they are given.
    config.modelType = object.value(QStringLiteral("model_type")).toString().toStdString();
    // toArray yields an empty array when the key is absent or not an array, so only model_type is
    // checked then.
    const QJsonArray architectures = object.value(QStringLiteral("architectures")).toArray();
    if (config.modelType.empty() && architectures.isEmpty())
        throw configError("names no model architecture (\"model_type\" or \"architectures\")");
    if (!config.modelType.empty() && config.modelType != "qwen3")
        throw configError("unsupported model architecture \"" + config.modelType +
                          "\" (only qwen3 runs here)");
    // Every listed architecture must match, not just one of them.
    for (const QJsonValue& architecture : architectures)
        if (architecture.toString() != QStringLiteral("Qwen3ForCausalLM"))
            throw configError("unsupported model architecture \"" + architecture.toString().toStdString() +
                              "\" (only Qwen3ForCausalLM runs here)");
    // A config that names only the architectures list is recorded as qwen3.
    if (config.modelType.empty())
        config.modelType = "qwen3";

    config.hiddenSize = readCount(object, "hidden_size", 1 << 16);
    config.intermediateSize = readCount(object, "intermediate_size", 1 << 18);
    config.numHiddenLayers = readCount(object, "num_hidden_layers", 1024);
    config.numAttentionHeads = readCount(object, "num_attention_heads", 1024);
    // Without the key, every attention head has its own key/value head.
    config.numKeyValueHeads = readCount(object, "num_key_value_heads", 1024, config.numAttentionHeads);
    // The default divides the hidden size among the heads, e.g. 4096 / 32 gives 128.
    config.headDim =
        readCount(object, "head_dim", 1024, config.hiddenSize / std::max(1, config.numAttentionHeads));
    config.vocabSize = readCount(object, "vocab_size", 1 << 24);
    config.maxPositionEmbeddings = readCount(object, "max_position_embeddings", 1 << 24, 32768);
    config.rmsNormEps = readPositive(object, "rms_norm_eps", 1e-6);
    config.ropeTheta = readPositive(object, "rope_theta", 1e6);
    config.tieWordEmbeddings = object.value(QStringLiteral("tie_word_embeddings")).toBool(false);

    // readCount guarantees numKeyValueHeads is at least 1, so the modulo is defined. For example,
    // 32 heads over 8 key/value heads gives 4 query heads each, while 6 key/value heads fails.
    if (config.numAttentionHeads % config.numKeyValueHeads != 0)
        throw configError("num_attention_heads (" + std::to_string(config.numAttentionHeads) +
                          ") is not a multiple of num_key_value_heads (" +
                          std::to_string(config.numKeyValueHeads) + ")");
    // The rotary embedding rotates dimensions in pairs.
    if (config.headDim % 2 != 0)
        throw configError("head_dim must be even for the rotary embedding");
    if (object.value(QStringLiteral("attention_bias")).toBool(false))
        throw configError("attention biases are not supported");
    const QJsonValue ropeScaling = object.value(QStringLiteral("rope_scaling"));
    if (!ropeScaling.isUndefined() && !ropeScaling.isNull())
        throw configError("rope_scaling is not supported");

    // "quantization" wins; "quantization_config" is read only when the former is absent or null.
    QJsonValue quantization = object.value(QStringLiteral("quantization"));
    if (quantization.isUndefined() || quantization.isNull())
        quantization = object.value(QStringLiteral("quantization_config"));
    if (quantization.isObject()) {
        const QJsonObject spec = quantization.toObject();
        // A quant_method without bits belongs to some other quantization scheme, so it is refused
        // before readSpec would report only missing fields.
        if (spec.contains(QStringLiteral("quant_method")) && !spec.contains(QStringLiteral("bits")))
            throw configError("unsupported quantization method \"" +
                              spec.value(QStringLiteral("quant_method")).toString().toStdString() + "\"");
        config.quantization = readSpec(quantization, "the model");
        // Every key holding an object or a bool is a per-layer override keyed by layer path.
        // Scalar keys such as bits, group_size and mode are skipped here.
        for (auto it = spec.begin(); it != spec.end(); ++it) {
            if (it.value().isObject() || it.value().isBool())
                config.quantizationOverrides[it.key().toStdString()] =
                    readSpec(it.value(), it.key().toStdString());
        }
    } else if (!quantization.isUndefined() && !quantization.isNull()) {
        throw configError("\"quantization\" is not an object");
    }

    // A std::set keeps the merged ids sorted and unique, which gives eosTokenIds its ascending
    // order.
    std::set<std::int32_t> eos;
    addIds(object.value(QStringLiteral("eos_token_id")), eos, "config.json");
    if (generationText) {
        const QJsonObject generation = parseObject(*generationText, "generation_config.json");
        addIds(generation.value(QStringLiteral("eos_token_id")), eos, "generation_config.json");
    }
    // Checked after both files are merged; an id equal to vocabSize already lies outside.
    for (const auto id : eos)
        if (id >= config.vocabSize)
            throw configError("the end-of-sequence id " + std::to_string(id) +
                              " lies outside the vocabulary");
    config.eosTokenIds.assign(eos.begin(), eos.end());
    return config;
}

ModelConfig ModelConfig::load(const std::filesystem::path& folder) {
    // Returns nullopt only for a missing file; every other problem throws.
    const auto readFile = [](const std::filesystem::path& path) -> std::optional<QByteArray> {
        RegularFile file(path);
        if (file.status() == RegularFile::Status::missing)
            return std::nullopt;
        if (file.status() == RegularFile::Status::notRegular)
            throw ModelError(path.string() + " is not a regular file");
        // A configuration file is a few kilobytes; refuse to read a huge one whole.
        constexpr std::size_t largest = 16 << 20;
        // The size is checked only for an opened file; readAll is capped at the same limit anyway.
        if (file.status() == RegularFile::Status::open && file.size() > largest)
            throw ModelError(path.filename().string() + " is absurdly large");
        std::optional<QByteArray> bytes = file.readAll(largest);
        if (!bytes)
            throw ModelError("cannot read " + path.string() + ": " + file.reason());
        return bytes;
    };
    const auto config = readFile(folder / "config.json");
    if (!config)
        throw ModelError("the model folder " + folder.string() + " has no config.json");
    // generation_config.json is optional, so a missing one passes through as nullopt.
    return fromJson(*config, readFile(folder / "generation_config.json"));
}

} // namespace marlek::runtime
