// The quantized products on arm64 with the dot-product instructions (SDOT/UDOT). This file is
// compiled for them and only entered after the processor said it has them.
#include "runtime/KernelsNeon.h"

#if defined(__aarch64__)

#if !defined(__ARM_FEATURE_DOTPROD)
#error "this file must be compiled with the dot-product instructions enabled"
#endif

#include "runtime/KernelsNeonProducts.inc"

#include <algorithm>
#include <tuple>

namespace marlek::runtime::kernels {

namespace {

// A panel of gemmPanelRows rows unpacked into the scratch: for every 4 columns the panel's rows'
// 4 codes one after the other (so that one 16-byte load holds 4 rows × 4 columns, the operand of
// one dot product by lane), then per group the rows' scales, biases and, for 8-bit codes, the sums
// of their codes. Rows past the matrix's end are zero.
struct Panel {
    std::uint32_t* codes; // cols / 4 × gemmPanelRows words of 4 codes
    float* scales;        // groups × gemmPanelRows
    float* biases;        // groups × gemmPanelRows
    std::int32_t* codeSums;
};

constexpr int panelRows = gemmPanelRows;

Panel panelIn(std::uint8_t* scratch, int cols, int groups) {
    auto* base = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(scratch) + 63) &
                                                 ~std::uintptr_t{63});
    Panel panel;
    panel.codes = reinterpret_cast<std::uint32_t*>(base);
    panel.scales = reinterpret_cast<float*>(base + static_cast<std::size_t>(cols) * panelRows);
    panel.biases = panel.scales + static_cast<std::size_t>(groups) * panelRows;
    panel.codeSums =
        reinterpret_cast<std::int32_t*>(panel.biases + static_cast<std::size_t>(groups) * panelRows);
    return panel;
}

// Writes 16 codes of columns [column, column + 16) of panel row i.
inline void storeCodes(const Panel& panel, int i, int column, uint8x16_t codes) {
    std::uint32_t* out = panel.codes + static_cast<std::size_t>(column / 4) * panelRows + i;
    const uint32x4_t words = vreinterpretq_u32_u8(codes);
    vst1q_lane_u32(out, words, 0);
    vst1q_lane_u32(out + panelRows, words, 1);
    vst1q_lane_u32(out + 2 * panelRows, words, 2);
    vst1q_lane_u32(out + 3 * panelRows, words, 3);
}

template <ScaleType S, int Bits>
void pack(const QuantMatrix& w, int r0, int rows, const Panel& panel) {
    const int groups = w.cols / w.groupSize;
    const std::size_t rowBytes = static_cast<std::size_t>(w.cols) * Bits / 8;
    const uint8x16_t lowNibbles = vdupq_n_u8(0x0f);
    for (int i = 0; i < panelRows; ++i) {
        if (i >= rows) {
            for (int column = 0; column < w.cols; column += 16)
                storeCodes(panel, i, column, vdupq_n_u8(0));
            for (int g = 0; g < groups; ++g) {
                panel.scales[g * panelRows + i] = 0.0f;
                panel.biases[g * panelRows + i] = 0.0f;
                panel.codeSums[g * panelRows + i] = 0;
            }
            continue;
        }
        const std::size_t r = static_cast<std::size_t>(r0 + i);
        const std::uint8_t* row = reinterpret_cast<const std::uint8_t*>(w.codes) + r * rowBytes;
        for (int column = 0; column < w.cols; column += 32) {
            if constexpr (Bits == 4) {
                const uint8x16_t bytes = vld1q_u8(row + column / 2);
                const uint8x16_t even = vandq_u8(bytes, lowNibbles);
                const uint8x16_t odd = vshrq_n_u8(bytes, 4);
                storeCodes(panel, i, column, vzip1q_u8(even, odd));
                storeCodes(panel, i, column + 16, vzip2q_u8(even, odd));
            } else {
                storeCodes(panel, i, column, vld1q_u8(row + column));
                storeCodes(panel, i, column + 16, vld1q_u8(row + column + 16));
            }
        }
        for (int g = 0; g < groups; ++g) {
            panel.scales[g * panelRows + i] = scaleAt<S>(w.scales, r * groups + g);
            panel.biases[g * panelRows + i] = scaleAt<S>(w.biases, r * groups + g);
            if constexpr (Bits == 8) {
                std::int32_t sum = 0;
                for (int column = g * w.groupSize; column < (g + 1) * w.groupSize; column += 16)
                    sum += vaddlvq_u8(vld1q_u8(row + column));
                panel.codeSums[g * panelRows + i] = sum;
            }
        }
    }
}

// 4-bit codes and input bytes are both signed bytes to SDOT; 8-bit codes go to UDOT as they are,
// with the input shifted to x + 128, and 128 · Σ code taken off per group.
template <int Bits, int Lane>
inline void dotByLane(int32x4_t& acc, int8x16_t codes, int8x16_t input) {
    if constexpr (Bits == 4)
        acc = vdotq_laneq_s32(acc, codes, input, Lane);
    else
        acc = vreinterpretq_s32_u32(vdotq_laneq_u32(vreinterpretq_u32_s32(acc), vreinterpretq_u8_s8(codes),
                                                    vreinterpretq_u8_s8(input), Lane));
}

// Eight rows of the panel, from `half` · 8 on, times `Tokens` inputs from t on.
template <int Bits, int Tokens>
void tile(const Panel& panel, int half, int rows, const QuantMatrix& w, const std::int8_t* x,
          const float* xScales, const float* xSums, int t, float* y, int ldy, int r0) {
    const int groups = w.cols / w.groupSize;
    const int8x16_t flip = vdupq_n_s8(static_cast<std::int8_t>(0x80));
    float32x4_t acc[2][Tokens];
    for (auto& quad : acc)
        for (auto& a : quad)
            a = vdupq_n_f32(0.0f);
    const std::int8_t* inputs[Tokens];
    for (int k = 0; k < Tokens; ++k)
        inputs[k] = x + static_cast<std::size_t>(t + k) * w.cols;
    const auto* codes = reinterpret_cast<const std::int8_t*>(panel.codes) + half * 32;
    for (int g = 0; g < groups; ++g) {
        int32x4_t sum[2][Tokens];
        for (auto& quad : sum)
            for (auto& s : quad)
                s = vdupq_n_s32(0);
        const int begin = g * w.groupSize;
        for (int c = begin; c < begin + w.groupSize; c += 16) {
            int8x16_t input[Tokens];
            for (int k = 0; k < Tokens; ++k) {
                input[k] = vld1q_s8(inputs[k] + c);
                if constexpr (Bits == 8)
                    input[k] = veorq_s8(input[k], flip);
            }
            // Four words of 4 columns; each 64 bytes, of which this half's 32.
            const std::int8_t* block = codes + static_cast<std::size_t>(c) * panelRows;
            const auto step = [&]<int Lane>() {
                const int8x16_t w0 = vld1q_s8(block + Lane * 64);
                const int8x16_t w1 = vld1q_s8(block + Lane * 64 + 16);
                for (int k = 0; k < Tokens; ++k) {
                    dotByLane<Bits, Lane>(sum[0][k], w0, input[k]);
                    dotByLane<Bits, Lane>(sum[1][k], w1, input[k]);
                }
            };
            step.template operator()<0>();
            step.template operator()<1>();
            step.template operator()<2>();
            step.template operator()<3>();
        }
        for (int q = 0; q < 2; ++q) {
            const std::size_t at = static_cast<std::size_t>(g) * panelRows + half * 8 + q * 4;
            const float32x4_t scales = vld1q_f32(panel.scales + at);
            const float32x4_t biases = vld1q_f32(panel.biases + at);
            int32x4_t correction = vdupq_n_s32(0);
            if constexpr (Bits == 8)
                correction = vshlq_n_s32(vld1q_s32(panel.codeSums + at), 7);
            for (int k = 0; k < Tokens; ++k) {
                const std::size_t group = static_cast<std::size_t>(t + k) * groups + g;
                const int32x4_t exact = vsubq_s32(sum[q][k], correction);
                acc[q][k] = vfmaq_f32(acc[q][k], vcvtq_f32_s32(exact), vmulq_n_f32(scales, xScales[group]));
                acc[q][k] = vfmaq_n_f32(acc[q][k], biases, xSums[group]);
            }
        }
    }
    for (int q = 0; q < 2; ++q) {
        const int first = half * 8 + q * 4;
        for (int k = 0; k < Tokens; ++k) {
            float* out = y + static_cast<std::size_t>(t + k) * ldy + r0 + first;
            if (first + 4 <= rows) {
                vst1q_f32(out, acc[q][k]);
            } else {
                float lanes[4];
                vst1q_f32(lanes, acc[q][k]);
                for (int lane = 0; lane < rows - first; ++lane)
                    out[lane] = lanes[lane];
            }
        }
    }
}

template <int Bits>
void panelProduct(const Panel& panel, int rows, const QuantMatrix& w, const std::int8_t* x,
                  const float* xScales, const float* xSums, int n, float* y, int ldy, int r0) {
    for (int half = 0; half * 8 < rows; ++half) {
        int t = 0;
        for (; t + 4 <= n; t += 4)
            tile<Bits, 4>(panel, half, rows, w, x, xScales, xSums, t, y, ldy, r0);
        switch (n - t) {
        case 3:
            tile<Bits, 3>(panel, half, rows, w, x, xScales, xSums, t, y, ldy, r0);
            break;
        case 2:
            tile<Bits, 2>(panel, half, rows, w, x, xScales, xSums, t, y, ldy, r0);
            break;
        case 1:
            tile<Bits, 1>(panel, half, rows, w, x, xScales, xSums, t, y, ldy, r0);
            break;
        default:
            break;
        }
    }
}

template <ScaleType S, int Bits>
void blockedProduct(const QuantMatrix& w, int rowBegin, int rowEnd, const std::int8_t* x,
                    const float* xScales, const float* xSums, int n, float* y, int ldy,
                    std::uint8_t* scratch) {
    const Panel panel = panelIn(scratch, w.cols, w.groupsPerRow());
    for (int r0 = rowBegin; r0 < rowEnd; r0 += panelRows) {
        const int rows = std::min(panelRows, rowEnd - r0);
        pack<S, Bits>(w, r0, rows, panel);
        panelProduct<Bits>(panel, rows, w, x, xScales, xSums, n, y, ldy, r0);
    }
}

template <ScaleType S, int Bits, int Tokens>
void panelTiles(const PanelMatrix& w, int panel, int rows, const std::int8_t* x, const float* xScales,
                const float* xSums, float* y, int ldy) {
    // Eight rows at a time (two quarters of the panel), so that the sums of four inputs stay in
    // registers.
    for (int quarter = 0; quarter < 4 && 4 * quarter < rows; quarter += 2)
        panelTile<S, Bits, 2, Tokens>(w, panel, quarter, x, xScales, xSums, y + 4 * quarter,
                                      static_cast<std::size_t>(ldy), rows - 4 * quarter);
}

template <ScaleType S, int Bits>
void blockedPanels(const PanelMatrix& w, int rowBegin, int rowEnd, const std::int8_t* x, const float* xScales,
                   const float* xSums, int n, float* y, int ldy) {
    const int groups = w.groupsPerRow();
    for (int first = rowBegin; first < rowEnd; first += PanelMatrix::panelRows) {
        const int panel = first / PanelMatrix::panelRows;
        const int rows = std::min(PanelMatrix::panelRows, rowEnd - first);
        int t = 0;
        const auto at = [&](int token) {
            return std::tuple{x + static_cast<std::size_t>(token) * w.cols,
                              xScales + static_cast<std::size_t>(token) * groups,
                              xSums + static_cast<std::size_t>(token) * groups,
                              y + static_cast<std::size_t>(token) * ldy + first};
        };
        for (; t + 4 <= n; t += 4) {
            const auto [input, scales, sums, out] = at(t);
            panelTiles<S, Bits, 4>(w, panel, rows, input, scales, sums, out, ldy);
        }
        const auto [input, scales, sums, out] = at(t);
        switch (n - t) {
        case 3:
            panelTiles<S, Bits, 3>(w, panel, rows, input, scales, sums, out, ldy);
            break;
        case 2:
            panelTiles<S, Bits, 2>(w, panel, rows, input, scales, sums, out, ldy);
            break;
        case 1:
            panelTiles<S, Bits, 1>(w, panel, rows, input, scales, sums, out, ldy);
            break;
        default:
            break;
        }
    }
}

} // namespace

namespace neondot {

void matVecPanels(const PanelMatrix& w, const std::int8_t* x, const float* xScales, const float* xSums,
                  float* y, int rowBegin, int rowEnd) {
    panelProduct(w, x, xScales, xSums, y, rowBegin, rowEnd);
}

void gemmPanels(const PanelMatrix& w, int rowBegin, int rowEnd, const std::int8_t* x, const float* xScales,
                const float* xSums, int n, float* y, int ldy) {
    const bool bf16 = w.scaleType == ScaleType::BF16;
    if (w.bits == 4)
        (bf16 ? blockedPanels<ScaleType::BF16, 4>
              : blockedPanels<ScaleType::F32, 4>)(w, rowBegin, rowEnd, x, xScales, xSums, n, y, ldy);
    else
        (bf16 ? blockedPanels<ScaleType::BF16, 8>
              : blockedPanels<ScaleType::F32, 8>)(w, rowBegin, rowEnd, x, xScales, xSums, n, y, ldy);
}

void matVecQ8(const QuantMatrix& w, const std::int8_t* x, const float* xScales, const float* xSums, float* y,
              int rowBegin, int rowEnd) {
    product(w, x, xScales, xSums, y, rowBegin, rowEnd);
}

void gemmQ8(const QuantMatrix& w, int rowBegin, int rowEnd, const std::int8_t* x, const float* xScales,
            const float* xSums, int n, float* y, int ldy, std::uint8_t* scratch) {
    const bool bf16 = w.scaleType == ScaleType::BF16;
    if (w.bits == 4)
        (bf16 ? blockedProduct<ScaleType::BF16, 4> : blockedProduct<ScaleType::F32, 4>)(w, rowBegin, rowEnd,
                                                                                        x, xScales, xSums, n,
                                                                                        y, ldy, scratch);
    else
        (bf16 ? blockedProduct<ScaleType::BF16, 8> : blockedProduct<ScaleType::F32, 8>)(w, rowBegin, rowEnd,
                                                                                        x, xScales, xSums, n,
                                                                                        y, ldy, scratch);
}

} // namespace neondot

} // namespace marlek::runtime::kernels

#endif
