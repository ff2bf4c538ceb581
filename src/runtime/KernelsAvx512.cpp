// The kernels in AVX-512 (F, BW, DQ, VL with FMA). This file is compiled for that instruction set
// and is only entered after the processor said it has it. It calls no inline function of a shared
// header (the linker could keep this file's AVX-512 copy of it for everyone), only its own.
#include "runtime/Kernels.h"

#if defined(__x86_64__)

// GCC 12 reports its own intrinsics' deliberately undefined vectors as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace marlek::runtime::kernels {

namespace {

// The sum of 16 lanes (GCC 12 warns falsely inside _mm512_reduce_add_ps).
inline float sum16(__m512 v) {
    const __m256 folded = _mm256_add_ps(_mm512_castps512_ps256(v), _mm512_extractf32x8_ps(v, 1));
    const __m128 quads = _mm_add_ps(_mm256_castps256_ps128(folded), _mm256_extractf128_ps(folded, 1));
    const __m128 pairs = _mm_add_ps(quads, _mm_movehl_ps(quads, quads));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
}

template <ScaleType S>
inline float scaleAt(const void* base, int index) {
    if constexpr (S == ScaleType::F32)
        return static_cast<const float*>(base)[index];
    else
        return _mm_cvtss_f32(_mm_castsi128_ps(
            _mm_cvtsi32_si128(static_cast<int>(static_cast<const std::uint16_t*>(base)[index]) << 16)));
}

// 16 scales or biases as floats.
template <ScaleType S>
inline __m512 scales16(const void* base, int index) {
    if constexpr (S == ScaleType::F32) {
        return _mm512_loadu_ps(static_cast<const float*>(base) + index);
    } else {
        const __m256i half = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(static_cast<const std::uint16_t*>(base) + index));
        return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(half), 16));
    }
}

// Σ_g bias[g] · sum[g] over one row's groups.
template <ScaleType S>
inline float biasTerm(const void* biases, int rowOffset, const float* sums, int groups) {
    __m512 acc = _mm512_setzero_ps();
    int g = 0;
    for (; g + 16 <= groups; g += 16)
        acc = _mm512_fmadd_ps(scales16<S>(biases, rowOffset + g), _mm512_loadu_ps(sums + g), acc);
    float total = sum16(acc);
    for (; g < groups; ++g)
        total += scaleAt<S>(biases, rowOffset + g) * sums[g];
    return total;
}

inline __m512 codesLow(__m128i bytes) {
    return _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_cvtepu8_epi32(bytes), _mm512_set1_epi32(0xf)));
}

inline __m512 codesHigh(__m128i bytes) {
    return _mm512_cvtepi32_ps(_mm512_srli_epi32(_mm512_cvtepu8_epi32(bytes), 4));
}

inline __m128i load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Four rows at a time share every load of x and keep eight independent sums in flight.
template <ScaleType S>
void matVec4Bit(const QuantMatrix& w, const float* x, float* y, int rowBegin, int rowEnd) {
    const int groups = w.cols / w.groupSize;
    const int chunks = w.groupSize / 32;
    const std::size_t rowBytes = static_cast<std::size_t>(w.cols) / 2;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(w.codes);
    const float* sums = x + w.cols;
    int r = rowBegin;
    for (; r + 4 <= rowEnd; r += 4) {
        const std::uint8_t* row0 = bytes + r * rowBytes;
        const std::uint8_t* row1 = row0 + rowBytes;
        const std::uint8_t* row2 = row1 + rowBytes;
        const std::uint8_t* row3 = row2 + rowBytes;
        __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
        __m512 acc2 = _mm512_setzero_ps(), acc3 = _mm512_setzero_ps();
        for (int g = 0; g < groups; ++g) {
            __m512 even0 = _mm512_setzero_ps(), odd0 = _mm512_setzero_ps();
            __m512 even1 = _mm512_setzero_ps(), odd1 = _mm512_setzero_ps();
            __m512 even2 = _mm512_setzero_ps(), odd2 = _mm512_setzero_ps();
            __m512 even3 = _mm512_setzero_ps(), odd3 = _mm512_setzero_ps();
            for (int chunk = 0; chunk < chunks; ++chunk) {
                const int column = g * w.groupSize + chunk * 32;
                const __m512 xEven = _mm512_loadu_ps(x + column);
                const __m512 xOdd = _mm512_loadu_ps(x + column + 16);
                const int offset = column / 2;
                const __m128i b0 = load16(row0 + offset);
                const __m128i b1 = load16(row1 + offset);
                const __m128i b2 = load16(row2 + offset);
                const __m128i b3 = load16(row3 + offset);
                even0 = _mm512_fmadd_ps(codesLow(b0), xEven, even0);
                odd0 = _mm512_fmadd_ps(codesHigh(b0), xOdd, odd0);
                even1 = _mm512_fmadd_ps(codesLow(b1), xEven, even1);
                odd1 = _mm512_fmadd_ps(codesHigh(b1), xOdd, odd1);
                even2 = _mm512_fmadd_ps(codesLow(b2), xEven, even2);
                odd2 = _mm512_fmadd_ps(codesHigh(b2), xOdd, odd2);
                even3 = _mm512_fmadd_ps(codesLow(b3), xEven, even3);
                odd3 = _mm512_fmadd_ps(codesHigh(b3), xOdd, odd3);
            }
            const int index = r * groups + g;
            acc0 = _mm512_fmadd_ps(_mm512_add_ps(even0, odd0), _mm512_set1_ps(scaleAt<S>(w.scales, index)),
                                   acc0);
            acc1 = _mm512_fmadd_ps(_mm512_add_ps(even1, odd1),
                                   _mm512_set1_ps(scaleAt<S>(w.scales, index + groups)), acc1);
            acc2 = _mm512_fmadd_ps(_mm512_add_ps(even2, odd2),
                                   _mm512_set1_ps(scaleAt<S>(w.scales, index + 2 * groups)), acc2);
            acc3 = _mm512_fmadd_ps(_mm512_add_ps(even3, odd3),
                                   _mm512_set1_ps(scaleAt<S>(w.scales, index + 3 * groups)), acc3);
        }
        y[r] = sum16(acc0) + biasTerm<S>(w.biases, r * groups, sums, groups);
        y[r + 1] = sum16(acc1) + biasTerm<S>(w.biases, (r + 1) * groups, sums, groups);
        y[r + 2] = sum16(acc2) + biasTerm<S>(w.biases, (r + 2) * groups, sums, groups);
        y[r + 3] = sum16(acc3) + biasTerm<S>(w.biases, (r + 3) * groups, sums, groups);
    }
    for (; r < rowEnd; ++r) {
        const std::uint8_t* row = bytes + r * rowBytes;
        __m512 acc = _mm512_setzero_ps();
        for (int g = 0; g < groups; ++g) {
            __m512 even = _mm512_setzero_ps(), odd = _mm512_setzero_ps();
            for (int chunk = 0; chunk < chunks; ++chunk) {
                const int column = g * w.groupSize + chunk * 32;
                const __m128i b = load16(row + column / 2);
                even = _mm512_fmadd_ps(codesLow(b), _mm512_loadu_ps(x + column), even);
                odd = _mm512_fmadd_ps(codesHigh(b), _mm512_loadu_ps(x + column + 16), odd);
            }
            acc = _mm512_fmadd_ps(_mm512_add_ps(even, odd),
                                  _mm512_set1_ps(scaleAt<S>(w.scales, r * groups + g)), acc);
        }
        y[r] = sum16(acc) + biasTerm<S>(w.biases, r * groups, sums, groups);
    }
}

inline __m512 codes8(const std::uint8_t* p) {
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(load16(p)));
}

template <ScaleType S>
void matVec8Bit(const QuantMatrix& w, const float* x, float* y, int rowBegin, int rowEnd) {
    const int groups = w.cols / w.groupSize;
    const int chunks = w.groupSize / 16;
    const std::size_t rowBytes = static_cast<std::size_t>(w.cols);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(w.codes);
    const float* sums = x + w.cols;
    int r = rowBegin;
    for (; r + 2 <= rowEnd; r += 2) {
        const std::uint8_t* row0 = bytes + r * rowBytes;
        const std::uint8_t* row1 = row0 + rowBytes;
        __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
        for (int g = 0; g < groups; ++g) {
            __m512 a0 = _mm512_setzero_ps(), b0 = _mm512_setzero_ps();
            __m512 a1 = _mm512_setzero_ps(), b1 = _mm512_setzero_ps();
            int chunk = 0;
            for (; chunk + 2 <= chunks; chunk += 2) {
                const int column = g * w.groupSize + chunk * 16;
                const __m512 xa = _mm512_loadu_ps(x + column);
                const __m512 xb = _mm512_loadu_ps(x + column + 16);
                a0 = _mm512_fmadd_ps(codes8(row0 + column), xa, a0);
                b0 = _mm512_fmadd_ps(codes8(row0 + column + 16), xb, b0);
                a1 = _mm512_fmadd_ps(codes8(row1 + column), xa, a1);
                b1 = _mm512_fmadd_ps(codes8(row1 + column + 16), xb, b1);
            }
            const int index = r * groups + g;
            acc0 = _mm512_fmadd_ps(_mm512_add_ps(a0, b0), _mm512_set1_ps(scaleAt<S>(w.scales, index)), acc0);
            acc1 = _mm512_fmadd_ps(_mm512_add_ps(a1, b1),
                                   _mm512_set1_ps(scaleAt<S>(w.scales, index + groups)), acc1);
        }
        y[r] = sum16(acc0) + biasTerm<S>(w.biases, r * groups, sums, groups);
        y[r + 1] = sum16(acc1) + biasTerm<S>(w.biases, (r + 1) * groups, sums, groups);
    }
    for (; r < rowEnd; ++r) {
        const std::uint8_t* row = bytes + r * rowBytes;
        __m512 acc = _mm512_setzero_ps();
        for (int g = 0; g < groups; ++g) {
            __m512 a = _mm512_setzero_ps(), b = _mm512_setzero_ps();
            for (int chunk = 0; chunk + 2 <= chunks; chunk += 2) {
                const int column = g * w.groupSize + chunk * 16;
                a = _mm512_fmadd_ps(codes8(row + column), _mm512_loadu_ps(x + column), a);
                b = _mm512_fmadd_ps(codes8(row + column + 16), _mm512_loadu_ps(x + column + 16), b);
            }
            acc = _mm512_fmadd_ps(_mm512_add_ps(a, b), _mm512_set1_ps(scaleAt<S>(w.scales, r * groups + g)),
                                  acc);
        }
        y[r] = sum16(acc) + biasTerm<S>(w.biases, r * groups, sums, groups);
    }
}

void matVec(const QuantMatrix& w, const float* prepared, float* y, int rowBegin, int rowEnd) {
    if (w.bits == 4) {
        if (w.scaleType == ScaleType::BF16)
            matVec4Bit<ScaleType::BF16>(w, prepared, y, rowBegin, rowEnd);
        else
            matVec4Bit<ScaleType::F32>(w, prepared, y, rowBegin, rowEnd);
    } else {
        if (w.scaleType == ScaleType::BF16)
            matVec8Bit<ScaleType::BF16>(w, prepared, y, rowBegin, rowEnd);
        else
            matVec8Bit<ScaleType::F32>(w, prepared, y, rowBegin, rowEnd);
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
            const __m512 scale = _mm512_set1_ps(scaleAt<S>(w.scales, r * groups + g));
            const __m512 bias = _mm512_set1_ps(scaleAt<S>(w.biases, r * groups + g));
            const int first = g * w.groupSize;
            if (w.bits == 4) {
                for (int column = first; column < first + w.groupSize; column += 32) {
                    const __m128i b = load16(row + column / 2);
                    const __m128i low = _mm_and_si128(b, lowMask);
                    const __m128i high = _mm_and_si128(_mm_srli_epi16(b, 4), lowMask);
                    const __m128i first16 = _mm_unpacklo_epi8(low, high);
                    const __m128i last16 = _mm_unpackhi_epi8(low, high);
                    _mm512_storeu_ps(
                        dst + column,
                        _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(first16)), scale, bias));
                    _mm512_storeu_ps(
                        dst + column + 16,
                        _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(last16)), scale, bias));
                }
            } else {
                for (int column = first; column < first + w.groupSize; column += 16)
                    _mm512_storeu_ps(dst + column, _mm512_fmadd_ps(codes8(row + column), scale, bias));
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

inline __mmask16 tailMask(int remaining) {
    return static_cast<__mmask16>((1u << remaining) - 1);
}

float dot(const float* a, const float* b, int n) {
    __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), acc0);
        acc1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16), acc1);
    }
    for (; i < n; i += 16) {
        const __mmask16 mask = n - i >= 16 ? static_cast<__mmask16>(0xffff) : tailMask(n - i);
        acc0 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mask, a + i), _mm512_maskz_loadu_ps(mask, b + i), acc0);
    }
    return sum16(_mm512_add_ps(acc0, acc1));
}

void axpy(float a, const float* x, float* y, int n) {
    const __m512 factor = _mm512_set1_ps(a);
    for (int i = 0; i < n; i += 16) {
        const __mmask16 mask = n - i >= 16 ? static_cast<__mmask16>(0xffff) : tailMask(n - i);
        const __m512 sum =
            _mm512_fmadd_ps(factor, _mm512_maskz_loadu_ps(mask, x + i), _mm512_maskz_loadu_ps(mask, y + i));
        _mm512_mask_storeu_ps(y + i, mask, sum);
    }
}

// e^x to about one unit in the last place: x = n·ln 2 + r with |r| ≤ ln 2 / 2, a polynomial for
// e^r, and the exponent added exactly by scalef. Below the smallest normal result the answer is 0.
inline __m512 exp16(__m512 x) {
    const __m512 tooSmall = _mm512_set1_ps(-87.33654f);
    const __mmask16 zero = _mm512_cmp_ps_mask(x, tooSmall, _CMP_LT_OQ);
    x = _mm512_min_ps(x, _mm512_set1_ps(88.72283f));
    x = _mm512_max_ps(x, tooSmall);
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_maskz_mov_ps(static_cast<__mmask16>(~zero), _mm512_scalef_ps(p, n));
}

float expSum(float* x, int n, float shift) {
    const __m512 offset = _mm512_set1_ps(shift);
    __m512 acc = _mm512_setzero_ps();
    for (int i = 0; i < n; i += 16) {
        const __mmask16 mask = n - i >= 16 ? static_cast<__mmask16>(0xffff) : tailMask(n - i);
        const __m512 value = exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, x + i), offset));
        _mm512_mask_storeu_ps(x + i, mask, value);
        acc = _mm512_mask_add_ps(acc, mask, acc, value);
    }
    return sum16(acc);
}

float sumSquares(const float* x, int n) {
    __m512 acc = _mm512_setzero_ps();
    for (int i = 0; i < n; i += 16) {
        const __mmask16 mask = n - i >= 16 ? static_cast<__mmask16>(0xffff) : tailMask(n - i);
        const __m512 value = _mm512_maskz_loadu_ps(mask, x + i);
        acc = _mm512_fmadd_ps(value, value, acc);
    }
    return sum16(acc);
}

constexpr Table table{"avx512", prepareEvenOdd, matVec, dequantize, dot, axpy, expSum, sumSquares};

} // namespace

const Table* avx512() {
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                                  __builtin_cpu_supports("fma");
    return supported ? &table : nullptr;
}

} // namespace marlek::runtime::kernels

#else

namespace marlek::runtime::kernels {
const Table* avx512() {
    return nullptr;
}
} // namespace marlek::runtime::kernels

#endif
