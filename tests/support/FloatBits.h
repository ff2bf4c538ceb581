#pragma once

// The 16-bit float formats of model files, for fixtures and references. Free of Qt, so that the
// kernel tests also build for other processors.
#include <cstdint>

namespace marlek::test {

// Rounds to bfloat16 (to nearest, ties to even) and back.
float roundToBf16(float value);
std::uint16_t bf16Bits(float value);
std::uint16_t f16Bits(float value);
double f16Value(std::uint16_t bits);

} // namespace marlek::test
