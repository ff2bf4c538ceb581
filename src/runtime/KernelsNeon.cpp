// The kernels in arm64 Advanced SIMD, which every arm64 processor Linux runs on has; the
// dot-product instructions, where the processor has them, speed up the quantized products
// (KernelsNeonDot.cpp). This file itself is compiled for plain Advanced SIMD.
#include "runtime/KernelsNeon.h"

#if defined(__aarch64__)

#include "runtime/KernelsNeonProducts.inc"

#include <algorithm>
#include <asm/hwcap.h>
#include <cmath>
#include <sys/auxv.h>

namespace marlek::runtime::kernels {

namespace {

// Sixteen codes as floats scale · code + bias, into out[0, 16).
inline void expand16(uint8x16_t codes, float32x4_t scale, float32x4_t bias, float* out) {
    const uint16x8_t low = vmovl_u8(vget_low_u8(codes));
    const uint16x8_t high = vmovl_high_u8(codes);
    // The 16 bytes are widened to four vectors of four 32-bit lanes, low bytes first, so out[4i,
    // 4i + 4) keep the codes' order.
    const uint32x4_t parts[4] = {vmovl_u16(vget_low_u16(low)), vmovl_high_u16(low),
                                 vmovl_u16(vget_low_u16(high)), vmovl_high_u16(high)};
    // Each lane becomes code · scale + bias in one fused multiply-add; for example code 7, scale
    // 0.5 and bias -2 give 1.5.
    for (int i = 0; i < 4; ++i)
        vst1q_f32(out + 4 * i, vfmaq_f32(bias, vcvtq_f32_u32(parts[i]), scale));
}

// A panel row's 16 codes of columns [c, c + 16) of a group, in column order.
template <int Bits>
inline uint8x16_t panelCodes16(const std::uint8_t* block, int r, int c) {
    if constexpr (Bits == 4) {
        // Two chunks of 8 columns: each row's 4 bytes hold columns 0-3 low and 4-7 high.
        std::uint32_t first, second;
        // Each chunk of 8 columns takes 64 bytes, 4 per row; columns [c, c + 16) lie in chunks c /
        // 8 and c / 8 + 1, e.g. c = 16 reads chunks 2 and 3.
        std::memcpy(&first, block + (c / 8) * 64 + 4 * r, 4);
        std::memcpy(&second, block + (c / 8 + 1) * 64 + 4 * r, 4);
        const uint8x8_t bytes = vcreate_u8(first | static_cast<std::uint64_t>(second) << 32);
        const uint32x2_t low = vreinterpret_u32_u8(vand_u8(bytes, vdup_n_u8(0x0f)));
        // After the mask and shift, low holds columns 0-3 of each chunk and high columns 4-7;
        // zipping word by word gives the first chunk's 0-7, then the second's.
        const uint32x2_t high = vreinterpret_u32_u8(vshr_n_u8(bytes, 4));
        return vreinterpretq_u8_u32(vcombine_u32(vzip1_u32(low, high), vzip2_u32(low, high)));
    } else {
        uint32x4_t words = vdupq_n_u32(0);
        // With 8 bits each column is one byte and a chunk holds 4 columns, so the 16 columns are
        // four words 64 bytes apart; c = 20 starts at chunk 5, offset 320 + 4r.
        const std::uint8_t* at = block + (c / 4) * 64 + 4 * r;
        std::uint32_t word;
        std::memcpy(&word, at, 4);
        words = vsetq_lane_u32(word, words, 0);
        std::memcpy(&word, at + 64, 4);
        words = vsetq_lane_u32(word, words, 1);
        std::memcpy(&word, at + 128, 4);
        words = vsetq_lane_u32(word, words, 2);
        std::memcpy(&word, at + 192, 4);
        words = vsetq_lane_u32(word, words, 3);
        return vreinterpretq_u8_u32(words);
    }
}

// Writes rows [rowBegin, rowEnd) densely, w.cols floats each, the row rowBegin at out. In each
// group block, the codes are followed by panelRows scales and then panelRows biases, and only lane
// 0 of each loaded vector, this row's entry, is used.
template <ScaleType S, int Bits>
void dequantizePanelRows(const PanelMatrix& w, int rowBegin, int rowEnd, float* out) {
    const int groups = w.groupsPerRow();
    const std::size_t scaleBytes = w.scaleBytes();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const int panel = row / PanelMatrix::panelRows, r = row % PanelMatrix::panelRows;
        float* dst = out + static_cast<std::size_t>(row - rowBegin) * w.cols;
        for (int g = 0; g < groups; ++g) {
            const std::uint8_t* block = w.group(panel, g);
            const std::uint8_t* scales = block + w.codeBytes();
            const float32x4_t scale =
                vdupq_n_f32(vgetq_lane_f32(panelScales4<S>(scales + r * scaleBytes), 0));
            const float32x4_t bias = vdupq_n_f32(
                vgetq_lane_f32(panelScales4<S>(scales + (PanelMatrix::panelRows + r) * scaleBytes), 0));
            // Steps of 16 columns, so the group size is taken to be a multiple of 16.
            for (int c = 0; c < w.groupSize; c += 16)
                expand16(panelCodes16<Bits>(block, r, c), scale, bias, dst + g * w.groupSize + c);
        }
    }
}

void dequantizePanels(const PanelMatrix& w, int rowBegin, int rowEnd, float* out) {
    const bool bf16 = w.scaleType == ScaleType::BF16;
    // Any bit width other than 4 takes the 8-bit layout.
    if (w.bits == 4)
        (bf16 ? dequantizePanelRows<ScaleType::BF16, 4>
              : dequantizePanelRows<ScaleType::F32, 4>)(w, rowBegin, rowEnd, out);
    else
        (bf16 ? dequantizePanelRows<ScaleType::BF16, 8>
              : dequantizePanelRows<ScaleType::F32, 8>)(w, rowBegin, rowEnd, out);
}

// Four accumulators on 16-float steps keep independent fused chains, then 4-float and scalar loops
// take the rest; n = 23 gives one 16-step, one 4-step and three scalar terms. The summation order
// differs from a plain loop, so the last bits can differ.
float dot(const float* a, const float* b, int n) {
    float32x4_t acc[4] = {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f), vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)};
    int i = 0;
    for (; i + 16 <= n; i += 16)
        for (int k = 0; k < 4; ++k)
            acc[k] = vfmaq_f32(acc[k], vld1q_f32(a + i + 4 * k), vld1q_f32(b + i + 4 * k));
    for (; i + 4 <= n; i += 4)
        acc[0] = vfmaq_f32(acc[0], vld1q_f32(a + i), vld1q_f32(b + i));
    float sum = vaddvq_f32(vaddq_f32(vaddq_f32(acc[0], acc[1]), vaddq_f32(acc[2], acc[3])));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void axpy(float a, const float* x, float* y, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4)
        vst1q_f32(y + i, vfmaq_n_f32(vld1q_f32(y + i), vld1q_f32(x + i), a));
    for (; i < n; ++i)
        y[i] += a * x[i];
}

// Two accumulators over 8-float steps, then scalars; n = 10 gives one step and two scalar terms.
float sumSquares(const float* x, int n) {
    float32x4_t acc0 = vdupq_n_f32(0.0f), acc1 = vdupq_n_f32(0.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const float32x4_t a = vld1q_f32(x + i), b = vld1q_f32(x + i + 4);
        acc0 = vfmaq_f32(acc0, a, a);
        acc1 = vfmaq_f32(acc1, b, b);
    }
    float sum = vaddvq_f32(vaddq_f32(acc0, acc1));
    for (; i < n; ++i)
        sum += x[i] * x[i];
    return sum;
}

// e^x to about one unit in the last place: x = n·ln 2 + r with |r| ≤ ln 2 / 2, a polynomial for
// e^r, and 2^n built in the exponent bits. Below the smallest normal result the answer is 0.
inline float32x4_t exp4(float32x4_t x) {
    const float32x4_t tooSmall = vdupq_n_f32(-87.33654f);
    const uint32x4_t zero = vcltq_f32(x, tooSmall);
    // Clamping to [-87.33654, 88] keeps n within [-126, 127], so n + 127 below stays a valid
    // exponent field from 1 to 254; inputs under the lower bound are zeroed afterwards by the
    // mask.
    x = vmaxq_f32(vminq_f32(x, vdupq_n_f32(88.0f)), tooSmall);
    // The constant is 1 / ln 2, so n is x / ln 2 rounded to the nearest integer.
    const float32x4_t n = vrndnq_f32(vmulq_n_f32(x, 1.44269504088896341f));
    // ln 2 is subtracted in two parts, the first short enough that n times it is exact, so r keeps
    // its low bits.
    float32x4_t r = vfmsq_f32(x, n, vdupq_n_f32(0.693359375f));
    r = vfmsq_f32(r, n, vdupq_n_f32(-2.12194440e-4f));
    float32x4_t p = vdupq_n_f32(1.9875691500e-4f);
    p = vfmaq_f32(vdupq_n_f32(1.3981999507e-3f), p, r);
    p = vfmaq_f32(vdupq_n_f32(8.3334519073e-3f), p, r);
    p = vfmaq_f32(vdupq_n_f32(4.1665795894e-2f), p, r);
    p = vfmaq_f32(vdupq_n_f32(1.6666665459e-1f), p, r);
    p = vfmaq_f32(vdupq_n_f32(5.0000001201e-1f), p, r);
    // The last step forms 1 + r + r² · p.
    p = vfmaq_f32(vaddq_f32(r, vdupq_n_f32(1.0f)), p, vmulq_f32(r, r));
    // (n + 127) << 23 is the float 2^n; n = 3 gives 130 << 23, which is 8.0f.
    const int32x4_t power = vshlq_n_s32(vaddq_s32(vcvtq_s32_f32(n), vdupq_n_s32(127)), 23);
    const float32x4_t value = vmulq_f32(p, vreinterpretq_f32_s32(power));
    // Lanes flagged as too small are cleared to +0.
    return vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(value), zero));
}

// The last n % 4 entries go through the vector code too, padded, so that every entry of a row gets
// the same rounding whatever its position.
template <typename Operation>
inline void withTail(float* x, int n, int i, Operation operation) {
    // i is where the vector loop stopped; with n = 7 and i = 4 the tail holds x[4..6] and one
    // zero, whose result is dropped.
    if (i >= n)
        return;
    float tail[4] = {};
    for (int j = i; j < n; ++j)
        tail[j - i] = x[j];
    // The operation also gets the first tail index, which siluMultiply uses to fetch the matching
    // up entries.
    float32x4_t value = operation(vld1q_f32(tail), i);
    vst1q_f32(tail, value);
    for (int j = i; j < n; ++j)
        x[j] = tail[j - i];
}

// Replaces each x with e^(x − shift) in place and returns their sum; attend passes the row's
// largest score, so there every exponent is at most 0.
float expSum(float* x, int n, float shift) {
    const float32x4_t offset = vdupq_n_f32(shift);
    float32x4_t acc = vdupq_n_f32(0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const float32x4_t value = exp4(vsubq_f32(vld1q_f32(x + i), offset));
        vst1q_f32(x + i, value);
        acc = vaddq_f32(acc, value);
    }
    float sum = vaddvq_f32(acc);
    // The converted tail stays in x, and the scalar loop after it adds those entries to the sum.
    withTail(x, n, i, [&](float32x4_t v, int) { return exp4(vsubq_f32(v, offset)); });
    for (; i < n; ++i)
        sum += x[i];
    return sum;
}

inline float32x4_t silu4(float32x4_t g) {
    // exp4 clamps its argument at 88, so for g below −88 the denominator stays finite and the
    // result is a tiny value instead of a NaN.
    return vdivq_f32(g, vaddq_f32(vdupq_n_f32(1.0f), exp4(vnegq_f32(g))));
}

// Overwrites gate with silu(gate) · up, element by element.
void siluMultiply(float* gate, const float* up, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4)
        vst1q_f32(gate + i, vmulq_f32(silu4(vld1q_f32(gate + i)), vld1q_f32(up + i)));
    withTail(gate, n, i, [&](float32x4_t g, int first) {
        float factors[4] = {};
        for (int j = first; j < n; ++j)
            factors[j - first] = up[j];
        return vmulq_f32(silu4(g), vld1q_f32(factors));
    });
}

// The processor's own conversions: to nearest, ties to even, with subnormals, infinities and NaNs.
void toHalf(const float* x, std::uint16_t* out, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4)
        vst1_u16(out + i, vreinterpret_u16_f16(vcvt_f16_f32(vld1q_f32(x + i))));
    for (; i < n; ++i)
        out[i] = vget_lane_u16(vreinterpret_u16_f16(vcvt_f16_f32(vdupq_n_f32(x[i]))), 0);
}

void fromHalf(const std::uint16_t* x, float* out, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4)
        vst1q_f32(out + i, vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(x + i))));
    for (; i < n; ++i)
        out[i] = vgetq_lane_f32(vcvt_f32_f16(vreinterpret_f16_u16(vdup_n_u16(x[i]))), 0);
}

inline float32x4_t halves4(const std::uint16_t* p) {
    return vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(p)));
}

// The scores of `Heads` queries against every key, each key converted from half precision once for
// all of them.
template <int Heads>
void scoreHeads(const float* queries, const std::uint16_t* keys, int length, int headDim, float scale,
                float* scores, float* largest) {
    // headDim rounded down to a multiple of 4; 70 gives 68, and the last 2 dimensions are summed
    // by scalars.
    const int vectorDim = headDim / 4 * 4;
    for (int h = 0; h < Heads; ++h)
        largest[h] = -INFINITY;
    // The Heads queries lie headDim floats apart, and each head's scores form a row of length
    // floats; largest keeps each head's maximum score.
    for (int j = 0; j < length; ++j) {
        const std::uint16_t* key = keys + static_cast<std::size_t>(j) * headDim;
        float32x4_t acc[Heads];
        for (auto& a : acc)
            a = vdupq_n_f32(0.0f);
        int d = 0;
        for (; d < vectorDim; d += 4) {
            const float32x4_t k = halves4(key + d);
            for (int h = 0; h < Heads; ++h)
                acc[h] = vfmaq_f32(acc[h], vld1q_f32(queries + static_cast<std::size_t>(h) * headDim + d), k);
        }
        for (int h = 0; h < Heads; ++h) {
            float sum = vaddvq_f32(acc[h]);
            for (int e = d; e < headDim; ++e)
                sum += queries[static_cast<std::size_t>(h) * headDim + e] * f16ToFloat(key[e]);
            // The scale multiplies the finished dot product, not the terms.
            const float score = sum * scale;
            scores[static_cast<std::size_t>(h) * length + j] = score;
            largest[h] = std::max(largest[h], score);
        }
    }
}

// For each head, out receives Σ e^(s − max) · v over the keys, not divided by sumOut, with the sum
// in sumOut and the maximum in largestOut. allScores needs heads · length floats and ends up
// holding the exponentials. All heads share the same length rows of headDim half-precision keys
// and values.
void attend(const float* queries, int heads, const std::uint16_t* keys, const std::uint16_t* values,
            int length, int headDim, float scale, float* allScores, float* out, float* largestOut,
            float* sumOut) {
    const int vectorDim = headDim / 4 * 4;
    // The keys once per block of up to four heads.
    for (int h = 0; h < heads;) {
        const float* q = queries + static_cast<std::size_t>(h) * headDim;
        float* scores = allScores + static_cast<std::size_t>(h) * length;
        // heads = 6 runs a block of 4, then a block of 2.
        const int block = std::min(4, heads - h);
        switch (block) {
        case 4:
            scoreHeads<4>(q, keys, length, headDim, scale, scores, largestOut + h);
            break;
        case 3:
            scoreHeads<3>(q, keys, length, headDim, scale, scores, largestOut + h);
            break;
        case 2:
            scoreHeads<2>(q, keys, length, headDim, scale, scores, largestOut + h);
            break;
        // Only a block of 1 reaches here, since block is at least 1.
        default:
            scoreHeads<1>(q, keys, length, headDim, scale, scores, largestOut + h);
            break;
        }
        h += block;
    }
    for (int h = 0; h < heads; ++h)
        sumOut[h] = expSum(allScores + static_cast<std::size_t>(h) * length, length, largestOut[h]);
    // The values once for all heads: each is converted once and added into every head's output.
    for (int h = 0; h < heads; ++h)
        std::fill(out + static_cast<std::size_t>(h) * headDim,
                  out + static_cast<std::size_t>(h + 1) * headDim, 0.0f);
    // Rows are the outer loop so each value row is converted once, then scaled by every head's
    // weight for that row.
    for (int j = 0; j < length; ++j) {
        const std::uint16_t* value = values + static_cast<std::size_t>(j) * headDim;
        int d = 0;
        for (; d < vectorDim; d += 4) {
            const float32x4_t v = halves4(value + d);
            for (int h = 0; h < heads; ++h) {
                float* o = out + static_cast<std::size_t>(h) * headDim + d;
                vst1q_f32(o,
                          vfmaq_n_f32(vld1q_f32(o), v, allScores[static_cast<std::size_t>(h) * length + j]));
            }
        }
        for (; d < headDim; ++d) {
            const float v = f16ToFloat(value[d]);
            for (int h = 0; h < heads; ++h)
                out[static_cast<std::size_t>(h) * headDim + d] +=
                    allScores[static_cast<std::size_t>(h) * length + j] * v;
        }
    }
}

// Named entries, so that an entry added to the table stays null here (and runs the portable one)
// until this version has its own.
constexpr Table plainTable{.name = "neon",
                           .matVecPanels = panelProduct,
                           .gemmPanels = nullptr,
                           .dequantizePanels = dequantizePanels,
                           .dot = dot,
                           .axpy = axpy,
                           .expSum = expSum,
                           .sumSquares = sumSquares,
                           .siluMultiply = siluMultiply,
                           .toHalf = toHalf,
                           .fromHalf = fromHalf,
                           .attend = attend};

// The same with the quantized products of the dot-product file.
constexpr Table withDotProducts(Table table) {
    // Only the name and the two quantized products change; every other entry stays plainTable's.
    table.name = "neondot";
    table.matVecPanels = neondot::matVecPanels;
    table.gemmPanels = neondot::gemmPanels;
    return table;
}

// Built at compile time from plainTable.
constexpr Table dotTable = withDotProducts(plainTable);

unsigned long hardwareCapabilities() {
    // Read from the auxiliary vector once and cached for both tests below.
    static const unsigned long capabilities = getauxval(AT_HWCAP);
    return capabilities;
}

} // namespace

const Table* neon() {
    return (hardwareCapabilities() & HWCAP_ASIMD) ? &plainTable : nullptr;
}

const Table* neonDot() {
    // Both bits must be set; the masked value must equal the full mask.
    const unsigned long needed = HWCAP_ASIMD | HWCAP_ASIMDDP;
    return (hardwareCapabilities() & needed) == needed ? &dotTable : nullptr;
}

} // namespace marlek::runtime::kernels

#else

namespace marlek::runtime::kernels {

// Off arm64 both return null, so detection skips them.
const Table* neon() {
    return nullptr;
}

const Table* neonDot() {
    return nullptr;
}

} // namespace marlek::runtime::kernels

#endif
