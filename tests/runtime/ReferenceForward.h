#pragma once

#include "support/ModelFixture.h"

#include <vector>

namespace marlek::test {

// The Qwen3 forward pass written straight from its definition in double precision, without a
// cache: the logits after every token of `tokens` (tokens.size() rows of vocabSize values). Keys and
// values are rounded to half precision, as the runtime stores them.
std::vector<std::vector<double>> referenceLogits(const TinyModel& model, const std::vector<int>& tokens);

// The greedy continuation of `prompt` by the reference: `count` tokens, each the most likely.
std::vector<int> referenceGreedy(const TinyModel& model, std::vector<int> prompt, int count);

} // namespace marlek::test
