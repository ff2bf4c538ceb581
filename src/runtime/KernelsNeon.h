#pragma once

// The parts of the arm64 kernels that are compiled for the dot-product instructions, for the
// table that the plain Advanced SIMD file assembles.
#include "runtime/Kernels.h"

namespace marlek::runtime::kernels::neondot {

void matVecPanels(const PanelMatrix& w, const std::int8_t* x, const float* xScales, const float* xSums,
                  const float* xResiduals, float* y, int rowBegin, int rowEnd);
void gemmPanels(const PanelMatrix& w, int rowBegin, int rowEnd, const std::int8_t* x, const float* xScales,
                const float* xSums, const float* xResiduals, int n, float* y, int ldy);

} // namespace marlek::runtime::kernels::neondot
