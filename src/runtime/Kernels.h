#pragma once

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

struct Table {
    const char* name;

    // Prepares one input vector for matVec over any matrix of this shape and quantization: the
    // kernel's own ordering of the entries and the sum of each group.
    void (*prepare)(const float* x, int cols, int bits, int groupSize, float* prepared);
    // y[r] = Σ_c w[r][c] · x[c] for rows [rowBegin, rowEnd), with x as given to `prepare`.
    void (*matVec)(const QuantMatrix& w, const float* prepared, float* y, int rowBegin, int rowEnd);
    // The weights of rows [rowBegin, rowEnd) as floats, row after row, cols each.
    void (*dequantize)(const QuantMatrix& w, int rowBegin, int rowEnd, float* out);

    float (*dot)(const float* a, const float* b, int n);
    // y += a · x
    void (*axpy)(float a, const float* x, float* y, int n);
    // x[i] = exp(x[i] − shift); returns the sum of the new values.
    float (*expSum)(float* x, int n, float shift);
    // Σ x[i]²
    float (*sumSquares)(const float* x, int n);
};

// Floats that `prepare` needs for a vector of `cols` entries.
inline int preparedSize(int cols, int groupSize) {
    return cols + cols / groupSize;
}

const Table& portable();
// Every version this processor can run, the portable one first.
const std::vector<const Table*>& available();
// The version inference uses: the fastest available, unless set otherwise.
const Table& active();
// Chooses the version by name ("portable", "avx2", "avx512"); false when it is not available.
bool setActive(const char* name);

// The ordering that the x86 SIMD versions use for 4-bit codes: within every 32 entries, the 16
// even ones and then the 16 odd ones (the low and high halves of each code byte), followed by the
// group sums.
void prepareEvenOdd(const float* x, int cols, int bits, int groupSize, float* prepared);

// The SIMD versions, when this build has them; each checks that the processor supports it.
const Table* avx2();
const Table* avx512();
const Table* neon();

// Conversions of the 16-bit float formats.
inline float bf16ToFloat(std::uint16_t bits) {
    const std::uint32_t word = static_cast<std::uint32_t>(bits) << 16;
    float value;
    __builtin_memcpy(&value, &word, sizeof value);
    return value;
}

float f16ToFloat(std::uint16_t bits);

} // namespace marlek::runtime::kernels
