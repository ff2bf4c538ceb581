// A model folder is outside input: every way it can be broken gives a ModelError that says what is
// wrong, never a crash or a read outside a file.
#include "runtime/ModelError.h"
#include "runtime/Qwen3Model.h"
#include "support/ModelFixture.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace marlek::test {
namespace {

namespace fs = std::filesystem;
using runtime::ModelError;
using runtime::Qwen3Model;

QByteArray lengthPrefix(std::uint64_t length) {
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes;
}

// Rewrites model.safetensors with one tensor's header entry changed.
std::function<void(const fs::path&, const TinyModel&)> editEntry(const std::string& tensor, const char* key,
                                                                 QJsonValue value) {
    return [=](const fs::path& folder, const TinyModel& model) {
        writeFile(folder / "model.safetensors",
                  safetensorsBytes(model.files.at("model.safetensors"), [&](QJsonObject& header) {
                      QJsonObject entry = header.value(QString::fromStdString(tensor)).toObject();
                      entry.insert(key, value);
                      header.insert(QString::fromStdString(tensor), entry);
                  }));
    };
}

std::function<void(const fs::path&, const TinyModel&)> replaceWeights(QByteArray bytes) {
    return [=](const fs::path& folder, const TinyModel&) { writeFile(folder / "model.safetensors", bytes); };
}

std::function<void(TinyModel&)> setConfig(const char* key, QJsonValue value) {
    return [=](TinyModel& model) { model.config.insert(key, value); };
}

struct Case {
    const char* name;
    std::function<void(TinyModel&)> beforeWriting;
    std::function<void(const fs::path&, const TinyModel&)> afterWriting;
    const char* message; // part of the error's text
    bool sharded = false;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const std::string codes = "model.layers.0.mlp.gate_proj.weight";

const Case cases[] = {
    {"FileShorterThanItsHeaderLength", {}, replaceWeights("abc"), "shorter than its 8-byte header length"},
    {"HeaderLengthPastTheEnd",
     {},
     replaceWeights(lengthPrefix(1000) + "{}"),
     "runs past the end of the file"},
    {"HugeHeaderLength",
     {},
     replaceWeights(lengthPrefix(1ull << 62) + "{}"),
     "runs past the end of the file"},
    {"HeaderNotJson", {}, replaceWeights(lengthPrefix(4) + "nope"), "not valid JSON"},
    {"HeaderNotAnObject", {}, replaceWeights(lengthPrefix(5) + "[1,2]"), "not a JSON object"},
    {"OffsetsPastTheData", {}, editEntry(codes, "data_offsets", QJsonArray{0, 1e9}), "outside the"},
    {"OffsetsReversed", {}, editEntry(codes, "data_offsets", QJsonArray{64, 32}), "outside the"},
    {"OffsetsNotNumbers", {}, editEntry(codes, "data_offsets", QJsonArray{"0", "4"}), "not whole numbers"},
    {"OffsetsMissing", {}, editEntry(codes, "data_offsets", QJsonArray{0}), "no pair of data offsets"},
    {"SizeDisagreesWithDtype", {}, editEntry(codes, "dtype", "U16"), "bytes but its offsets hold"},
    {"UnknownDtype", {}, editEntry(codes, "dtype", "F8_E4M3"), "unknown dtype F8_E4M3"},
    {"NegativeShape", {}, editEntry(codes, "shape", QJsonArray{-128, 8}), "not a whole number"},
    {"AbsurdShape", {}, editEntry(codes, "shape", QJsonArray{1e12, 1e12}), "absurdly large shape"},
    {"WrongShapeForTheConfig",
     {},
     editEntry(codes, "shape", QJsonArray{64, 16}),
     "should have the shape [128, 8]"},
    {"CodesNotU32", {}, editEntry(codes, "dtype", "F32"), "should hold U32 codes"},
    {"DataCutShort",
     {},
     [](const fs::path& folder, const TinyModel&) {
         fs::resize_file(folder / "model.safetensors", fs::file_size(folder / "model.safetensors") - 100);
     },
     "outside the"},
    {"MissingTensor",
     [](TinyModel& m) { m.removeTensor("model.layers.1.mlp.up_proj.weight"); },
     {},
     "lack the tensor model.layers.1.mlp.up_proj.weight"},
    {"MissingBiases",
     [](TinyModel& m) { m.removeTensor("model.layers.0.self_attn.k_proj.biases"); },
     {},
     "lack the tensor model.layers.0.self_attn.k_proj.biases"},
    {"MissingFinalNorm", [](TinyModel& m) { m.removeTensor("model.norm.weight"); }, {}, "model.norm.weight"},
    {"SizesDisagreeWithTheConfig", setConfig("intermediate_size", 96), {}, "should have the shape [96, 8]"},
    {"GroupSizeDisagreesWithTheFiles",
     [](TinyModel& m) {
         m.config.insert("quantization", QJsonObject{{"group_size", 64}, {"bits", 4}});
     },
     {},
     "should have the shape [157, 1]"},
    {"QuantizedWithoutQuantizationInTheConfig",
     [](TinyModel& m) {
         m.config.remove("quantization");
         m.config.remove("quantization_config");
     },
     {},
     "gives model.embed_tokens no quantization"},
    {"UnsupportedModelType",
     setConfig("model_type", "llama"),
     {},
     "unsupported model architecture \"llama\""},
    {"UnsupportedArchitecture",
     [](TinyModel& m) {
         m.config.remove("model_type");
         m.config.insert("architectures", QJsonArray{"MistralForCausalLM"});
     },
     {},
     "\"MistralForCausalLM\""},
    {"NoArchitectureNamed",
     [](TinyModel& m) {
         m.config.remove("model_type");
         m.config.remove("architectures");
     },
     {},
     "names no model architecture"},
    {"UnsupportedBits",
     setConfig("quantization", QJsonObject{{"group_size", 32}, {"bits", 3}}),
     {},
     "3 bits"},
    {"UnsupportedGroupSize",
     setConfig("quantization", QJsonObject{{"group_size", 48}, {"bits", 4}}),
     {},
     "group size 48"},
    {"UnsupportedQuantizationMode",
     setConfig("quantization", QJsonObject{{"group_size", 32}, {"bits", 4}, {"mode", "mxfp4"}}),
     {},
     "mxfp4"},
    {"MissingHiddenSize",
     [](TinyModel& m) { m.config.remove("hidden_size"); },
     {},
     "missing \"hidden_size\""},
    {"LayerCountNotANumber", setConfig("num_hidden_layers", "two"), {}, "\"num_hidden_layers\""},
    {"AbsurdVocabulary", setConfig("vocab_size", 1e12), {}, "\"vocab_size\""},
    {"HeadsNotAMultipleOfKeyValueHeads", setConfig("num_key_value_heads", 3), {}, "not a multiple"},
    {"RopeScaling", setConfig("rope_scaling", QJsonObject{{"type", "yarn"}}), {}, "rope_scaling"},
    {"AttentionBias", setConfig("attention_bias", true), {}, "attention biases"},
    {"EndOfSequenceOutsideTheVocabulary", setConfig("eos_token_id", 5000), {}, "outside the vocabulary"},
    {"ConfigNotJson",
     {},
     [](const fs::path& folder, const TinyModel&) {
         writeFile(folder / "config.json", "{\"hidden_size\": ");
     },
     "config.json is not valid JSON"},
    {"NoConfig",
     {},
     [](const fs::path& folder, const TinyModel&) { fs::remove(folder / "config.json"); },
     "has no config.json"},
    {"NoWeights",
     {},
     [](const fs::path& folder, const TinyModel&) { fs::remove(folder / "model.safetensors"); },
     "holds no .safetensors weights"},
    {"IndexNamesAMissingShard",
     {},
     [](const fs::path& folder, const TinyModel&) {
         fs::remove(folder / "model-00002-of-00002.safetensors");
     },
     "model-00002-of-00002.safetensors named by model.safetensors.index.json is missing",
     true},
    {"IndexNamesAFileOutsideTheFolder",
     {},
     [](const fs::path& folder, const TinyModel&) {
         writeFile(folder / "model.safetensors.index.json",
                   R"({"weight_map": {"model.norm.weight": "../elsewhere.safetensors"}})");
     },
     "not a file of the model folder",
     true},
    {"IndexWithoutWeightMap",
     {},
     [](const fs::path& folder, const TinyModel&) {
         writeFile(folder / "model.safetensors.index.json", "{}");
     },
     "no weight_map",
     true},
};

class MalformedModelTest : public ::testing::TestWithParam<Case> {};

TEST_P(MalformedModelTest, LoadingFailsWithAClearError) {
    const Case& c = GetParam();
    QTemporaryDir folder;
    TinyModelOptions options;
    options.sharded = c.sharded;
    TinyModel model = TinyModel::make(options);
    if (c.beforeWriting)
        c.beforeWriting(model);
    model.write(folder.path().toStdString());
    if (c.afterWriting)
        c.afterWriting(folder.path().toStdString(), model);
    try {
        Qwen3Model::load(folder.path().toStdString(), {.threads = 1});
        FAIL() << "the model loaded";
    } catch (const ModelError& error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedModelTest, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MalformedModelFolder, AFolderThatDoesNotExist) {
    EXPECT_THROW(Qwen3Model::load("/nonexistent/model/folder"), ModelError);
}

} // namespace
} // namespace marlek::test
