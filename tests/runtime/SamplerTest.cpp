/*
 * Checks the runtime sampler's temperature, argmax, top-k, top-p and min-p behaviour, its seeding
 * and its refusal of bad input. `withTemperature` builds parameters, and `frequencies` turns many
 * draws from one sampler into shares per token. The tests then compare those shares against
 * probabilities worked out by hand.
 */
#include "runtime/Sampler.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace marlek::test {
namespace {

using runtime::Sampler;
using runtime::SamplingParameters;

// All other fields keep their defaults.
SamplingParameters withTemperature(float temperature, std::uint64_t seed = 1) {
    SamplingParameters parameters;
    parameters.temperature = temperature;
    parameters.seed = seed;
    return parameters;
}

// Frequencies of each token over many draws.
std::map<int, double> frequencies(Sampler& sampler, const std::vector<float>& logits, int draws) {
    // Each draw adds 1/draws, so the shares of all tokens seen sum to 1.
    std::map<int, double> counts;
    for (int i = 0; i < draws; ++i)
        counts[sampler.sample(logits)] += 1.0 / draws;
    return counts;
}

// Logit 3.0 at index 1 beats the 2.9 at index 4 by only 0.1. At temperature 0.002 that gap is 50
// in tempered logits, and the smaller temperatures must also pick index 1.
TEST(SamplerTest, TemperatureNearZeroAlwaysPicksTheMostLikelyToken) {
    const std::vector<float> logits{0.5f, 3.0f, 2.0f, -1.0f, 2.9f};
    for (const float temperature : {0.0f, 1e-6f, 0.002f}) {
        Sampler sampler(withTemperature(temperature));
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(sampler.sample(logits), 1) << "temperature " << temperature;
    }
}

// Equal maxima give the first index, NaN entries are passed over, and all −∞ still gives index 0.
TEST(SamplerTest, ArgmaxTakesTheFirstOfEqualsAndNeverNaN) {
    EXPECT_EQ(Sampler::argmax(std::vector<float>{1, 4, 4, 2}), 1);
    EXPECT_EQ(Sampler::argmax(std::vector<float>{NAN, -3, NAN, -2}), 3);
    EXPECT_EQ(Sampler::argmax(std::vector<float>{-INFINITY, -INFINITY}), 0);
}

TEST(SamplerTest, DrawsFollowTheTemperedProbabilities) {
    // With logits equal to the logs of the probabilities, softmax at temperature T gives each
    // p^(1/T), normalised.
    const std::vector<float> logits{std::log(0.5f), std::log(0.3f), std::log(0.2f)};
    for (const float temperature : {1.0f, 2.0f}) {
        // p_i^(1/T), normalised.
        std::vector<double> expected;
        double total = 0;
        for (const double p : {0.5, 0.3, 0.2})
            total += expected.emplace_back(std::pow(p, 1.0 / temperature));
        Sampler sampler(withTemperature(temperature, 42));
        const auto seen = frequencies(sampler, logits, 20000);
        // The tolerance of 0.015 is loose enough for 20000 draws.
        for (int token = 0; token < 3; ++token)
            EXPECT_NEAR(seen.count(token) ? seen.at(token) : 0.0, expected[token] / total, 0.015)
                << "token " << token << " at temperature " << temperature;
    }
}

TEST(SamplerTest, FiltersNarrowTheCandidates) {
    // Probabilities 0.5, 0.3, 0.15, 0.05 at temperature 1.
    const std::vector<float> logits{std::log(0.3f), std::log(0.05f), std::log(0.5f), std::log(0.15f)};
    struct Case {
        const char* name;
        int topK;
        float topP;
        float minP;
        std::set<int> allowed;
    };
    // Tokens 2, 0, 3 and 1 have probabilities 0.5, 0.3, 0.15 and 0.05. Top-p 0.6 stops once the
    // running sum 0.5 + 0.3 passes 0.6, giving {2, 0}, and 0.45 is already passed by token 2
    // alone. Min-p 0.5 keeps tokens at least 0.5·0.5 = 0.25, and min-p 0.2 keeps those at least
    // 0.1.
    const Case cases[] = {
        {"nothing", 0, 1.0f, 0.0f, {0, 1, 2, 3}},
        {"top-k 2", 2, 1.0f, 0.0f, {0, 2}},
        {"top-k 1", 1, 1.0f, 0.0f, {2}},
        {"top-p 0.6", 0, 0.6f, 0.0f, {0, 2}},
        {"top-p 0.45", 0, 0.45f, 0.0f, {2}},
        {"top-p 0.9", 0, 0.9f, 0.0f, {0, 2, 3}},
        {"min-p 0.5", 0, 1.0f, 0.5f, {0, 2}},
        {"min-p 0.2", 0, 1.0f, 0.2f, {0, 2, 3}},
        {"min-p 1", 0, 1.0f, 1.0f, {2}},
        {"top-k 3, top-p 0.6", 3, 0.6f, 0.0f, {0, 2}},
        {"top-k 3, min-p 0.4", 3, 1.0f, 0.4f, {0, 2}},
    };
    for (const auto& c : cases) {
        SamplingParameters parameters = withTemperature(1.0f, 7);
        parameters.topK = c.topK;
        parameters.topP = c.topP;
        parameters.minP = c.minP;
        Sampler sampler(parameters);
        std::set<int> seen;
        // Only which tokens appear is checked. In 4000 draws, a token with share 0.05 shows up if
        // it is allowed.
        for (const auto& [token, share] : frequencies(sampler, logits, 4000))
            seen.insert(token);
        EXPECT_EQ(seen, c.allowed) << c.name;
    }
}

TEST(SamplerTest, ASeedRepeatsTheDrawsAndNoSeedVaries) {
    // Two unseeded samplers would give the same 30 draws only with probability 50⁻³⁰.
    const std::vector<float> logits(50, 0.0f); // fifty equally likely tokens
    const auto draws = [&](const SamplingParameters& parameters) {
        Sampler sampler(parameters);
        std::vector<int> tokens;
        for (int i = 0; i < 30; ++i)
            tokens.push_back(sampler.sample(logits));
        return tokens;
    };
    EXPECT_EQ(draws(withTemperature(1.0f, 9)), draws(withTemperature(1.0f, 9)));
    EXPECT_NE(draws(withTemperature(1.0f, 9)), draws(withTemperature(1.0f, 10)));
    SamplingParameters unseeded;
    unseeded.temperature = 1.0f;
    EXPECT_NE(draws(unseeded), draws(unseeded));
}

// Each call breaks one rule: a negative or NaN temperature, topP above 1, negative topK, or
// negative minP.
TEST(SamplerTest, InvalidParametersAreRefused) {
    const auto make = [](float temperature, float topP, int topK, float minP) {
        SamplingParameters parameters;
        parameters.temperature = temperature;
        parameters.topP = topP;
        parameters.topK = topK;
        parameters.minP = minP;
        return Sampler(parameters);
    };
    EXPECT_THROW(make(-0.1f, 1, 0, 0), std::invalid_argument);
    EXPECT_THROW(make(NAN, 1, 0, 0), std::invalid_argument);
    EXPECT_THROW(make(1, 1.5f, 0, 0), std::invalid_argument);
    EXPECT_THROW(make(1, 1, -1, 0), std::invalid_argument);
    EXPECT_THROW(make(1, 1, 0, -0.5f), std::invalid_argument);
    Sampler sampler(withTemperature(1.0f));
    // An empty logits vector is refused, not sampled.
    EXPECT_THROW(sampler.sample({}), std::invalid_argument);
}

} // namespace
} // namespace marlek::test
