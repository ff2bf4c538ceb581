// The portable version of the kernels: plain loops that every processor runs. The SIMD versions
// compute the same integer sums and combine them in the same way per group (the arm64 ones take
// 8-bit codes less their centre, which their combination allows for), so their results agree with
// these within float rounding.
#include "runtime/Kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace marlek::runtime::kernels {

namespace {

// The code of row r (within its panel), column c (within its group) in a group's block.
inline int panelCode(const PanelMatrix& w, const std::uint8_t* block, int r, int c) {
    // In a 64-byte chunk each row owns the four bytes at 4r. A 4-bit chunk carries eight columns,
    // columns 0-3 in the low nibbles and 4-7 in the high; an 8-bit chunk carries four. For c 13 at
    // 4 bits: chunk 1, byte 4r + 1, high nibble.
    if (w.bits == 4) {
        const std::uint8_t byte = block[(c / 8) * 64 + 4 * r + c % 4];
        return c % 8 < 4 ? byte & 0x0f : byte >> 4;
    }
    return block[(c / 4) * 64 + 4 * r + c % 4];
}

// The scale (which 0) or bias (which 1) of row r in a group's block.
inline float panelScale(const PanelMatrix& w, const std::uint8_t* block, int which, int r) {
    // After the codes come the scales of all rows, then the biases of all rows, each scaleBytes
    // wide; memcpy reads them at any alignment.
    const std::uint8_t* at = block + w.codeBytes() + (which * PanelMatrix::panelRows + r) * w.scaleBytes();
    if (w.scaleType == ScaleType::F32) {
        float value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    std::uint16_t bits;
    std::memcpy(&bits, at, sizeof bits);
    return bf16ToFloat(bits);
}

// Each weight is scale·code + bias, so per group a row times x is scale·Σcode·x + bias·Σx. Σcode·x
// is taken as xScale times the integer sum of codes and quantized inputs, plus the centre code (8
// for 4 bits, 128 for 8 bits) times the group's rounding residual. That residual stands in for the
// codes' share of the rounding error, and xSums supplies Σx for the bias term.
void matVecPanels(const PanelMatrix& w, const std::int8_t* x, const float* xScales, const float* xSums,
                  const float* xResiduals, float* y, int rowBegin, int rowEnd) {
    const int groups = w.groupsPerRow();
    const float centre = static_cast<float>(1 << (w.bits - 1));
    for (int row = rowBegin; row < rowEnd; ++row) {
        const int panel = row / PanelMatrix::panelRows, r = row % PanelMatrix::panelRows;
        float total = 0;
        float biasTotal = 0;
        for (int g = 0; g < groups; ++g) {
            const std::uint8_t* block = w.group(panel, g);
            const std::int8_t* input = x + static_cast<std::size_t>(g) * w.groupSize;
            std::int32_t sum = 0;
            for (int c = 0; c < w.groupSize; ++c)
                sum += panelCode(w, block, r, c) * input[c];
            total +=
                panelScale(w, block, 0, r) * (xScales[g] * static_cast<float>(sum) + centre * xResiduals[g]);
            biasTotal += panelScale(w, block, 1, r) * xSums[g];
        }
        y[row] = total + biasTotal;
    }
}

// Writes rows rowBegin to rowEnd as whole float rows packed from out, each value scale·code +
// bias, so out needs (rowEnd − rowBegin) × cols floats.
void dequantizePanels(const PanelMatrix& w, int rowBegin, int rowEnd, float* out) {
    const int groups = w.groupsPerRow();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const int panel = row / PanelMatrix::panelRows, r = row % PanelMatrix::panelRows;
        float* dst = out + static_cast<std::size_t>(row - rowBegin) * w.cols;
        for (int g = 0; g < groups; ++g) {
            const std::uint8_t* block = w.group(panel, g);
            const float scale = panelScale(w, block, 0, r);
            const float bias = panelScale(w, block, 1, r);
            for (int c = 0; c < w.groupSize; ++c)
                dst[g * w.groupSize + c] = scale * static_cast<float>(panelCode(w, block, r, c)) + bias;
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

// Overwrites x with exp(x − shift) and returns their sum; when shift is the largest value every
// term is at most 1, so exp cannot overflow.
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

// In place, gate becomes gate · sigmoid(gate) · up.
void siluMultiply(float* gate, const float* up, int n) {
    for (int i = 0; i < n; ++i)
        gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void toHalf(const float* x, std::uint16_t* out, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = floatToF16(x[i]);
}

void fromHalf(const std::uint16_t* x, float* out, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = f16ToFloat(x[i]);
}

// Keys and values are indexed by position alone, so every head reads the same cache rows. Per
// head, the scaled scores are exponentiated against their largest, and out gets Σ exp·value
// without division. largestOut and sumOut keep the largest score and the exponent sum, so the
// result can be normalized or merged later. With length 0 the largest is −∞, the sum 0 and out all
// zeros.
void attend(const float* queries, int heads, const std::uint16_t* keys, const std::uint16_t* values,
            int length, int headDim, float scale, float* allScores, float* out, float* largestOut,
            float* sumOut) {
    for (int h = 0; h < heads; ++h) {
        const float* q = queries + static_cast<std::size_t>(h) * headDim;
        float* scores = allScores + static_cast<std::size_t>(h) * length;
        float largest = -INFINITY;
        for (int j = 0; j < length; ++j) {
            const std::uint16_t* key = keys + static_cast<std::size_t>(j) * headDim;
            float sum = 0;
            for (int d = 0; d < headDim; ++d)
                sum += q[d] * f16ToFloat(key[d]);
            scores[j] = sum * scale;
            largest = std::max(largest, scores[j]);
        }
        largestOut[h] = largest;
        sumOut[h] = expSum(scores, length, largest);
        float* o = out + static_cast<std::size_t>(h) * headDim;
        std::fill(o, o + headDim, 0.0f);
        for (int j = 0; j < length; ++j) {
            const std::uint16_t* value = values + static_cast<std::size_t>(j) * headDim;
            const float weight = scores[j];
            for (int d = 0; d < headDim; ++d)
                o[d] += weight * f16ToFloat(value[d]);
        }
    }
}

// Symmetric per group: scale is the largest magnitude over 127, sums the plain sum, and residual
// whatever the rounded codes miss of that sum. For a group {1, −0.5}: scale 1/127, codes 127 and
// −64 (−63.5 ties to even), total 63, residual 0.5 − 63/127 ≈ 0.0039. An all-zero group gets
// scale, codes and residual 0. Columns past the last whole group are left alone.
void quantizeRow(const float* x, int cols, int groupSize, std::int8_t* values, float* scales, float* sums,
                 float* residuals) {
    for (int g = 0; g < cols / groupSize; ++g) {
        const float* group = x + g * groupSize;
        float largest = 0;
        float sum = 0;
        for (int c = 0; c < groupSize; ++c) {
            largest = std::max(largest, std::fabs(group[c]));
            sum += group[c];
        }
        const float inverse = largest > 0 ? 127.0f / largest : 0.0f;
        scales[g] = largest / 127.0f;
        sums[g] = sum;
        std::int8_t* out = values + g * groupSize;
        std::int32_t total = 0;
        for (int c = 0; c < groupSize; ++c) {
            // To nearest, ties to even, by float arithmetic alone (|value| ≤ 127 here).
            const float magic = 12582912.0f;
            out[c] = static_cast<std::int8_t>((group[c] * inverse + magic) - magic);
            total += out[c];
        }
        residuals[g] = sum - scales[g] * static_cast<float>(total);
    }
}

// The portable functions as one table, returned by portable(); it has no batched panel product, so
// gemmPanels is null.
constexpr Table table{.name = "portable",
                      .matVecPanels = matVecPanels,
                      .gemmPanels = nullptr,
                      .dequantizePanels = dequantizePanels,
                      .quantizeRow = quantizeRow,
                      .dot = dot,
                      .axpy = axpy,
                      .expSum = expSum,
                      .sumSquares = sumSquares,
                      .siluMultiply = siluMultiply,
                      .toHalf = toHalf,
                      .fromHalf = fromHalf,
                      .attend = attend};

} // namespace

const Table& portable() {
    return table;
}

// Copies a QuantMatrix's rows rowBegin to rowEnd into panel layout at out, panel by panel and
// group by group. Rows past w.rows in the last panel get zero codes, scales and biases, so their
// products come out zero.
void repackPanels(const QuantMatrix& w, int rowBegin, int rowEnd, std::uint8_t* out) {
    static_assert(std::endian::native == std::endian::little,
                  "the codes' words are read as little-endian bytes");
    PanelMatrix panels;
    panels.data = out;
    panels.scaleType = w.scaleType;
    panels.rows = w.rows;
    panels.cols = w.cols;
    panels.bits = w.bits;
    panels.groupSize = w.groupSize;
    const int groups = w.groupsPerRow();
    // A row's 32-bit word k of a group is exactly its share of chunk k: 4 bytes of 8-bit codes as
    // they are, or 8 nibbles of which the panel wants columns 0-3 low and 4-7 high in its bytes.
    const int wordsPerGroup = w.groupSize * w.bits / 32;
    const std::size_t width = panels.scaleBytes();
    const auto* scaleBytes = static_cast<const std::uint8_t*>(w.scales);
    const auto* biasBytes = static_cast<const std::uint8_t*>(w.biases);
    for (int first = rowBegin; first < rowEnd; first += PanelMatrix::panelRows) {
        const int panel = first / PanelMatrix::panelRows;
        for (int g = 0; g < groups; ++g) {
            auto* block = const_cast<std::uint8_t*>(panels.group(panel, g));
            std::uint8_t* scales = block + panels.codeBytes();
            std::uint8_t* biases = scales + PanelMatrix::panelRows * width;
            for (int r = 0; r < PanelMatrix::panelRows; ++r) {
                const int row = first + r;
                const bool inside = row < w.rows;
                const std::uint32_t* words =
                    w.codes + static_cast<std::size_t>(row) * w.wordsPerRow() + g * wordsPerGroup;
                for (int k = 0; k < wordsPerGroup; ++k) {
                    std::uint32_t word = inside ? words[k] : 0;
                    if (w.bits == 4) {
                        // Nibbles 0 1 2 3 4 5 6 7 to 0 4 1 5 2 6 3 7: swap the middle bytes, then
                        // the middle nibbles of each half.
                        std::uint32_t t = (word ^ (word >> 8)) & 0x0000ff00u;
                        word ^= t ^ (t << 8);
                        t = (word ^ (word >> 4)) & 0x00f000f0u;
                        word ^= t ^ (t << 4);
                    }
                    // Word k lands in chunk k, at row r's four bytes.
                    std::memcpy(block + static_cast<std::size_t>(k) * 64 + 4 * r, &word, sizeof word);
                }
                // Scales and biases in the source are one per row and group, each width bytes.
                const std::size_t index = static_cast<std::size_t>(row) * groups + g;
                if (inside) {
                    std::memcpy(scales + r * width, scaleBytes + index * width, width);
                    std::memcpy(biases + r * width, biasBytes + index * width, width);
                } else {
                    std::memset(scales + r * width, 0, width);
                    std::memset(biases + r * width, 0, width);
                }
            }
        }
    }
}

// Rebiases the exponent from 127 to 15 and rounds the 23-bit mantissa to 10 bits. A NaN keeps only
// the quiet bit, not its payload. Exponents of 31 or more become infinity; below −10 the result is
// a signed zero.
std::uint16_t floatToF16(float value) {
    std::uint32_t x;
    std::memcpy(&x, &value, sizeof x);
    const std::uint32_t sign = (x >> 16) & 0x8000;
    const std::uint32_t biased = (x >> 23) & 0xff;
    std::uint32_t mantissa = x & 0x7fffff;
    if (biased == 0xff) // infinity, or NaN (kept quiet)
        return static_cast<std::uint16_t>(sign | 0x7c00 | (mantissa ? 0x200 : 0));
    const int exponent = static_cast<int>(biased) - 127 + 15;
    if (exponent >= 31)
        return static_cast<std::uint16_t>(sign | 0x7c00);
    std::uint32_t half;
    std::uint32_t rest;
    std::uint32_t middle;
    if (exponent <= 0) {
        // Subnormal (or zero): the mantissa with its leading one, shifted into place.
        if (exponent < -10)
            return static_cast<std::uint16_t>(sign);
        mantissa |= 0x800000;
        // At exponent 0 the shift is 14: 2^−15 becomes 0x800000 once its leading one is set, and
        // >> 14 gives 0x200, which is 512 × 2^−24 = 2^−15.
        const int shift = 14 - exponent;
        half = mantissa >> shift;
        rest = mantissa & ((1u << shift) - 1);
        middle = 1u << (shift - 1);
    } else {
        half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
        rest = mantissa & 0x1fff;
        middle = 0x1000;
    }
    // To nearest, ties to even; a carry moves into the exponent (and up to infinity) as it should.
    if (rest > middle || (rest == middle && (half & 1)))
        ++half;
    return static_cast<std::uint16_t>(sign | half);
}

// Rebiases the exponent by 112 (127 − 15) and widens the mantissa by 13 bits. Exponent 31 maps to
// infinity or NaN with the mantissa kept, and subnormals come out exact as mantissa × 2^−24.
float f16ToFloat(std::uint16_t bits) {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1f;
    const std::uint32_t mantissa = bits & 0x3ff;
    float value;
    if (exponent == 0) {
        // Zero or subnormal: mantissa × 2^-24.
        value = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -value : value;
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
