// The portable version of the kernels: plain loops that every processor runs. The SIMD versions
// follow the same order of operations per group, so their results agree within float rounding.
#include "runtime/Kernels.h"

#include <cmath>
#include <cstring>

namespace marlek::runtime::kernels {

namespace {

float loadScale(const void* base, ScaleType type, int index) {
    if (type == ScaleType::F32)
        return static_cast<const float*>(base)[index];
    return bf16ToFloat(static_cast<const std::uint16_t*>(base)[index]);
}

void groupSums(const float* x, int cols, int groupSize, float* sums) {
    for (int g = 0; g < cols / groupSize; ++g) {
        float sum = 0;
        for (int c = 0; c < groupSize; ++c)
            sum += x[g * groupSize + c];
        sums[g] = sum;
    }
}

void prepare(const float* x, int cols, int /*bits*/, int groupSize, float* prepared) {
    std::memcpy(prepared, x, sizeof(float) * static_cast<std::size_t>(cols));
    groupSums(x, cols, groupSize, prepared + cols);
}

void matVec(const QuantMatrix& w, const float* prepared, float* y, int rowBegin, int rowEnd) {
    const int groups = w.groupsPerRow();
    const int perWord = 32 / w.bits;
    const std::uint32_t mask = (1u << w.bits) - 1;
    const float* sums = prepared + w.cols;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const std::uint32_t* codes = w.codes + static_cast<std::size_t>(r) * w.wordsPerRow();
        float total = 0;
        float biasTotal = 0;
        for (int g = 0; g < groups; ++g) {
            float dot = 0;
            for (int c = g * w.groupSize; c < (g + 1) * w.groupSize; ++c) {
                const std::uint32_t code = (codes[c / perWord] >> (w.bits * (c % perWord))) & mask;
                dot += static_cast<float>(code) * prepared[c];
            }
            const int index = r * groups + g;
            total += loadScale(w.scales, w.scaleType, index) * dot;
            biasTotal += loadScale(w.biases, w.scaleType, index) * sums[g];
        }
        y[r] = total + biasTotal;
    }
}

void dequantize(const QuantMatrix& w, int rowBegin, int rowEnd, float* out) {
    const int groups = w.groupsPerRow();
    const int perWord = 32 / w.bits;
    const std::uint32_t mask = (1u << w.bits) - 1;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const std::uint32_t* codes = w.codes + static_cast<std::size_t>(r) * w.wordsPerRow();
        float* row = out + static_cast<std::size_t>(r - rowBegin) * w.cols;
        for (int g = 0; g < groups; ++g) {
            const float scale = loadScale(w.scales, w.scaleType, r * groups + g);
            const float bias = loadScale(w.biases, w.scaleType, r * groups + g);
            for (int c = g * w.groupSize; c < (g + 1) * w.groupSize; ++c) {
                const std::uint32_t code = (codes[c / perWord] >> (w.bits * (c % perWord))) & mask;
                row[c] = scale * static_cast<float>(code) + bias;
            }
        }
    }
}

float dot(const float* a, const float* b, int n) {
    float sum = 0;
    for (int i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void axpy(float a, const float* x, float* y, int n) {
    for (int i = 0; i < n; ++i)
        y[i] += a * x[i];
}

float expSum(float* x, int n, float shift) {
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - shift);
        sum += x[i];
    }
    return sum;
}

float sumSquares(const float* x, int n) {
    float sum = 0;
    for (int i = 0; i < n; ++i)
        sum += x[i] * x[i];
    return sum;
}

constexpr Table table{"portable", prepare, matVec, dequantize, dot, axpy, expSum, sumSquares};

} // namespace

const Table& portable() {
    return table;
}

void prepareEvenOdd(const float* x, int cols, int bits, int groupSize, float* prepared) {
    if (bits == 4) {
        for (int chunk = 0; chunk < cols; chunk += 32) {
            for (int i = 0; i < 16; ++i) {
                prepared[chunk + i] = x[chunk + 2 * i];
                prepared[chunk + 16 + i] = x[chunk + 2 * i + 1];
            }
        }
    } else {
        std::memcpy(prepared, x, sizeof(float) * static_cast<std::size_t>(cols));
    }
    groupSums(x, cols, groupSize, prepared + cols);
}

float f16ToFloat(std::uint16_t bits) {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1f;
    const std::uint32_t mantissa = bits & 0x3ff;
    float value;
    if (exponent == 0) {
        // Zero or subnormal: mantissa × 2^-24.
        value = std::ldexp(static_cast<float>(mantissa), -24);
        if (sign)
            value = -value;
        return value;
    }
    std::uint32_t word;
    if (exponent == 0x1f)
        word = sign | 0x7f800000u | (mantissa << 13);
    else
        word = sign | ((exponent + 112) << 23) | (mantissa << 13);
    std::memcpy(&value, &word, sizeof value);
    return value;
}

} // namespace marlek::runtime::kernels
