// The quantized products on arm64 with the dot-product instructions (SDOT). This file is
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

// Runs one panel for Tokens inputs in tiles of eight rows: quarter takes 0, then 2. A tile starts
// only while its first row is below rows. Each tile gets y moved down four rows per quarter, plus
// the count of rows left from that tile on. For rows 12 the tiles get (y, 12) and (y + 8, 4); for
// rows 5 only (y, 5).
template <ScaleType S, int Bits, int Tokens>
void panelTiles(const PanelMatrix& w, int panel, int rows, const std::int8_t* x, const float* xScales,
                const float* xSums, const float* xResiduals, float* y, int ldy) {
    // Eight rows at a time (two quarters of the panel), so that the sums of four inputs stay in
    // registers.
    for (int quarter = 0; quarter < 4 && 4 * quarter < rows; quarter += 2)
        panelTile<S, Bits, 2, Tokens>(w, panel, quarter, x, xScales, xSums, xResiduals, y + 4 * quarter,
                                      static_cast<std::size_t>(ldy), rows - 4 * quarter);
}

// Walks the range one panel at a time. The panel index is first / panelRows while rows counts from
// first, so rowBegin has to sit on a panel boundary for both to describe the same rows. The last
// panel is short when rowEnd cuts it.
template <ScaleType S, int Bits>
void blockedPanels(const PanelMatrix& w, int rowBegin, int rowEnd, const std::int8_t* x, const float* xScales,
                   const float* xSums, const float* xResiduals, int n, float* y, int ldy) {
    const int groups = w.groupsPerRow();
    for (int first = rowBegin; first < rowEnd; first += PanelMatrix::panelRows) {
        const int panel = first / PanelMatrix::panelRows;
        const int rows = std::min(PanelMatrix::panelRows, rowEnd - first);
        int t = 0;
        // Pointers for one token: its codes advance by cols, its per-group scales, sums and
        // residuals by the group count, and its outputs by ldy, already moved on to row first.
        const auto at = [&](int token) {
            return std::tuple{x + static_cast<std::size_t>(token) * w.cols,
                              xScales + static_cast<std::size_t>(token) * groups,
                              xSums + static_cast<std::size_t>(token) * groups,
                              xResiduals + static_cast<std::size_t>(token) * groups,
                              y + static_cast<std::size_t>(token) * ldy + first};
        };
        // Four tokens per pass, then the remainder through the matching instantiation: n 7 runs
        // one pass at t 0 and the three-token case at t 4, while n 8 leaves nothing for the
        // switch.
        for (; t + 4 <= n; t += 4) {
            const auto [input, scales, sums, residuals, out] = at(t);
            panelTiles<S, Bits, 4>(w, panel, rows, input, scales, sums, residuals, out, ldy);
        }
        const auto [input, scales, sums, residuals, out] = at(t);
        switch (n - t) {
        case 3:
            panelTiles<S, Bits, 3>(w, panel, rows, input, scales, sums, residuals, out, ldy);
            break;
        case 2:
            panelTiles<S, Bits, 2>(w, panel, rows, input, scales, sums, residuals, out, ldy);
            break;
        case 1:
            panelTiles<S, Bits, 1>(w, panel, rows, input, scales, sums, residuals, out, ldy);
            break;
        default:
            break;
        }
    }
}

} // namespace

namespace neondot {

// The single-token product, done entirely by panelProduct from the shared products include.
void matVecPanels(const PanelMatrix& w, const std::int8_t* x, const float* xScales, const float* xSums,
                  const float* xResiduals, float* y, int rowBegin, int rowEnd) {
    panelProduct(w, x, xScales, xSums, xResiduals, y, rowBegin, rowEnd);
}

// Picks one of four instantiations by scale type and code width; any width other than 4 takes the
// 8-bit one.
void gemmPanels(const PanelMatrix& w, int rowBegin, int rowEnd, const std::int8_t* x, const float* xScales,
                const float* xSums, const float* xResiduals, int n, float* y, int ldy) {
    const bool bf16 = w.scaleType == ScaleType::BF16;
    if (w.bits == 4)
        (bf16 ? blockedPanels<ScaleType::BF16, 4> : blockedPanels<ScaleType::F32, 4>)(w, rowBegin, rowEnd, x,
                                                                                      xScales, xSums,
                                                                                      xResiduals, n, y, ldy);
    else
        (bf16 ? blockedPanels<ScaleType::BF16, 8> : blockedPanels<ScaleType::F32, 8>)(w, rowBegin, rowEnd, x,
                                                                                      xScales, xSums,
                                                                                      xResiduals, n, y, ldy);
}

} // namespace neondot

} // namespace marlek::runtime::kernels

#endif
