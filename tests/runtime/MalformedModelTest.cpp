// A model folder is outside input: every way it can be broken gives a ModelError that says what is
// wrong, never a crash or a read outside a file.
#include "runtime/ModelError.h"
#include "runtime/Qwen3Model.h"
#include "support/ModelFixture.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace marlek::test {
namespace {

namespace fs = std::filesystem;
using runtime::ModelError;
using runtime::Qwen3Model;

// Builds the 8-byte header length a safetensors file opens with, as an unsigned little-endian
// number, lowest byte first: 1000 (0x3e8) gives e8 03 followed by six zero bytes. The cases pair
// it with a short or empty body, so the stated length claims more header than the file holds.
QByteArray lengthPrefix(std::uint64_t length) {
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes;
}

// Rewrites model.safetensors with one tensor's header entry changed.
std::function<void(const fs::path&, const TinyModel&)> editEntry(const std::string& tensor, const char* key,
                                                                 QJsonValue value) {
    // Runs after the fixture has written the folder. It rebuilds model.safetensors from the
    // model's own blobs, setting one key of one tensor's header entry and leaving every other
    // entry as written. The lambda captures by value so the tensor name and value outlive the call
    // that made it.
    return [=](const fs::path& folder, const TinyModel& model) {
        writeFile(folder / "model.safetensors",
                  safetensorsBytes(model.files.at("model.safetensors"), [&](QJsonObject& header) {
                      // If the tensor has no entry, toObject gives an empty object, and the insert
                      // below adds an entry holding only this key.
                      QJsonObject entry = header.value(QString::fromStdString(tensor)).toObject();
                      entry.insert(key, value);
                      header.insert(QString::fromStdString(tensor), entry);
                  }));
    };
}

std::function<void(const fs::path&, const TinyModel&)> replaceWeights(QByteArray bytes) {
    // Swaps in the given bytes whole and ignores the model, for files broken before any header
    // parses.
    return [=](const fs::path& folder, const TinyModel&) { writeFile(folder / "model.safetensors", bytes); };
}

// Moves tensor `to`'s bytes to start `shift` bytes into those of tensor `from`, keeping its size.
std::function<void(const fs::path&, const TinyModel&)> alias(const std::string& to, const std::string& from,
                                                             int shift = 0) {
    // Only the header changes: `to` keeps its length but starts `shift` bytes into `from`'s data.
    // With `from` at [0, 64), a 32-byte `to` and a shift of 6, `to` becomes [6, 38). The bytes
    // `to` used to point at stay in the file, unreferenced.
    return [=](const fs::path& folder, const TinyModel& model) {
        writeFile(
            folder / "model.safetensors",
            safetensorsBytes(model.files.at("model.safetensors"), [&](QJsonObject& header) {
                const QJsonArray source =
                    header.value(QString::fromStdString(from)).toObject().value("data_offsets").toArray();
                QJsonObject entry = header.value(QString::fromStdString(to)).toObject();
                const QJsonArray own = entry.value("data_offsets").toArray();
                // JSON numbers arrive as doubles, so the offsets are worked out in double and
                // written back as numbers.
                const double begin = source.at(0).toDouble() + shift;
                entry.insert("data_offsets",
                             QJsonArray{begin, begin + own.at(1).toDouble() - own.at(0).toDouble()});
                header.insert(QString::fromStdString(to), entry);
            }));
    };
}

// Replaces a file of the folder by a FIFO that nobody writes to: opening it to read would wait
// forever.
std::function<void(const fs::path&, const TinyModel&)> fifoInPlaceOf(const std::string& file) {
    return [=](const fs::path& folder, const TinyModel&) {
        // Removes the file first because mkfifo fails if the path exists. The ASSERT returns only
        // from this lambda, but it still marks the test failed.
        fs::remove(folder / file);
        ASSERT_EQ(::mkfifo((folder / file).c_str(), 0600), 0);
    };
}

// Sets one 16-bit value of a tensor (all of the fixture's floats are BF16) to the given bits.
std::function<void(TinyModel&)> setBits(const std::string& tensor, int index, std::uint16_t bits) {
    // Edits the in-memory model before it is written, so the file is consistent apart from the one
    // value. The index counts 16-bit elements, hence the byte offset 2 · index. Only the first
    // tensor with that name in any file is changed; if none matches, the test fails.
    return [=](TinyModel& model) {
        for (auto& [file, blobs] : model.files)
            for (TensorBlob& blob : blobs)
                if (blob.name == tensor) {
                    ASSERT_EQ(blob.dtype, "BF16");
                    std::memcpy(blob.bytes.data() + 2 * index, &bits, 2);
                    return;
                }
        FAIL() << "no tensor " << tensor;
    };
}

// BF16 keeps the top 16 bits of a float32: these are a quiet NaN, +infinity and −infinity.
constexpr std::uint16_t bf16NaN = 0x7fc0;
constexpr std::uint16_t bf16Infinity = 0x7f80;
constexpr std::uint16_t bf16MinusInfinity = 0xff80;

std::function<void(TinyModel&)> setConfig(const char* key, QJsonValue value) {
    // Adds the key to config.json, or overwrites it if present, before the folder is written.
    return [=](TinyModel& model) { model.config.insert(key, value); };
}

// Either hook may be empty. beforeWriting alters the model so the written files already carry the
// fault. afterWriting damages the files on disk. `sharded` asks the fixture for weights split
// across shards with an index file.
struct Case {
    const char* name;
    std::function<void(TinyModel&)> beforeWriting;
    std::function<void(const fs::path&, const TinyModel&)> afterWriting;
    const char* message; // part of the error's text
    bool sharded = false;
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Most header edits target this tensor; the CodesNotU32 case shows the loader requires it to hold
// U32 codes.
const std::string codes = "model.layers.0.mlp.gate_proj.weight";

// Each entry becomes its own test, named by `name`, so names must be unique and usable as gtest
// identifiers.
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
    {"TensorsShareBytes",
     {},
     alias("model.layers.0.mlp.up_proj.weight", codes),
     "overlap in the file's data"},
    {"TensorInsideAnother",
     {},
     alias("model.layers.0.self_attn.q_norm.weight", "model.embed_tokens.scales", 6),
     "overlap in the file's data"},
    {"ScaleNotANumber",
     setBits("model.layers.1.self_attn.o_proj.scales", 3, bf16NaN),
     {},
     "model.layers.1.self_attn.o_proj.scales (BF16 [64, 4]) holds values that are not finite"},
    {"BiasInfinite",
     setBits("model.embed_tokens.biases", 0, bf16MinusInfinity),
     {},
     "model.embed_tokens.biases (BF16 [157, 2]) holds values that are not finite"},
    {"NormWeightInfinite",
     setBits("model.layers.0.self_attn.k_norm.weight", 31, bf16Infinity),
     {},
     "model.layers.0.self_attn.k_norm.weight (BF16 [32]) holds values that are not finite"},
    {"FinalNormNotANumber",
     setBits("model.norm.weight", 0, bf16NaN),
     {},
     "model.norm.weight (BF16 [64]) holds values that are not finite"},
    {"DataCutShort",
     {},
     [](const fs::path& folder, const TinyModel&) {
         // Dropping the last 100 bytes leaves the final tensors' offsets pointing past the data,
         // which the loader reports as outside it.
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
         // The files are quantized in groups of 32: a hidden size of 64 gives 2 scale columns per
         // row, as the [157, 2] embedding biases above show. Claiming groups of 64 makes the
         // loader expect 64 / 64 = 1 column.
         m.config.insert("quantization", QJsonObject{{"group_size", 64}, {"bits", 4}});
     },
     {},
     "should have the shape [157, 1]"},
    {"QuantizedWithoutQuantizationInTheConfig",
     [](TinyModel& m) {
         // Both keys are removed, so neither spelling of the quantization settings remains for the
         // loader to find.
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
         // Without model_type, the architectures list is what the loader checks.
         m.config.remove("model_type");
         m.config.insert("architectures", QJsonArray{"MistralForCausalLM"});
     },
     {},
     "\"MistralForCausalLM\""},
    {"NoArchitectureNamed",
     [](TinyModel& m) {
         // With both keys gone, nothing names the model's architecture.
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
         // Only the sharded fixture writes this second shard, which is why the case sets
         // `sharded`.
         fs::remove(folder / "model-00002-of-00002.safetensors");
     },
     "model-00002-of-00002.safetensors named by model.safetensors.index.json is missing",
     true},
    {"IndexNamesAFileOutsideTheFolder",
     {},
     [](const fs::path& folder, const TinyModel&) {
         // A weight_map entry whose path leaves the folder through "..", replacing the index the
         // fixture wrote.
         writeFile(folder / "model.safetensors.index.json",
                   R"({"weight_map": {"model.norm.weight": "../elsewhere.safetensors"}})");
     },
     "not a file of the model folder",
     true},
    {"WeightsAreAFifo", {}, fifoInPlaceOf("model.safetensors"), "model.safetensors is not a regular file"},
    {"ConfigIsAFifo", {}, fifoInPlaceOf("config.json"), "config.json is not a regular file"},
    {"GenerationConfigIsAFifo",
     {},
     fifoInPlaceOf("generation_config.json"),
     "generation_config.json is not a regular file"},
    {"IndexIsAFifo",
     {},
     fifoInPlaceOf("model.safetensors.index.json"),
     "model.safetensors.index.json is not a regular file",
     true},
    {"ShardIsAFifo",
     {},
     fifoInPlaceOf("model-00002-of-00002.safetensors"),
     "model-00002-of-00002.safetensors is not a regular file",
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
    // The folder and everything in it, FIFOs included, is removed when it goes out of scope.
    QTemporaryDir folder;
    TinyModelOptions options;
    options.sharded = c.sharded;
    TinyModel model = TinyModel::make(options);
    // Order matters: beforeWriting must run before write for its change to reach the files, and
    // afterWriting gets the model as it was written.
    if (c.beforeWriting)
        c.beforeWriting(model);
    model.write(folder.path().toStdString());
    if (c.afterWriting)
        c.afterWriting(folder.path().toStdString(), model);
    try {
        // If the load succeeds, the test fails. Only ModelError is caught, so any other exception
        // propagates out of the test and is reported by gtest as a failure.
        Qwen3Model::load(folder.path().toStdString(), {.threads = 1});
        FAIL() << "the model loaded";
    } catch (const ModelError& error) {
        // `message` only needs to appear somewhere in the text; the full message is printed if it
        // does not.
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

// Uses each case's name as the test name instead of an index.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedModelTest, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MalformedModelFolder, AFolderThatDoesNotExist) {
    // Loaded with default options; only the error's type is checked here, not its text.
    EXPECT_THROW(Qwen3Model::load("/nonexistent/model/folder"), ModelError);
}

} // namespace
} // namespace marlek::test
