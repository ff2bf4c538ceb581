#include "runtime/Sampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace marlek::runtime {

namespace {

std::uint64_t freshSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

} // namespace

Sampler::Sampler(const SamplingParameters& parameters)
    : m_parameters(parameters)
    , m_random(parameters.seed.value_or(freshSeed())) {
    if (!std::isfinite(parameters.temperature) || parameters.temperature < 0)
        throw std::invalid_argument("the temperature must be a number of 0 or more");
    if (!(parameters.topP >= 0 && parameters.topP <= 1))
        throw std::invalid_argument("top-p must lie between 0 and 1");
    if (!(parameters.minP >= 0 && parameters.minP <= 1))
        throw std::invalid_argument("min-p must lie between 0 and 1");
    if (parameters.topK < 0)
        throw std::invalid_argument("top-k must be 0 or more");
}

std::int32_t Sampler::argmax(std::span<const float> logits) {
    std::int32_t best = 0;
    float bestValue = -INFINITY;
    bool found = false;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (logits[i] > bestValue || (!found && !std::isnan(logits[i]))) {
            best = static_cast<std::int32_t>(i);
            bestValue = logits[i];
            found = true;
        }
    }
    return best;
}

std::int32_t Sampler::sample(std::span<const float> logits) {
    if (logits.empty())
        throw std::invalid_argument("no logits to sample from");
    if (m_parameters.temperature < greedyBelow)
        return argmax(logits);

    // Tempered probabilities, unnormalised, relative to the most likely token.
    const float inverse = 1.0f / m_parameters.temperature;
    const float largest = logits[static_cast<std::size_t>(argmax(logits))];
    m_candidates.clear();
    m_candidates.reserve(logits.size());
    // A token less likely than 10^-12 times the most likely one is never drawn: its chance, and
    // that of all such tokens of a real vocabulary together, is far below anything that shows.
    // Skipping them spares an exponential for nearly every entry at low temperatures.
    const float cutoff = largest - 27.631f * m_parameters.temperature;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (!(logits[i] >= cutoff)) // also drops NaN
            continue;
        const float weight = std::exp((logits[i] - largest) * inverse);
        if (weight > 0)
            m_candidates.emplace_back(weight, static_cast<std::int32_t>(i));
    }
    if (m_candidates.empty()) // every logit NaN or infinite
        return argmax(logits);
    const auto byWeight = [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    };

    const bool narrow =
        m_parameters.topK > 0 || (m_parameters.topP > 0 && m_parameters.topP < 1) || m_parameters.minP > 0;
    if (narrow) {
        std::size_t keep = m_candidates.size();
        if (m_parameters.topK > 0 && static_cast<std::size_t>(m_parameters.topK) < keep) {
            keep = static_cast<std::size_t>(m_parameters.topK);
            std::partial_sort(m_candidates.begin(), m_candidates.begin() + keep, m_candidates.end(),
                              byWeight);
        } else {
            std::sort(m_candidates.begin(), m_candidates.end(), byWeight);
        }
        m_candidates.resize(keep);
        if (m_parameters.topP > 0 && m_parameters.topP < 1) {
            double total = 0;
            for (const auto& candidate : m_candidates)
                total += candidate.first;
            // The smallest set of most likely tokens whose share reaches top-p.
            double running = 0;
            std::size_t count = 0;
            while (count < m_candidates.size()) {
                running += m_candidates[count].first;
                ++count;
                if (running >= m_parameters.topP * total)
                    break;
            }
            m_candidates.resize(count);
        }
        if (m_parameters.minP > 0) {
            // The most likely token has weight 1.
            const float threshold = m_parameters.minP;
            const auto end = std::find_if(m_candidates.begin(), m_candidates.end(),
                                          [&](const auto& candidate) { return candidate.first < threshold; });
            m_candidates.erase(std::max(end, m_candidates.begin() + 1), m_candidates.end());
        }
    }

    double total = 0;
    for (const auto& candidate : m_candidates)
        total += candidate.first;
    // A uniform draw in [0, total) from 53 random bits, then the token whose span holds it.
    const double draw = static_cast<double>(m_random() >> 11) * 0x1.0p-53 * total;
    double running = 0;
    for (const auto& candidate : m_candidates) {
        running += candidate.first;
        if (draw < running)
            return candidate.second;
    }
    return m_candidates.back().second;
}

} // namespace marlek::runtime
