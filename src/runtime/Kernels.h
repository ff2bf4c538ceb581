#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The inner loops of inference, in one portable version and in SIMD versions for the instruction
// sets this machine may have. The best version the processor supports is chosen at run time; every
// version gives the results of the portable one within float rounding.
namespace marlek::runtime::kernels {

// How the per-group scales and biases of a quantized matrix are stored.
enum class ScaleType : std::uint8_t { BF16, F32 };

// A matrix of rows × cols weights in MLX affine quantization: each row's codes packed least
// significant bits first into 32-bit words, and one scale and one bias per groupSize columns, so
// that a weight is scale × code + bias of its group.
struct QuantMatrix {
    const std::uint32_t* codes = nullptr; // rows × wordsPerRow()
    const void* scales = nullptr;         // rows × groupsPerRow(), of scaleType
    const void* biases = nullptr;         // rows × groupsPerRow(), of scaleType
    ScaleType scaleType = ScaleType::BF16;
    int rows = 0;
    int cols = 0;
    int bits = 4;       // 4 or 8
    int groupSize = 64; // a multiple of 32 that divides cols

    int wordsPerRow() const { return cols / 32 * bits; }
    int groupsPerRow() const { return cols / groupSize; }
};

// The same weights repacked once at load for the kernels: rows in panels of 16 (the last one padded
// with zero codes, scales and biases), and in each panel group after group: the codes of the 16
// rows, then their 16 scales, then their 16 biases. The codes of a group come in chunks of 64
// bytes, byte 4·r + i of a chunk belonging to row r: with 4 bits, chunk k holds columns
// 8k + i (low nibble) and 8k + 4 + i (high nibble) of the group; with 8 bits, column 4k + i. Four
// consecutive input bytes broadcast to every 32-bit lane then meet four codes of each row, and
// a byte dot product per lane adds to the 16 rows' sums at once.
struct PanelMatrix {
    const std::uint8_t* data = nullptr; // 64-byte aligned
    ScaleType scaleType = ScaleType::BF16;
    int rows = 0;
    int cols = 0;
    int bits = 4;
    int groupSize = 64;

    static constexpr int panelRows = 16;
    int groupsPerRow() const { return cols / groupSize; }
    int panels() const { return (rows + panelRows - 1) / panelRows; }
    std::size_t codeBytes() const { return static_cast<std::size_t>(panelRows) * groupSize * bits / 8; }
    std::size_t scaleBytes() const { return scaleType == ScaleType::BF16 ? 2 : 4; }
    // A group's block: codes, scales, biases (always a multiple of 64 bytes).
    std::size_t groupBytes() const { return codeBytes() + 2 * panelRows * scaleBytes(); }
    std::size_t panelBytes() const { return groupBytes() * groupsPerRow(); }
    std::size_t totalBytes() const { return panelBytes() * panels(); }
    const std::uint8_t* group(int panel, int g) const {
        return data + panelBytes() * panel + groupBytes() * g;
    }
};

// Writes rows [rowBegin, rowEnd) of w (rowBegin a multiple of 16) into out, laid out as a
// PanelMatrix of w's shape whose data is `out` (totalBytes() long); scales and biases become F32
// unless they are BF16.
void repackPanels(const QuantMatrix& w, int rowBegin, int rowEnd, std::uint8_t* out);

// Products with quantized weights take their input quantized to 8 bits, group by group (the
// weights' groups): x ≈ scale_x × q with q in [−127, 127]; per group also the exact float sum Σx
// for the weights' biases, and the residual E = Σx − scale_x · Σq, what the 8-bit values miss of
// that sum. The integer dot products are exact in every version.
//
// A product centres the codes: with m = 2^(bits − 1) the middle of their range, a group adds
// scale_w · (scale_x · Σ code · q + m · E) + bias_w · Σx, which is the exact
// Σ (scale_w · (code − m) · x) + (scale_w · m + bias_w) · Σx except that each x_i is taken as
// scale_x · q_i only where it meets code − m. So a rounding error of the input weighs |code − m|,
// about half of what it would weigh against the code itself, at no extra float operation.
struct Table {
    const char* name;

    // y[r] = Σ_c w[r][c] · x[c] for rows [rowBegin, rowEnd) (rowBegin a multiple of 16), with x
    // quantized by quantizeRow, as above. A version may leave it null, and then runs the portable
    // one.
    void (*matVecPanels)(const PanelMatrix& w, const std::int8_t* x, const float* xScales, const float* xSums,
                         const float* xResiduals, float* y, int rowBegin, int rowEnd);
    // The same for n inputs (one after the other, quantized row by row) at once: y[t · ldy + r].
    // Absent in versions without a blocked product of their own; the caller then expands tiles of
    // the weights and multiplies floats.
    void (*gemmPanels)(const PanelMatrix& w, int rowBegin, int rowEnd, const std::int8_t* x,
                       const float* xScales, const float* xSums, const float* xResiduals, int n, float* y,
                       int ldy);
    // The weights of rows [rowBegin, rowEnd) as floats, row after row, cols each. A version may
    // leave it null, and then runs the portable one.
    void (*dequantizePanels)(const PanelMatrix& w, int rowBegin, int rowEnd, float* out);
    // Quantizes x (cols entries) to 8 bits per group of groupSize (a multiple of 32): the values,
    // and per group the scale, the sum of the floats and the residual. Every version gives the
    // portable values and scales, and the sums and residuals within float rounding. A version may
    // leave it null, and then runs the portable one.
    void (*quantizeRow)(const float* x, int cols, int groupSize, std::int8_t* values, float* scales,
                        float* sums, float* residuals);

    float (*dot)(const float* a, const float* b, int n);
    // y += a · x
    void (*axpy)(float a, const float* x, float* y, int n);
    // x[i] = exp(x[i] − shift); returns the sum of the new values.
    float (*expSum)(float* x, int n, float shift);
    // Σ x[i]²
    float (*sumSquares)(const float* x, int n);
    // gate[i] = silu(gate[i]) · up[i], where silu(g) = g / (1 + e^−g).
    void (*siluMultiply)(float* gate, const float* up, int n);

    // Floats to IEEE half precision (to nearest, ties to even) and back.
    void (*toHalf)(const float* x, std::uint16_t* out, int n);
    void (*fromHalf)(const std::uint16_t* x, float* out, int n);
    // Attention of `heads` queries (heads × headDim floats) that share one key-value head, over
    // `length` keys and values (length × headDim each) stored in half precision. For each query h:
    // the scores s_j = scale · q·k_j, their largest m_h, sum_h = Σ_j e^(s_j − m_h), and
    // out_h = Σ_j e^(s_j − m_h) · v_j, not yet divided by sum_h (so that the results of several
    // stretches of keys can be merged). `scores` holds heads × length floats of scratch.
    void (*attend)(const float* queries, int heads, const std::uint16_t* keys, const std::uint16_t* values,
                   int length, int headDim, float scale, float* scores, float* out, float* largest,
                   float* sum);
};

// Rows that gemmPanels and matVecPanels work on together: a task's rows start at a multiple of it.
constexpr int gemmPanelRows = PanelMatrix::panelRows;

const Table& portable();
// Every version this processor can run, the portable one first.
const std::vector<const Table*>& available();
// The version inference uses: the fastest available, unless set otherwise.
const Table& active();
// Chooses the version by name ("portable", "avx2", "avx512", "avx512vnni", "neon", "neondot");
// false when it is not available.
bool setActive(const char* name);

// The SIMD versions, when this build has them; each checks that the processor supports it.
const Table* avx2();
const Table* avx512();
const Table* avx512Vnni();
// Advanced SIMD on arm64, and the same with the dot-product instructions for the quantized products.
const Table* neon();
const Table* neonDot();

// Conversions of the 16-bit float formats.
inline float bf16ToFloat(std::uint16_t bits) {
    const std::uint32_t word = static_cast<std::uint32_t>(bits) << 16;
    float value;
    __builtin_memcpy(&value, &word, sizeof value);
    return value;
}

float f16ToFloat(std::uint16_t bits);
std::uint16_t floatToF16(float value);

} // namespace marlek::runtime::kernels
