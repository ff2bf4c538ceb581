// The runtime's logits against the double-precision reference, for quantized and plain models, in
// every kernel version this processor runs, through every path of the forward pass.
#include "runtime/Qwen3Model.h"

#include "KernelVersions.h"
#include "ReferenceForward.h"
#include "runtime/Kernels.h"
#include "support/ModelFixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace marlek::test {
namespace {

using runtime::Qwen3Model;

struct Variant {
    const char* name;
    TinyModelOptions options;
};

void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

TinyModelOptions q4Group64Untied() {
    TinyModelOptions options;
    options.groupSize = 64;
    options.scaleType = "F16";
    options.tiedEmbeddings = false;
    options.overrides = {{"model.layers.1.mlp.down_proj", {8, 32}},
                         {"model.layers.0.self_attn.o_proj", {0, 0}}};
    return options;
}

// As MLX's mixed recipes write them: projections of one input that differ in bits, group size or
// quantization, among them those computed together (q, k and v; gate and up).
TinyModelOptions mixedProjections() {
    TinyModelOptions options;
    options.overrides = {
        {"model.layers.0.self_attn.q_proj", {8, 32}}, {"model.layers.0.self_attn.k_proj", {4, 64}},
        {"model.layers.0.self_attn.v_proj", {0, 0}},  {"model.layers.0.mlp.gate_proj", {8, 64}},
        {"model.layers.0.mlp.up_proj", {0, 0}},       {"model.layers.1.self_attn.v_proj", {8, 32}},
        {"model.layers.1.mlp.gate_proj", {4, 64}},    {"model.layers.1.mlp.up_proj", {8, 32}}};
    return options;
}

TinyModelOptions q8Sharded() {
    TinyModelOptions options;
    options.bits = 8;
    options.scaleType = "F32";
    options.sharded = true;
    options.layers = 3;
    return options;
}

TinyModelOptions plainBf16() {
    TinyModelOptions options;
    options.quantized = false;
    options.tiedEmbeddings = false;
    return options;
}

TinyModelOptions plainF32WideHeads() {
    TinyModelOptions options;
    options.quantized = false;
    options.weightType = "F32";
    options.heads = 8;
    options.kvHeads = 1;
    options.headDim = 16;
    return options;
}

const Variant variants[] = {
    {"Q4Group32Tied", TinyModelOptions{}},    {"Q4Group64UntiedF16ScalesMixedLayers", q4Group64Untied()},
    {"Q8F32ScalesSharded", q8Sharded()},      {"PlainBf16Untied", plainBf16()},
    {"MixedProjections", mixedProjections()}, {"PlainF32OneKvHead", plainF32WideHeads()},
};

std::vector<int> randomTokens(int count, int vocab, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, vocab - 1);
    std::vector<int> tokens(count);
    for (auto& token : tokens)
        token = pick(random);
    return tokens;
}

// Each row of logits of `actual` (rows × vocab) against the reference rows from `firstRow`. With
// plain weights every logit is within float rounding (and the odd key or value that rounds to the
// neighbouring half). Quantized weights take their input quantized
// to 8 bits per group, which moves a row of these small random models by a few per cent of its
// size; a wrong packing, scale or group moves it by about its whole size.
void expectLogitsNear(const std::vector<float>& actual, const std::vector<std::vector<double>>& reference,
                      std::size_t firstRow, const std::string& what, bool quantizedInputs = false) {
    const std::size_t vocab = reference[0].size();
    ASSERT_EQ(actual.size() % vocab, 0u);
    for (std::size_t row = 0; row < actual.size() / vocab; ++row) {
        const auto& expected = reference[firstRow + row];
        if (quantizedInputs) {
            double error = 0, size = 0;
            for (std::size_t i = 0; i < vocab; ++i) {
                error += std::pow(actual[row * vocab + i] - expected[i], 2);
                size += expected[i] * expected[i];
            }
            EXPECT_LT(std::sqrt(error / size), 0.15) << what << ": position " << firstRow + row;
            continue;
        }
        double worst = 0;
        std::size_t worstIndex = 0;
        for (std::size_t i = 0; i < vocab; ++i) {
            const double error =
                std::abs(actual[row * vocab + i] - expected[i]) / (1.0 + std::abs(expected[i]));
            if (error > worst) {
                worst = error;
                worstIndex = i;
            }
        }
        EXPECT_LT(worst, 6e-4) << what << ": position " << firstRow + row << ", logit " << worstIndex
                               << " is " << actual[row * vocab + worstIndex] << " instead of "
                               << expected[worstIndex];
    }
}

// Over every kernel version; those this processor lacks are skipped with the reason.
class Qwen3ModelTest : public ::testing::TestWithParam<std::tuple<Variant, std::string>> {
protected:
    void SetUp() override {
        const auto& [variant, version] = GetParam();
        if (!kernelVersion(version.c_str()))
            GTEST_SKIP() << "no " << version << " kernels on this processor or in this build";
        ASSERT_TRUE(runtime::kernels::setActive(version.c_str()));
        ASSERT_TRUE(folder.isValid());
        model = TinyModel::make(variant.options);
        model.write(folder.path().toStdString());
        runtimeModel = Qwen3Model::load(folder.path().toStdString(), {.threads = 3});
    }
    void TearDown() override { runtime::kernels::setActive(previous.name); }

    const runtime::kernels::Table& previous = runtime::kernels::active();

    std::vector<float> feed(Qwen3Model::Session& session, const std::vector<int>& tokens, int begin, int end,
                            int logitRows) {
        const std::vector<std::int32_t> chunk(tokens.begin() + begin, tokens.begin() + end);
        return runtimeModel->forward(session, chunk, logitRows);
    }

    bool quantized() const { return std::get<0>(GetParam()).options.quantized; }

    QTemporaryDir folder;
    TinyModel model;
    std::unique_ptr<Qwen3Model> runtimeModel;
};

TEST_P(Qwen3ModelTest, LogitsMatchTheReferenceWholeStepwiseAndInPieces) {
    const auto tokens = randomTokens(20, model.options.vocabSize, 7);
    const auto reference = referenceLogits(model, tokens);

    // The whole prompt at once: blocked products and blocked attention.
    auto whole = runtimeModel->newSession();
    expectLogitsNear(feed(whole, tokens, 0, 20, 20), reference, 0, "whole prompt", quantized());
    EXPECT_EQ(whole.position(), 20);

    // One token at a time: fused products over the quantized weights and the key-value cache.
    auto stepwise = runtimeModel->newSession();
    for (int t = 0; t < 20; ++t)
        expectLogitsNear(feed(stepwise, tokens, t, t + 1, 1), reference, t, "token by token", quantized());

    // A short prompt, then pieces of two and three tokens on top of the cache.
    auto pieces = runtimeModel->newSession();
    expectLogitsNear(feed(pieces, tokens, 0, 6, 2), reference, 4, "first piece", quantized());
    for (int begin = 6; begin < 20;) {
        const int end = std::min(20, begin + (begin % 2 ? 3 : 2));
        expectLogitsNear(feed(pieces, tokens, begin, end, end - begin), reference, begin, "piece",
                         quantized());
        begin = end;
    }
}

std::string variantName(const ::testing::TestParamInfo<Qwen3ModelTest::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, Qwen3ModelTest,
    ::testing::Combine(::testing::ValuesIn(variants),
                       ::testing::ValuesIn(std::vector<std::string>(std::begin(kernelVersionNames),
                                                                    std::end(kernelVersionNames)))),
    variantName);

TEST(Qwen3ModelLongPrompt, APromptLongerThanOneChunkMatchesTheReference) {
    QTemporaryDir folder;
    // Plain weights: the check is then within float rounding.
    TinyModelOptions options;
    options.quantized = false;
    const TinyModel model = TinyModel::make(options);
    model.write(folder.path().toStdString());
    const auto runtimeModel = Qwen3Model::load(folder.path().toStdString(), {.threads = 3});
    const auto tokens = randomTokens(530, model.options.vocabSize, 11);
    const auto reference = referenceLogits(model, tokens);

    auto session = runtimeModel->newSession();
    const std::vector<std::int32_t> prompt(tokens.begin(), tokens.end());
    // The last 20 rows straddle the chunk boundary at 512.
    expectLogitsNear(runtimeModel->forward(session, prompt, 20), reference, 510, "long prompt");
    // Decoding on top of a cache that was filled in two chunks.
    const std::int32_t next = 3;
    auto extended = tokens;
    extended.push_back(next);
    expectLogitsNear(runtimeModel->forward(session, std::span(&next, 1)), referenceLogits(model, extended),
                     530, "after the long prompt");
}

TEST(Qwen3ModelLongPrompt, AMixedQuantizationPromptLongEnoughToSplitItsTokensMatchesTheReference) {
    QTemporaryDir folder;
    const TinyModel model = TinyModel::make(mixedProjections());
    model.write(folder.path().toStdString());
    const auto runtimeModel = Qwen3Model::load(folder.path().toStdString(), {.threads = 3});
    // From 128 tokens on, the products also split the prompt's tokens into blocks.
    const auto tokens = randomTokens(200, model.options.vocabSize, 13);
    const auto reference = referenceLogits(model, tokens);

    auto session = runtimeModel->newSession();
    const std::vector<std::int32_t> prompt(tokens.begin(), tokens.end());
    expectLogitsNear(runtimeModel->forward(session, prompt, 8), reference, 192, "mixed long prompt", true);
}

} // namespace
} // namespace marlek::test
