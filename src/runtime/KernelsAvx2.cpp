// The kernels in AVX2 with FMA. This file is compiled for that instruction set and is only entered
// after the processor said it has it. It calls no inline function of a shared header (the linker
// could keep this file's AVX2 copy of it for everyone), only its own.
#include "runtime/Kernels.h"
#include "runtime/KernelsPanelLayout.h"

#if defined(__x86_64__)

// GCC 12 reports its own intrinsics' deliberately undefined vectors as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace marlek::runtime::kernels {

namespace {

inline float sum8(__m256 v) {
    const __m128 folded = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_add_ps(folded, _mm_movehl_ps(folded, folded));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
}

// Lanes of 32 bits += the sum of their four products of unsigned codes below 16 and signed input
// bytes, through pairs of 16-bit products (which cannot overflow for such codes).
inline __m256i dot4Bit(__m256i acc, __m256i codes, __m256i input) {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(codes, input), _mm256_set1_epi16(1)));
}

// The same for 8-bit codes, nibble by nibble (16 · high + low).
inline __m256i dot8Bit(__m256i acc, __m256i codes, __m256i input) {
    const __m256i mask = _mm256_set1_epi8(0x0f);
    const __m256i low = dot4Bit(_mm256_setzero_si256(), _mm256_and_si256(codes, mask), input);
    const __m256i high =
        dot4Bit(_mm256_setzero_si256(), _mm256_and_si256(_mm256_srli_epi16(codes, 4), mask), input);
    return _mm256_add_epi32(acc, _mm256_add_epi32(low, _mm256_slli_epi32(high, 4)));
}

inline __m256i load256(const void* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m256i broadcast4(const std::int8_t* four) {
    std::int32_t bytes;
    __builtin_memcpy(&bytes, four, sizeof bytes);
    return _mm256_set1_epi32(bytes);
}

// Eight scales or biases of a panel's group block as floats.
template <ScaleType S>
inline __m256 panelScales8(const std::uint8_t* at) {
    if constexpr (S == ScaleType::F32)
        return _mm256_loadu_ps(reinterpret_cast<const float*>(at));
    else
        return _mm256_castsi256_ps(_mm256_slli_epi32(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))), 16));
}

// T inputs against one panel, as two halves of eight rows whose 32-bit lanes each hold one row's
// sum, so that a panel ends in 16 outputs without horizontal sums. Each load and unpacking of
// codes, and each input broadcast, serves several byte products. With 4-bit codes a pair of byte
// products is at most 2 · 15 · 127 in magnitude, so the sums of four chunks (two pairs each) still
// fit 16-bit lanes; they widen to 32 bits only then, which spares most byte products a widening
// step (a multiplication of its own). The 32-bit sums and the float results change only every few
// chunks and may wait in memory, which leaves the registers to the sums of the inner loop.
template <int T, int Bits, ScaleType S>
void panelTimesInputs(const PanelMatrix& w, int panel, const std::int8_t* x, const float* xScales,
                      const float* xSums, const float* xResiduals, float* y, int ldy, int rows) {
    constexpr float centre = 1 << (Bits - 1);
    constexpr std::size_t width = S == ScaleType::F32 ? 4 : 2;
    const PanelLayout layout(w);
    const int groups = layout.groups;
    const int cols = w.cols;
    const __m256i mask = _mm256_set1_epi8(0x0f);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 acc[T][2];
    for (int t = 0; t < T; ++t)
        acc[t][0] = acc[t][1] = _mm256_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        const std::uint8_t* block = layout.group(w, panel, g);
        const std::int8_t* input = x + static_cast<std::size_t>(g) * w.groupSize;
        __m256i sum[T][2];
        for (int t = 0; t < T; ++t)
            sum[t][0] = sum[t][1] = _mm256_setzero_si256();
        if constexpr (Bits == 4) {
            for (int k0 = 0; k0 < w.groupSize / 8; k0 += 4) {
                __m256i part[T][2];
                for (int t = 0; t < T; ++t)
                    part[t][0] = part[t][1] = _mm256_setzero_si256();
                    // One chunk per pass: unrolled, the compiler computes every product first and
                    // spills them.
#pragma GCC unroll 1
                for (int k = k0; k < k0 + 4; ++k) {
                    const __m256i a = load256(block + k * 64), b = load256(block + k * 64 + 32);
                    const __m256i aLow = _mm256_and_si256(a, mask);
                    const __m256i aHigh = _mm256_and_si256(_mm256_srli_epi16(a, 4), mask);
                    const __m256i bLow = _mm256_and_si256(b, mask);
                    const __m256i bHigh = _mm256_and_si256(_mm256_srli_epi16(b, 4), mask);
                    for (int t = 0; t < T; ++t) {
                        const std::int8_t* in = input + static_cast<std::size_t>(t) * cols + 8 * k;
                        const __m256i even = broadcast4(in), odd = broadcast4(in + 4);
                        part[t][0] =
                            _mm256_add_epi16(part[t][0], _mm256_add_epi16(_mm256_maddubs_epi16(aLow, even),
                                                                          _mm256_maddubs_epi16(aHigh, odd)));
                        part[t][1] =
                            _mm256_add_epi16(part[t][1], _mm256_add_epi16(_mm256_maddubs_epi16(bLow, even),
                                                                          _mm256_maddubs_epi16(bHigh, odd)));
                    }
                }
                for (int t = 0; t < T; ++t)
                    for (int h = 0; h < 2; ++h)
                        sum[t][h] = _mm256_add_epi32(sum[t][h], _mm256_madd_epi16(part[t][h], ones));
            }
        } else {
            // 8-bit codes need no unpacking; their byte products go nibble by nibble.
            for (int k = 0; k < w.groupSize / 4; ++k) {
                const __m256i a = load256(block + k * 64), b = load256(block + k * 64 + 32);
                for (int t = 0; t < T; ++t) {
                    const __m256i four = broadcast4(input + static_cast<std::size_t>(t) * cols + 4 * k);
                    sum[t][0] = dot8Bit(sum[t][0], a, four);
                    sum[t][1] = dot8Bit(sum[t][1], b, four);
                }
            }
        }
        const std::uint8_t* scales = block + layout.codeBytes;
        const std::uint8_t* biases = scales + PanelMatrix::panelRows * width;
        for (int t = 0; t < T; ++t) {
            const std::size_t at = static_cast<std::size_t>(t) * groups + g;
            const __m256 inputScale = _mm256_set1_ps(xScales[at]), inputSum = _mm256_set1_ps(xSums[at]);
            const __m256 centreTerm = _mm256_set1_ps(centre * xResiduals[at]);
            for (int h = 0; h < 2; ++h) {
                acc[t][h] = _mm256_fmadd_ps(
                    panelScales8<S>(scales + 8 * width * h),
                    _mm256_fmadd_ps(_mm256_cvtepi32_ps(sum[t][h]), inputScale, centreTerm), acc[t][h]);
                acc[t][h] = _mm256_fmadd_ps(panelScales8<S>(biases + 8 * width * h), inputSum, acc[t][h]);
            }
        }
    }
    for (int t = 0; t < T; ++t) {
        alignas(32) float out[16];
        _mm256_store_ps(out, acc[t][0]);
        _mm256_store_ps(out + 8, acc[t][1]);
        for (int r = 0; r < rows; ++r)
            y[static_cast<std::size_t>(t) * ldy + r] = out[r];
    }
}

// One input against each panel of the rows.
template <int Bits, ScaleType S>
void matVecPanelRows(const PanelMatrix& w, const std::int8_t* x, const float* xScales, const float* xSums,
                     const float* xResiduals, float* y, int rowBegin, int rowEnd) {
    for (int first = rowBegin; first < rowEnd; first += PanelMatrix::panelRows)
        panelTimesInputs<1, Bits, S>(w, first / PanelMatrix::panelRows, x, xScales, xSums, xResiduals,
                                     y + first, 0, rowEnd - first < 16 ? rowEnd - first : 16);
}

void matVecPanels(const PanelMatrix& w, const std::int8_t* x, const float* xScales, const float* xSums,
                  const float* xResiduals, float* y, int rowBegin, int rowEnd) {
    const bool bf16 = w.scaleType == ScaleType::BF16;
    if (w.bits == 4)
        (bf16 ? matVecPanelRows<4, ScaleType::BF16>
              : matVecPanelRows<4, ScaleType::F32>)(w, x, xScales, xSums, xResiduals, y, rowBegin, rowEnd);
    else
        (bf16 ? matVecPanelRows<8, ScaleType::BF16>
              : matVecPanelRows<8, ScaleType::F32>)(w, x, xScales, xSums, xResiduals, y, rowBegin, rowEnd);
}

// The inputs in blocks of Block against each panel of the rows, the last few in one smaller block
// (Left inputs, counted down).
template <int Block, int Bits, ScaleType S, int Left = Block - 1>
void remainingInputs(const PanelMatrix& w, int panel, const std::int8_t* x, const float* xScales,
                     const float* xSums, const float* xResiduals, int left, float* y, int ldy, int rows) {
    if constexpr (Left > 0) {
        if (left == Left)
            panelTimesInputs<Left, Bits, S>(w, panel, x, xScales, xSums, xResiduals, y, ldy, rows);
        else
            remainingInputs<Block, Bits, S, Left - 1>(w, panel, x, xScales, xSums, xResiduals, left, y, ldy,
                                                      rows);
    }
}

template <int Bits, ScaleType S>
void gemmPanelRows(const PanelMatrix& w, int rowBegin, int rowEnd, const std::int8_t* x, const float* xScales,
                   const float* xSums, const float* xResiduals, int n, float* y, int ldy) {
    // Four inputs: their 16-bit sums for both halves of a panel fill the registers the codes leave.
    constexpr int block = 4;
    const int groups = w.cols / w.groupSize;
    for (int first = rowBegin; first < rowEnd; first += PanelMatrix::panelRows) {
        const int panel = first / PanelMatrix::panelRows;
        const int rows = rowEnd - first < PanelMatrix::panelRows ? rowEnd - first : PanelMatrix::panelRows;
        int t = 0;
        for (; t + block <= n; t += block)
            panelTimesInputs<block, Bits, S>(w, panel, x + static_cast<std::size_t>(t) * w.cols,
                                             xScales + static_cast<std::size_t>(t) * groups,
                                             xSums + static_cast<std::size_t>(t) * groups,
                                             xResiduals + static_cast<std::size_t>(t) * groups,
                                             y + static_cast<std::size_t>(t) * ldy + first, ldy, rows);
        remainingInputs<block, Bits, S>(w, panel, x + static_cast<std::size_t>(t) * w.cols,
                                        xScales + static_cast<std::size_t>(t) * groups,
                                        xSums + static_cast<std::size_t>(t) * groups,
                                        xResiduals + static_cast<std::size_t>(t) * groups, n - t,
                                        y + static_cast<std::size_t>(t) * ldy + first, ldy, rows);
    }
}

void gemmPanels(const PanelMatrix& w, int rowBegin, int rowEnd, const std::int8_t* x, const float* xScales,
                const float* xSums, const float* xResiduals, int n, float* y, int ldy) {
    const bool bf16 = w.scaleType == ScaleType::BF16;
    if (w.bits == 4)
        (bf16 ? gemmPanelRows<4, ScaleType::BF16> : gemmPanelRows<4, ScaleType::F32>)(w, rowBegin, rowEnd, x,
                                                                                      xScales, xSums,
                                                                                      xResiduals, n, y, ldy);
    else
        (bf16 ? gemmPanelRows<8, ScaleType::BF16> : gemmPanelRows<8, ScaleType::F32>)(w, rowBegin, rowEnd, x,
                                                                                      xScales, xSums,
                                                                                      xResiduals, n, y, ldy);
}

float dot(const float* a, const float* b, int n) {
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    float sum = sum8(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void axpy(float a, const float* x, float* y, int n) {
    const __m256 factor = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(factor, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += a * x[i];
}

// e^x to about one unit in the last place: x = n·ln 2 + r with |r| ≤ ln 2 / 2, a polynomial for
// e^r, and 2^n built in the exponent bits. Below the smallest normal result the answer is 0.
inline __m256 exp8(__m256 x) {
    const __m256 tooSmall = _mm256_set1_ps(-87.33654f);
    const __m256 zero = _mm256_cmp_ps(x, tooSmall, _CMP_LT_OQ);
    x = _mm256_min_ps(x, _mm256_set1_ps(88.0f));
    x = _mm256_max_ps(x, tooSmall);
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i power =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_andnot_ps(zero, _mm256_mul_ps(p, _mm256_castsi256_ps(power)));
}

float expSum(float* x, int n, float shift) {
    const __m256 offset = _mm256_set1_ps(shift);
    __m256 acc = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 value = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), offset));
        _mm256_storeu_ps(x + i, value);
        acc = _mm256_add_ps(acc, value);
    }
    float sum = sum8(acc);
    if (i < n) {
        float tail[8] = {};
        for (int j = i; j < n; ++j)
            tail[j - i] = x[j];
        const __m256 value = exp8(_mm256_sub_ps(_mm256_loadu_ps(tail), offset));
        _mm256_storeu_ps(tail, value);
        for (int j = i; j < n; ++j) {
            x[j] = tail[j - i];
            sum += tail[j - i];
        }
    }
    return sum;
}

float sumSquares(const float* x, int n) {
    __m256 acc = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 value = _mm256_loadu_ps(x + i);
        acc = _mm256_fmadd_ps(value, value, acc);
    }
    float sum = sum8(acc);
    for (; i < n; ++i)
        sum += x[i] * x[i];
    return sum;
}

// Input quantization eight lanes at a time: the portable one's values and scales (the products
// and the rounding to nearest, ties to even, are the same), its sums within float rounding.
void quantizeRow(const float* x, int cols, int groupSize, std::int8_t* values, float* scales, float* sums,
                 float* residuals) {
    const __m256 signless = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    for (int first = 0; first < cols; first += groupSize) {
        const float* group = x + first;
        __m256 largest = _mm256_setzero_ps(), sum = _mm256_setzero_ps();
        for (int c = 0; c < groupSize; c += 8) {
            const __m256 v = _mm256_loadu_ps(group + c);
            largest = _mm256_max_ps(largest, _mm256_and_ps(v, signless));
            sum = _mm256_add_ps(sum, v);
        }
        __m128 top4 = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
        top4 = _mm_max_ps(top4, _mm_movehl_ps(top4, top4));
        const float top = _mm_cvtss_f32(_mm_max_ss(top4, _mm_movehdup_ps(top4)));
        const float inverse = top > 0 ? 127.0f / top : 0.0f;
        const float scale = top / 127.0f;
        const float exactSum = sum8(sum);
        const __m256 factor = _mm256_set1_ps(inverse);
        __m256i total = _mm256_setzero_si256();
        for (int c = 0; c < groupSize; c += 8) {
            // The processor's rounding is to nearest, ties to even; |value| ≤ 127 needs no saturation.
            const __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(group + c), factor));
            const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(values + first + c), _mm_packs_epi16(words, words));
            total = _mm256_add_epi32(total, q);
        }
        __m128i total4 = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
        total4 = _mm_add_epi32(total4, _mm_shuffle_epi32(total4, _MM_SHUFFLE(1, 0, 3, 2)));
        total4 = _mm_add_epi32(total4, _mm_shuffle_epi32(total4, _MM_SHUFFLE(2, 3, 0, 1)));
        scales[first / groupSize] = scale;
        sums[first / groupSize] = exactSum;
        residuals[first / groupSize] = exactSum - scale * static_cast<float>(_mm_cvtsi128_si32(total4));
    }
}

void siluMultiply(float* gate, const float* up, int n) {
    const __m256 one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 g = _mm256_loadu_ps(gate + i);
        const __m256 silu = _mm256_div_ps(g, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), g))));
        _mm256_storeu_ps(gate + i, _mm256_mul_ps(silu, _mm256_loadu_ps(up + i)));
    }
    for (; i < n; ++i) {
        float g = gate[i];
        float e[8] = {-g};
        const __m256 value = exp8(_mm256_loadu_ps(e));
        _mm256_storeu_ps(e, value);
        gate[i] = g / (1.0f + e[0]) * up[i];
    }
}

void toHalf(const float* x, std::uint16_t* out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + i),
            _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < n; ++i)
        out[i] = floatToF16(x[i]);
}

inline __m256 loadHalf8(const std::uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

void fromHalf(const std::uint16_t* x, float* out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, loadHalf8(x + i));
    for (; i < n; ++i)
        out[i] = f16ToFloat(x[i]);
}

// One head after the other, for head sizes the blocked version does not take.
void attendEachHead(const float* queries, int heads, const std::uint16_t* keys, const std::uint16_t* values,
                    int length, int headDim, float scale, float* allScores, float* out, float* largestOut,
                    float* sumOut) {
    const int whole = headDim / 8 * 8;
    for (int h = 0; h < heads; ++h) {
        const float* q = queries + static_cast<std::size_t>(h) * headDim;
        float* scores = allScores + static_cast<std::size_t>(h) * length;
        float largest = -__builtin_inff();
        for (int j = 0; j < length; ++j) {
            const std::uint16_t* key = keys + static_cast<std::size_t>(j) * headDim;
            __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
            int d = 0;
            for (; d + 16 <= whole; d += 16) {
                a = _mm256_fmadd_ps(_mm256_loadu_ps(q + d), loadHalf8(key + d), a);
                b = _mm256_fmadd_ps(_mm256_loadu_ps(q + d + 8), loadHalf8(key + d + 8), b);
            }
            for (; d < whole; d += 8)
                a = _mm256_fmadd_ps(_mm256_loadu_ps(q + d), loadHalf8(key + d), a);
            float sum = sum8(_mm256_add_ps(a, b));
            for (; d < headDim; ++d)
                sum += q[d] * f16ToFloat(key[d]);
            scores[j] = sum * scale;
            largest = scores[j] > largest ? scores[j] : largest;
        }
        largestOut[h] = largest;
        sumOut[h] = expSum(scores, length, largest);

        float* o = out + static_cast<std::size_t>(h) * headDim;
        for (int d0 = 0; d0 < whole; d0 += 64) {
            const int chunks = whole - d0 >= 64 ? 8 : (whole - d0) / 8;
            __m256 acc[8];
            for (int c = 0; c < 8; ++c)
                acc[c] = _mm256_setzero_ps();
            for (int p = 0; p < length; ++p) {
                const __m256 weight = _mm256_set1_ps(scores[p]);
                const std::uint16_t* value = values + static_cast<std::size_t>(p) * headDim + d0;
                for (int c = 0; c < chunks; ++c)
                    acc[c] = _mm256_fmadd_ps(weight, loadHalf8(value + 8 * c), acc[c]);
            }
            for (int c = 0; c < chunks; ++c)
                _mm256_storeu_ps(o + d0 + 8 * c, acc[c]);
        }
        for (int d = whole; d < headDim; ++d) {
            float sum = 0;
            for (int p = 0; p < length; ++p)
                sum += scores[p] * f16ToFloat(values[static_cast<std::size_t>(p) * headDim + d]);
            o[d] = sum;
        }
    }
}

// Lane i of the result is the sum of the lanes of v[i], for eight vectors at once.
inline __m256 sums8x8(const __m256* v) {
    __m256 t[4];
    for (int i = 0; i < 4; ++i)
        t[i] = _mm256_add_ps(_mm256_unpacklo_ps(v[2 * i], v[2 * i + 1]),
                             _mm256_unpackhi_ps(v[2 * i], v[2 * i + 1]));
    const __m256 low = _mm256_add_ps(_mm256_shuffle_ps(t[0], t[1], _MM_SHUFFLE(1, 0, 1, 0)),
                                     _mm256_shuffle_ps(t[0], t[1], _MM_SHUFFLE(3, 2, 3, 2)));
    const __m256 high = _mm256_add_ps(_mm256_shuffle_ps(t[2], t[3], _MM_SHUFFLE(1, 0, 1, 0)),
                                      _mm256_shuffle_ps(t[2], t[3], _MM_SHUFFLE(3, 2, 3, 2)));
    return _mm256_add_ps(_mm256_permute2f128_ps(low, high, 0x20), _mm256_permute2f128_ps(low, high, 0x31));
}

// The scores of H heads (queries one after the other) against all keys, 8 / H keys at a time:
// every key is read and converted once for the H heads, the H × 8 / H sums stay in registers, and
// one shuffled sum turns them into 8 scores (lane h · K + k: head h, key k).
template <int H>
void scoresOfHeads(const float* queries, int heads, const std::uint16_t* keys, int length, int headDim,
                   float scale, float* scores) {
    constexpr int K = 8 / H;
    const __m256 factor = _mm256_set1_ps(scale);
    for (int j0 = 0; j0 < length; j0 += K) {
        const int count = length - j0 < K ? length - j0 : K;
        // Past the end, the last key again; its scores are not stored.
        const std::uint16_t* rows[K];
        for (int k = 0; k < K; ++k)
            rows[k] = keys + static_cast<std::size_t>(j0 + (k < count ? k : count - 1)) * headDim;
        __m256 acc[8];
        for (int i = 0; i < 8; ++i)
            acc[i] = _mm256_setzero_ps();
        for (int d = 0; d < headDim; d += 8) {
            __m256 q[H];
            for (int h = 0; h < H; ++h)
                q[h] = h < heads ? _mm256_loadu_ps(queries + static_cast<std::size_t>(h) * headDim + d)
                                 : _mm256_setzero_ps();
            for (int k = 0; k < K; ++k) {
                const __m256 key = loadHalf8(rows[k] + d);
                for (int h = 0; h < H; ++h)
                    acc[h * K + k] = _mm256_fmadd_ps(q[h], key, acc[h * K + k]);
            }
        }
        alignas(32) float results[8];
        _mm256_store_ps(results, _mm256_mul_ps(sums8x8(acc), factor));
        for (int h = 0; h < heads && h < H; ++h)
            for (int k = 0; k < count; ++k)
                scores[static_cast<std::size_t>(h) * length + j0 + k] = results[h * K + k];
    }
}

// out_h = Σ_j w_hj · v_j for up to four heads: each value is read and converted once for all of
// them, with 8 sums in registers (the dimensions in stretches of 8 · 8 / H).
template <int H>
void valuesOfHeads(const float* weights, int heads, const std::uint16_t* values, int length, int headDim,
                   float* out) {
    constexpr int chunks = 8 / H;
    for (int d0 = 0; d0 < headDim; d0 += 8 * chunks) {
        const int used = (headDim - d0) / 8 < chunks ? (headDim - d0) / 8 : chunks;
        __m256 acc[H][chunks];
        for (int h = 0; h < H; ++h)
            for (int c = 0; c < chunks; ++c)
                acc[h][c] = _mm256_setzero_ps();
        for (int j = 0; j < length; ++j) {
            __m256 weight[H];
            for (int h = 0; h < H; ++h)
                weight[h] =
                    _mm256_set1_ps(h < heads ? weights[static_cast<std::size_t>(h) * length + j] : 0.0f);
            const std::uint16_t* value = values + static_cast<std::size_t>(j) * headDim + d0;
            for (int c = 0; c < used; ++c) {
                const __m256 v = loadHalf8(value + 8 * c);
                for (int h = 0; h < H; ++h)
                    acc[h][c] = _mm256_fmadd_ps(weight[h], v, acc[h][c]);
            }
        }
        for (int h = 0; h < heads && h < H; ++h)
            for (int c = 0; c < used; ++c)
                _mm256_storeu_ps(out + static_cast<std::size_t>(h) * headDim + d0 + 8 * c, acc[h][c]);
    }
}

// The largest of n ≥ 1 floats.
inline float largestOf(const float* x, int n) {
    __m256 top = _mm256_set1_ps(x[0]);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        top = _mm256_max_ps(top, _mm256_loadu_ps(x + i));
    __m128 quads = _mm_max_ps(_mm256_castps256_ps128(top), _mm256_extractf128_ps(top, 1));
    quads = _mm_max_ps(quads, _mm_movehl_ps(quads, quads));
    float largest = _mm_cvtss_f32(_mm_max_ss(quads, _mm_movehdup_ps(quads)));
    for (; i < n; ++i)
        largest = x[i] > largest ? x[i] : largest;
    return largest;
}

// The heads sharing the keys and values go through them in groups of up to four, each key and
// value read and converted once per group.
void attend(const float* queries, int heads, const std::uint16_t* keys, const std::uint16_t* values,
            int length, int headDim, float scale, float* scores, float* out, float* largestOut,
            float* sumOut) {
    if (headDim % 8 != 0) {
        attendEachHead(queries, heads, keys, values, length, headDim, scale, scores, out, largestOut, sumOut);
        return;
    }
    for (int h0 = 0; h0 < heads; h0 += 4) {
        const int group = heads - h0 < 4 ? heads - h0 : 4;
        const float* q = queries + static_cast<std::size_t>(h0) * headDim;
        float* s = scores + static_cast<std::size_t>(h0) * length;
        if (group == 1)
            scoresOfHeads<1>(q, group, keys, length, headDim, scale, s);
        else if (group == 2)
            scoresOfHeads<2>(q, group, keys, length, headDim, scale, s);
        else
            scoresOfHeads<4>(q, group, keys, length, headDim, scale, s);
        for (int h = h0; h < h0 + group; ++h) {
            float* row = scores + static_cast<std::size_t>(h) * length;
            largestOut[h] = largestOf(row, length);
            sumOut[h] = expSum(row, length, largestOut[h]);
        }
        float* o = out + static_cast<std::size_t>(h0) * headDim;
        if (group == 1)
            valuesOfHeads<1>(s, group, values, length, headDim, o);
        else if (group == 2)
            valuesOfHeads<2>(s, group, values, length, headDim, o);
        else
            valuesOfHeads<4>(s, group, values, length, headDim, o);
    }
}

constexpr Table table{.name = "avx2",
                      .matVecPanels = matVecPanels,
                      .gemmPanels = gemmPanels,
                      .dequantizePanels = nullptr,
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

const Table* avx2() {
    static const bool supported =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    return supported ? &table : nullptr;
}

} // namespace marlek::runtime::kernels

#else

namespace marlek::runtime::kernels {
const Table* avx2() {
    return nullptr;
}
} // namespace marlek::runtime::kernels

#endif
