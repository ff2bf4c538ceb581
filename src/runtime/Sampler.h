#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace marlek::runtime {

// How the next token is picked from the model's logits.
struct SamplingParameters {
    // Divides the logits before the softmax; 0 (or anything that small) picks the most likely token.
    float temperature = 0.0f;
    // Keeps the most likely tokens whose probabilities add up to top-p; 1 (or 0) keeps all.
    float topP = 1.0f;
    // Keeps the top-k most likely tokens; 0 keeps all.
    int topK = 0;
    // Drops tokens less likely than min-p times the most likely one; 0 keeps all.
    float minP = 0.0f;
    // The seed of the random choices; without one, every sampler starts from a fresh random seed.
    std::optional<std::uint64_t> seed;
};

// Picks tokens from logits: the temperature scales the logits, then top-k, top-p and min-p narrow
// the candidates (each over the tempered probabilities), and one candidate is drawn in proportion
// to its probability. Tokens less likely than 10^-12 times the most likely one are left out from
// the start. Penalties are not applied.
class Sampler {
public:
    explicit Sampler(const SamplingParameters& parameters);

    std::int32_t sample(std::span<const float> logits);

    // The index of the largest logit (the first of equals); NaN logits never win.
    static std::int32_t argmax(std::span<const float> logits);

    // Below this temperature, sampling is greedy.
    static constexpr float greedyBelow = 1e-5f;

private:
    SamplingParameters m_parameters;
    std::mt19937_64 m_random;
    std::vector<std::pair<float, std::int32_t>> m_candidates;
};

} // namespace marlek::runtime
