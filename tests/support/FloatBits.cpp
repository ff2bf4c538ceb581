/*
 * Converts between float and the bfloat16 and IEEE half-precision bit patterns by hand, for
 * building and checking fixtures. bf16 is the top half of a float's bits after rounding; f16 is
 * built from frexp and read back with ldexp.
 */
#include "support/FloatBits.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace marlek::test {

std::uint16_t bf16Bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Rounding to nearest, ties to even: for 0x3f808000 the kept low bit is 0, so it becomes
    // 0x3f80ffff and keeps 0x3f80; for 0x3f818000 it is 1, giving 0x3f820000 and 0x3f82.
    bits += 0x7fff + ((bits >> 16) & 1);
    return static_cast<std::uint16_t>(bits >> 16);
}

float roundToBf16(float value) {
    const std::uint32_t bits = static_cast<std::uint32_t>(bf16Bits(value)) << 16;
    float result;
    std::memcpy(&result, &bits, 4);
    return result;
}

// Only normal values near 1 and small ones occur in the fixtures; subnormals round to zero.
std::uint16_t f16Bits(float value) {
    const int sign = value < 0 ? 1 : 0;
    double magnitude = std::fabs(static_cast<double>(value));
    // This bound is 2^-14, the smallest normal f16 magnitude; anything below it becomes a signed
    // zero.
    if (magnitude < 6.103515625e-05)
        return static_cast<std::uint16_t>(sign << 15);
    int exponent = 0;
    const double fraction =
        std::frexp(magnitude, &exponent); // magnitude = fraction · 2^exponent, fraction in [0.5, 1)
    // For 1.0, frexp gives 0.5 and exponent 1, so the mantissa is 0 and the biased exponent 15,
    // giving 0x3c00.
    long mantissa = std::lrint((fraction * 2 - 1) * 1024); // nearest, ties to even
    int biased = exponent - 1 + 15;
    // Rounding up to 1024 carries into the exponent, as in 1.99999 becoming 2.0.
    if (mantissa == 1024) {
        mantissa = 0;
        ++biased;
    }
    if (biased >= 31)
        throw std::runtime_error("value too large for f16 in a fixture");
    return static_cast<std::uint16_t>((sign << 15) | (biased << 10) | mantissa);
}

double f16Value(std::uint16_t bits) {
    const int sign = bits >> 15;
    const int exponent = (bits >> 10) & 0x1f;
    const int mantissa = bits & 0x3ff;
    const double magnitude =
        exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
    return sign ? -magnitude : magnitude;
}

} // namespace marlek::test
