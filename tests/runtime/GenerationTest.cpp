/*
 * Checks the runtime's generate and forward on a tiny Qwen3 model against a reference greedy
 * decode. A suite-wide setup writes one unquantized model with 24 positions to a temporary folder,
 * loads it with two threads, and computes the reference's eight greedy tokens for the fixed prompt
 * once. Most tests then compare runtime replies, streamed tokens and stop reasons with prefixes of
 * that sequence. The static pointers are created in SetUpTestSuite and deleted in
 * TearDownTestSuite.
 */
#include "ReferenceForward.h"
#include "runtime/Qwen3Model.h"
#include "support/ModelFixture.h"

#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace marlek::test {
namespace {

using runtime::GenerationParameters;
using runtime::Qwen3Model;
using runtime::StopReason;

class GenerationTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so every test shares one written model, one loaded runtime
    // and one reference sequence instead of rebuilding them.
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        // Plain weights, so that the runtime's most likely tokens are the reference's.
        TinyModelOptions options;
        options.quantized = false;
        options.maxPositions = 24;
        model = new TinyModel(TinyModel::make(options));
        model->write(folder->path().toStdString());
        // release() hands ownership of the loaded model to the static pointer, which
        // TearDownTestSuite deletes.
        runtimeModel = Qwen3Model::load(folder->path().toStdString(), {.threads = 2}).release();
        // The reference's 8 greedy tokens after the same 5 tokens as the prompt member; tests
        // compare against prefixes of this.
        greedy = new std::vector<int>(referenceGreedy(*model, {5, 17, 99, 3, 42}, 8));
    }
    static void TearDownTestSuite() {
        // Deleted in the reverse order of creation.
        delete runtimeModel;
        delete greedy;
        delete model;
        delete folder;
    }

    // Greedy settings capped at maxTokens; each test starts from this and changes what it probes.
    static GenerationParameters greedyParameters(int maxTokens) {
        GenerationParameters parameters;
        parameters.maxTokens = maxTokens;
        parameters.sampling.temperature = 0.0f;
        parameters.stopTokens = {-1}; // no token stops the reply
        return parameters;
    }

    // Widens the runtime's int32 tokens so they compare directly with the reference's
    // std::vector<int>.
    static std::vector<int> asInts(const std::vector<std::int32_t>& tokens) {
        return {tokens.begin(), tokens.end()};
    }

    const std::vector<std::int32_t> prompt{5, 17, 99, 3, 42};
    static inline QTemporaryDir* folder = nullptr;
    static inline TinyModel* model = nullptr;
    static inline Qwen3Model* runtimeModel = nullptr;
    static inline std::vector<int>* greedy = nullptr;
};

TEST_F(GenerationTest, GreedyRepliesFollowTheReferenceTokenByToken) {
    // A tiny positive temperature must still pick the same tokens as pure greedy.
    for (const float temperature : {0.0f, 1e-6f}) {
        GenerationParameters parameters = greedyParameters(8);
        parameters.sampling.temperature = temperature;
        std::vector<int> streamed;
        // The callback returns true to keep going, and the streamed tokens must match the returned
        // ones exactly.
        const auto result = runtimeModel->generate(prompt, parameters, [&](std::int32_t token) {
            streamed.push_back(token);
            return true;
        });
        EXPECT_EQ(asInts(result.tokens), *greedy) << "temperature " << temperature;
        EXPECT_EQ(streamed, *greedy);
        // With no stop token matching, only the cap of 8 can end the reply; promptTokens counts
        // the 5 prompt tokens.
        EXPECT_EQ(result.stopReason, StopReason::maxTokens);
        EXPECT_EQ(result.promptTokens, 5);
    }
}

TEST_F(GenerationTest, EndsAtTheFirstStopTokenWithoutIt) {
    // The first token of the greedy reply that did not come earlier in it.
    std::size_t stopAt = 1;
    // Skips tokens that appeared earlier, because a stop id seen earlier would end the reply
    // sooner: for greedy a, a, b, stopAt goes from 1 (a was already at index 0) to 2.
    while (std::find(greedy->begin(), greedy->begin() + stopAt, (*greedy)[stopAt]) !=
           greedy->begin() + stopAt)
        ++stopAt;
    ASSERT_LT(stopAt, greedy->size());
    GenerationParameters parameters = greedyParameters(8);
    // Any listed id ends the reply; the stop token itself is left out, so exactly stopAt tokens
    // remain.
    parameters.stopTokens = {1000, (*greedy)[stopAt]};
    const auto result = runtimeModel->generate(prompt, parameters);
    EXPECT_EQ(asInts(result.tokens), std::vector<int>(greedy->begin(), greedy->begin() + stopAt));
    EXPECT_EQ(result.stopReason, StopReason::endOfSequence);
}

TEST_F(GenerationTest, TheModelsOwnEndOfSequenceIdsComeFromBothConfigurations) {
    const int vocab = model->options.vocabSize;
    // Both ids must be reported, in this order: vocab - 2 then vocab - 1.
    EXPECT_EQ(runtimeModel->config().eosTokenIds, (std::vector<std::int32_t>{vocab - 2, vocab - 1}));
}

TEST_F(GenerationTest, TheCallbackStopsTheReply) {
    int calls = 0;
    // ++calls < 3 is true after the first two tokens and false after the third, so the third token
    // is kept: 3 tokens, stoppedByCaller.
    const auto result =
        runtimeModel->generate(prompt, greedyParameters(8), [&](std::int32_t) { return ++calls < 3; });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(asInts(result.tokens), std::vector<int>(greedy->begin(), greedy->begin() + 3));
    EXPECT_EQ(result.stopReason, StopReason::stoppedByCaller);
}

TEST_F(GenerationTest, LimitsOfTokensAndContext) {
    // A cap of 0 returns no tokens, yet still reports maxTokens as the reason.
    const auto none = runtimeModel->generate(prompt, greedyParameters(0));
    EXPECT_TRUE(none.tokens.empty());
    EXPECT_EQ(none.stopReason, StopReason::maxTokens);

    const auto two = runtimeModel->generate(prompt, greedyParameters(2));
    EXPECT_EQ(asInts(two.tokens), std::vector<int>(greedy->begin(), greedy->begin() + 2));

    // 24 positions: the last token is chosen after the 24th, so 20 follow a 5-token prompt.
    const auto full = runtimeModel->generate(prompt, greedyParameters(100));
    EXPECT_EQ(full.tokens.size(), 20u);
    EXPECT_EQ(full.stopReason, StopReason::contextFull);
}

// The same seed must repeat the same 12 tokens; temperature 1.5 flattens the distribution so seed
// 4 diverges.
TEST_F(GenerationTest, SeededSamplingRepeatsAndVariesWithTheSeed) {
    GenerationParameters parameters = greedyParameters(12);
    parameters.sampling.temperature = 1.5f;
    parameters.sampling.seed = 3;
    const auto first = runtimeModel->generate(prompt, parameters).tokens;
    EXPECT_EQ(runtimeModel->generate(prompt, parameters).tokens, first);
    parameters.sampling.seed = 4;
    EXPECT_NE(runtimeModel->generate(prompt, parameters).tokens, first);
}

TEST_F(GenerationTest, InvalidRequestsAreRefused) {
    // Refused inputs: an empty prompt, an id equal to vocabSize (one past the last), a negative
    // id, a negative cap, a negative temperature and 25 tokens against 24 positions.
    EXPECT_THROW(runtimeModel->generate({}, greedyParameters(4)), std::invalid_argument);
    const std::vector<std::int32_t> outside{1, model->options.vocabSize};
    EXPECT_THROW(runtimeModel->generate(outside, greedyParameters(4)), std::invalid_argument);
    const std::vector<std::int32_t> negative{-1};
    EXPECT_THROW(runtimeModel->generate(negative, greedyParameters(4)), std::invalid_argument);
    EXPECT_THROW(runtimeModel->generate(prompt, greedyParameters(-1)), std::invalid_argument);
    GenerationParameters badTemperature = greedyParameters(4);
    badTemperature.sampling.temperature = -1;
    EXPECT_THROW(runtimeModel->generate(prompt, badTemperature), std::invalid_argument);
    const std::vector<std::int32_t> tooLong(25, 1);
    EXPECT_THROW(runtimeModel->generate(tooLong, greedyParameters(4)), std::invalid_argument);

    // A session keeps its position across forward calls; a third argument of 6 with a 5-token
    // prompt is refused with invalid_argument.
    auto session = runtimeModel->newSession();
    EXPECT_THROW(runtimeModel->forward(session, prompt, 6), std::invalid_argument);
    // 20 tokens fill positions 0 to 19, so 5 more would need 25 of 24 positions and the next call
    // fails with length_error.
    EXPECT_NO_THROW(runtimeModel->forward(session, std::vector<std::int32_t>(20, 1)));
    EXPECT_THROW(runtimeModel->forward(session, prompt), std::length_error);
    EXPECT_EQ(session.position(), 20); // a refused call changes nothing
}

} // namespace
} // namespace marlek::test
