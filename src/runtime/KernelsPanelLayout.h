#pragma once

#include "runtime/Kernels.h"

namespace marlek::runtime::kernels {

// The sizes of a PanelMatrix for the SIMD versions. They are compiled for instruction sets this
// processor may lack and must call no inline function of a shared header (the linker could keep
// their copy of it for everyone), so each file that includes this gets a copy of its own.
namespace {

struct PanelLayout {
    int groups;
    std::size_t codeBytes;
    std::size_t groupBytes;
    std::size_t panelBytes;

    explicit PanelLayout(const PanelMatrix& w)
        : groups(w.cols / w.groupSize)
        , codeBytes(static_cast<std::size_t>(PanelMatrix::panelRows) * w.groupSize * w.bits / 8)
        , groupBytes(codeBytes + 2 * PanelMatrix::panelRows * (w.scaleType == ScaleType::BF16 ? 2 : 4))
        , panelBytes(groupBytes * static_cast<std::size_t>(groups)) {}

    const std::uint8_t* group(const PanelMatrix& w, int panel, int g) const {
        return w.data + panelBytes * static_cast<std::size_t>(panel) +
               groupBytes * static_cast<std::size_t>(g);
    }
};

} // namespace

} // namespace marlek::runtime::kernels
