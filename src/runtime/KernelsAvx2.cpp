// The kernels in AVX2 with FMA. This file is compiled for that instruction set and is only entered
// after the processor said it has it. It calls no inline function of a shared header (the linker
// could keep this file's AVX2 copy of it for everyone), only its own.
#include "runtime/Kernels.h"

#if defined(__x86_64__)

// GCC 12 reports its own intrinsics' deliberately undefined vectors as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace marlek::runtime::kernels {

namespace {

template <ScaleType S>
inline float scaleAt(const void* base, int index) {
    if constexpr (S == ScaleType::F32)
        return static_cast<const float*>(base)[index];
    else
        return _mm_cvtss_f32(_mm_castsi128_ps(
            _mm_cvtsi32_si128(static_cast<int>(static_cast<const std::uint16_t*>(base)[index]) << 16)));
}

template <ScaleType S>
inline __m256 scales8(const void* base, int index) {
    if constexpr (S == ScaleType::F32) {
        return _mm256_loadu_ps(static_cast<const float*>(base) + index);
    } else {
        const __m128i half = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(static_cast<const std::uint16_t*>(base) + index));
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(half), 16));
    }
}

inline float sum8(__m256 v) {
    const __m128 folded = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_add_ps(folded, _mm_movehl_ps(folded, folded));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
}

template <ScaleType S>
inline float biasTerm(const void* biases, int rowOffset, const float* sums, int groups) {
    __m256 acc = _mm256_setzero_ps();
    int g = 0;
    for (; g + 8 <= groups; g += 8)
        acc = _mm256_fmadd_ps(scales8<S>(biases, rowOffset + g), _mm256_loadu_ps(sums + g), acc);
    float total = sum8(acc);
    for (; g < groups; ++g)
        total += scaleAt<S>(biases, rowOffset + g) * sums[g];
    return total;
}

inline __m256i widen8(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline __m256 low4(__m256i codes) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(codes, _mm256_set1_epi32(0xf)));
}

inline __m256 high4(__m256i codes) {
    return _mm256_cvtepi32_ps(_mm256_srli_epi32(codes, 4));
}

// One group's Σ code · x for one row: two independent sums, even and odd entries.
inline __m256 groupDot4(const std::uint8_t* row, const float* x, int first, int groupSize) {
    __m256 even = _mm256_setzero_ps(), odd = _mm256_setzero_ps();
    for (int column = first; column < first + groupSize; column += 32) {
        const __m256i a = widen8(row + column / 2);
        const __m256i b = widen8(row + column / 2 + 8);
        even = _mm256_fmadd_ps(low4(a), _mm256_loadu_ps(x + column), even);
        even = _mm256_fmadd_ps(low4(b), _mm256_loadu_ps(x + column + 8), even);
        odd = _mm256_fmadd_ps(high4(a), _mm256_loadu_ps(x + column + 16), odd);
        odd = _mm256_fmadd_ps(high4(b), _mm256_loadu_ps(x + column + 24), odd);
    }
    return _mm256_add_ps(even, odd);
}

inline __m256 groupDot8(const std::uint8_t* row, const float* x, int first, int groupSize) {
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    for (int column = first; column < first + groupSize; column += 16) {
        a = _mm256_fmadd_ps(_mm256_cvtepi32_ps(widen8(row + column)), _mm256_loadu_ps(x + column), a);
        b = _mm256_fmadd_ps(_mm256_cvtepi32_ps(widen8(row + column + 8)), _mm256_loadu_ps(x + column + 8), b);
    }
    return _mm256_add_ps(a, b);
}

// Two rows at a time: their loads of x are shared and four sums are in flight.
template <ScaleType S, int Bits>
void matVecRows(const QuantMatrix& w, const float* x, float* y, int rowBegin, int rowEnd) {
    const int groups = w.cols / w.groupSize;
    const std::size_t rowBytes = static_cast<std::size_t>(w.cols) * Bits / 8;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(w.codes);
    const float* sums = x + w.cols;
    const auto groupDot = [&](const std::uint8_t* row, int first) {
        return Bits == 4 ? groupDot4(row, x, first, w.groupSize) : groupDot8(row, x, first, w.groupSize);
    };
    int r = rowBegin;
    for (; r + 2 <= rowEnd; r += 2) {
        const std::uint8_t* row0 = bytes + r * rowBytes;
        const std::uint8_t* row1 = row0 + rowBytes;
        __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
        for (int g = 0; g < groups; ++g) {
            const int first = g * w.groupSize;
            const __m256 d0 = groupDot(row0, first);
            const __m256 d1 = groupDot(row1, first);
            acc0 = _mm256_fmadd_ps(d0, _mm256_set1_ps(scaleAt<S>(w.scales, r * groups + g)), acc0);
            acc1 = _mm256_fmadd_ps(d1, _mm256_set1_ps(scaleAt<S>(w.scales, (r + 1) * groups + g)), acc1);
        }
        y[r] = sum8(acc0) + biasTerm<S>(w.biases, r * groups, sums, groups);
        y[r + 1] = sum8(acc1) + biasTerm<S>(w.biases, (r + 1) * groups, sums, groups);
    }
    for (; r < rowEnd; ++r) {
        const std::uint8_t* row = bytes + r * rowBytes;
        __m256 acc = _mm256_setzero_ps();
        for (int g = 0; g < groups; ++g)
            acc = _mm256_fmadd_ps(groupDot(row, g * w.groupSize),
                                  _mm256_set1_ps(scaleAt<S>(w.scales, r * groups + g)), acc);
        y[r] = sum8(acc) + biasTerm<S>(w.biases, r * groups, sums, groups);
    }
}

void matVec(const QuantMatrix& w, const float* prepared, float* y, int rowBegin, int rowEnd) {
    const bool bf16 = w.scaleType == ScaleType::BF16;
    if (w.bits == 4) {
        if (bf16)
            matVecRows<ScaleType::BF16, 4>(w, prepared, y, rowBegin, rowEnd);
        else
            matVecRows<ScaleType::F32, 4>(w, prepared, y, rowBegin, rowEnd);
    } else {
        if (bf16)
            matVecRows<ScaleType::BF16, 8>(w, prepared, y, rowBegin, rowEnd);
        else
            matVecRows<ScaleType::F32, 8>(w, prepared, y, rowBegin, rowEnd);
    }
}

template <ScaleType S>
void dequantizeRows(const QuantMatrix& w, int rowBegin, int rowEnd, float* out) {
    const int groups = w.cols / w.groupSize;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(w.codes);
    const std::size_t rowBytes = static_cast<std::size_t>(w.cols) * w.bits / 8;
    const __m128i lowMask = _mm_set1_epi8(0x0f);
    for (int r = rowBegin; r < rowEnd; ++r) {
        const std::uint8_t* row = bytes + r * rowBytes;
        float* dst = out + static_cast<std::size_t>(r - rowBegin) * w.cols;
        for (int g = 0; g < groups; ++g) {
            const __m256 scale = _mm256_set1_ps(scaleAt<S>(w.scales, r * groups + g));
            const __m256 bias = _mm256_set1_ps(scaleAt<S>(w.biases, r * groups + g));
            const int first = g * w.groupSize;
            if (w.bits == 4) {
                for (int column = first; column < first + w.groupSize; column += 32) {
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + column / 2));
                    const __m128i low = _mm_and_si128(b, lowMask);
                    const __m128i high = _mm_and_si128(_mm_srli_epi16(b, 4), lowMask);
                    const __m128i first16 = _mm_unpacklo_epi8(low, high);
                    const __m128i last16 = _mm_unpackhi_epi8(low, high);
                    const __m128i parts[4] = {first16, _mm_srli_si128(first16, 8), last16,
                                              _mm_srli_si128(last16, 8)};
                    for (int part = 0; part < 4; ++part) {
                        const __m256 codes = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(parts[part]));
                        _mm256_storeu_ps(dst + column + 8 * part, _mm256_fmadd_ps(codes, scale, bias));
                    }
                }
            } else {
                for (int column = first; column < first + w.groupSize; column += 8)
                    _mm256_storeu_ps(dst + column,
                                     _mm256_fmadd_ps(_mm256_cvtepi32_ps(widen8(row + column)), scale, bias));
            }
        }
    }
}

void dequantize(const QuantMatrix& w, int rowBegin, int rowEnd, float* out) {
    if (w.scaleType == ScaleType::BF16)
        dequantizeRows<ScaleType::BF16>(w, rowBegin, rowEnd, out);
    else
        dequantizeRows<ScaleType::F32>(w, rowBegin, rowEnd, out);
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

constexpr Table table{"avx2", prepareEvenOdd, matVec, dequantize, dot, axpy, expSum, sumSquares};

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
