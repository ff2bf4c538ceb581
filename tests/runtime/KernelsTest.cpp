// Every kernel version this processor runs against plain double-precision arithmetic.
#include "runtime/Kernels.h"

#include "KernelVersions.h"
#include "support/FloatBits.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include <string>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace marlek::test {
namespace {

namespace kernels = runtime::kernels;

struct MatrixCase {
    int bits;
    int groupSize;
    int rows;
    int cols;
    kernels::ScaleType scaleType;
};

// Random codes, and scales of both signs (as MLX gives them) with biases to match.
struct RandomMatrix {
    std::vector<std::uint32_t> words;
    std::vector<std::uint16_t> bf16;
    std::vector<float> f32;
    std::vector<double> weights; // what the matrix means
    std::vector<int> codes;      // per row and column
    std::vector<double> scales;  // per row and group
    std::vector<double> biases;  // per row and group
    kernels::QuantMatrix matrix;

    // With `largestCodes`, every code is the largest of its width.
    RandomMatrix(const MatrixCase& c, unsigned seed, bool largestCodes = false) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::uint32_t> word;
        std::normal_distribution<float> normal(0.0f, 0.05f);
        const int groups = c.cols / c.groupSize;
        words.resize(static_cast<std::size_t>(c.rows) * c.cols * c.bits / 32);
        for (auto& w : words)
            w = largestCodes ? 0xffffffffu : word(random);
        const std::size_t scaleCount = static_cast<std::size_t>(c.rows) * groups;
        scales.resize(2 * scaleCount);
        for (std::size_t i = 0; i < 2 * scaleCount; ++i) {
            const float value = normal(random);
            if (c.scaleType == kernels::ScaleType::BF16) {
                bf16.push_back(bf16Bits(value));
                scales[i] = roundToBf16(value);
            } else {
                f32.push_back(value);
                scales[i] = value;
            }
        }
        biases.assign(scales.begin() + static_cast<std::ptrdiff_t>(scaleCount), scales.end());
        scales.resize(scaleCount);
        const int perWord = 32 / c.bits;
        weights.resize(static_cast<std::size_t>(c.rows) * c.cols);
        codes.resize(weights.size());
        for (int r = 0; r < c.rows; ++r) {
            for (int col = 0; col < c.cols; ++col) {
                const std::size_t i = static_cast<std::size_t>(r) * c.cols + col;
                const std::uint32_t code =
                    (words[i / perWord] >> (c.bits * (i % perWord))) & ((1u << c.bits) - 1);
                const std::size_t group = static_cast<std::size_t>(r) * groups + col / c.groupSize;
                codes[i] = static_cast<int>(code);
                weights[i] = scales[group] * code + biases[group];
            }
        }
        const void* base = c.scaleType == kernels::ScaleType::BF16 ? static_cast<const void*>(bf16.data())
                                                                   : static_cast<const void*>(f32.data());
        const std::size_t width = c.scaleType == kernels::ScaleType::BF16 ? 2 : 4;
        matrix = {words.data(), base,       static_cast<const char*>(base) + scaleCount * width,
                  c.scaleType,  c.rows,     c.cols,
                  c.bits,       c.groupSize};
    }
};

const MatrixCase matrixCases[] = {
    {4, 32, 7, 64, kernels::ScaleType::BF16},    {4, 64, 37, 1024, kernels::ScaleType::BF16},
    {4, 128, 5, 2048, kernels::ScaleType::F32},  {4, 64, 64, 1088, kernels::ScaleType::F32},
    {8, 32, 9, 96, kernels::ScaleType::BF16},    {8, 64, 11, 1024, kernels::ScaleType::F32},
    {8, 128, 3, 1280, kernels::ScaleType::BF16}, {4, 32, 33, 160, kernels::ScaleType::F32},
    {8, 64, 48, 192, kernels::ScaleType::BF16},
};

class KernelsTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        m_version = kernelVersion(GetParam());
        if (!m_version)
            GTEST_SKIP() << "no " << GetParam() << " kernels on this processor or in this build";
    }
    const kernels::Table& version() const { return *m_version; }

private:
    const kernels::Table* m_version = nullptr;
};

// Inputs quantized to 8 bits per group by the portable kernels, one after the other.
struct QuantizedInputs {
    int cols = 0, groups = 0;
    std::vector<std::int8_t> values;
    std::vector<float> scales, sums, residuals;

    QuantizedInputs(const std::vector<std::vector<float>>& x, int groupSize)
        : cols(static_cast<int>(x.front().size()))
        , groups(cols / groupSize) {
        values.resize(x.size() * cols);
        scales.resize(x.size() * groups);
        sums.resize(scales.size());
        residuals.resize(scales.size());
        for (std::size_t t = 0; t < x.size(); ++t)
            kernels::portable().quantizeRow(x[t].data(), cols, groupSize, values.data() + t * cols,
                                            scales.data() + t * groups, sums.data() + t * groups,
                                            residuals.data() + t * groups);
    }
    const std::int8_t* valuesOf(int t) const { return values.data() + static_cast<std::size_t>(t) * cols; }
    const float* scalesOf(int t) const { return scales.data() + static_cast<std::size_t>(t) * groups; }
    const float* sumsOf(int t) const { return sums.data() + static_cast<std::size_t>(t) * groups; }
    const float* residualsOf(int t) const { return residuals.data() + static_cast<std::size_t>(t) * groups; }
};

// Inputs that quantize to 127 (even inputs) or −127 (odd ones) everywhere: with the largest codes,
// the largest sums a product meets.
std::vector<std::vector<float>> extremeInputs(int count, int cols) {
    std::vector<std::vector<float>> x(count, std::vector<float>(cols));
    for (int t = 0; t < count; ++t)
        std::fill(x[t].begin(), x[t].end(), t % 2 ? -1.0f : 1.0f);
    return x;
}

std::vector<std::vector<float>> randomInputs(int count, int cols, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> x(count, std::vector<float>(cols));
    for (auto& row : x)
        for (auto& value : row)
            value = normal(random);
    return x;
}

TEST(KernelsQuantizedInput, EachGroupScalesToItsLargestMagnitudeAndKeepsItsExactSumAndResidual) {
    const std::vector<float> x{0.5f, -2.0f, 1.0f, 0.0f, 0.25f, 0.125f, -0.0625f, 3.0f};
    std::vector<float> wide(64, 0.0f);
    std::copy(x.begin(), x.end(), wide.begin());
    const QuantizedInputs input({wide}, 32);
    ASSERT_EQ(input.scales.size(), 2u);
    EXPECT_FLOAT_EQ(input.scales[0], 3.0f / 127);
    EXPECT_EQ(input.scales[1], 0.0f); // an all-zero group
    EXPECT_FLOAT_EQ(input.sums[0], 2.8125f);
    EXPECT_EQ(input.sums[1], 0.0f);
    const std::vector<int> expected{21, -85, 42, 0, 11, 5, -3, 127};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(input.values[i], expected[i]) << "entry " << i;
    // The values add up to 118, which stand for 118 · 3/127 of the sum; the residual is the rest.
    EXPECT_NEAR(input.residuals[0], 2.8125 - 118 * 3.0 / 127, 1e-6);
    EXPECT_EQ(input.residuals[1], 0.0f);
}

// The weights repacked into panels (in two calls, as a loader working in parallel would), in
// storage whose bytes outside the panels are not zero.
struct RepackedMatrix {
    std::vector<std::uint8_t> storage;
    kernels::PanelMatrix panels;

    RepackedMatrix(const MatrixCase& c, const kernels::QuantMatrix& matrix) {
        panels.scaleType = c.scaleType;
        panels.rows = c.rows;
        panels.cols = c.cols;
        panels.bits = c.bits;
        panels.groupSize = c.groupSize;
        storage.assign(panels.totalBytes() + 64, 0xa5);
        auto* data = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(storage.data()) + 63) &
                                                     ~std::uintptr_t(63));
        const int half = c.rows > 16 ? 16 : c.rows;
        kernels::repackPanels(matrix, 0, half, data);
        kernels::repackPanels(matrix, half, c.rows, data);
        panels.data = data;
    }
};

TEST_P(KernelsTest, ProductsWithQuantizedInputsFollowTheAffineFormula) {
    const kernels::Table& table = version();
    // Random codes and inputs, and the largest codes against inputs at ±127: sums a version keeps
    // in narrow lanes for a while must not overflow them.
    for (const auto& [c, extreme] : [] {
             std::vector<std::pair<MatrixCase, bool>> cases;
             for (const bool extreme : {false, true})
                 for (const MatrixCase& c : matrixCases)
                     cases.emplace_back(c, extreme);
             return cases;
         }()) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, groups of " << c.groupSize << ", " << c.rows
                                        << " × " << c.cols << (extreme ? ", at the extremes" : ""));
        const RandomMatrix m(c, static_cast<unsigned>(c.rows * 131 + c.cols), extreme);
        const RepackedMatrix repacked(c, m.matrix);
        const kernels::PanelMatrix& panels = repacked.panels;
        ASSERT_EQ(panels.groupBytes() % 64, 0u);
        const int groups = c.cols / c.groupSize;
        const int tokens = 13;
        const QuantizedInputs input(extreme ? extremeInputs(tokens, c.cols) : randomInputs(tokens, c.cols, 5),
                                    c.groupSize);
        // W · x in double precision as the kernels take it, with the codes centred on m: per group
        // scale · (scale_x · Σ code · q + m · residual) + bias · Σx; and the sum of the terms'
        // magnitudes (m · scale_x · Σ |q| among them), for the tolerance of float rounding.
        const double centre = 1 << (c.bits - 1);
        std::vector<double> want(static_cast<std::size_t>(tokens) * c.rows);
        std::vector<double> magnitude(want.size());
        for (int t = 0; t < tokens; ++t) {
            const std::int8_t* q = input.valuesOf(t);
            for (int r = 0; r < c.rows; ++r) {
                double sum = 0, size = 0;
                for (int g = 0; g < groups; ++g) {
                    const std::size_t index = static_cast<std::size_t>(r) * groups + g;
                    const double scale = m.scales[index], bias = m.biases[index];
                    const double xScale = input.scalesOf(t)[g];
                    double codeSum = 0, codeSize = 0, inputSize = 0;
                    for (int col = g * c.groupSize; col < (g + 1) * c.groupSize; ++col) {
                        const double code = m.codes[static_cast<std::size_t>(r) * c.cols + col];
                        codeSum += code * q[col];
                        codeSize += code * std::abs(q[col]);
                        inputSize += std::abs(q[col]);
                    }
                    const double residualTerm = centre * input.residualsOf(t)[g];
                    const double biasTerm = bias * input.sumsOf(t)[g];
                    sum += scale * (xScale * codeSum + residualTerm) + biasTerm;
                    size += std::abs(scale) *
                                (xScale * (codeSize + centre * inputSize) + std::abs(residualTerm)) +
                            std::abs(biasTerm);
                }
                want[static_cast<std::size_t>(t) * c.rows + r] = sum;
                magnitude[static_cast<std::size_t>(t) * c.rows + r] = size;
            }
        }
        const auto tolerance = [&](int t, int r) {
            return 1e-5 * magnitude[static_cast<std::size_t>(t) * c.rows + r] + 1e-6;
        };

        // One input at a time, over row ranges split at a panel's edge.
        const int split = c.rows > 16 ? 16 : 0;
        for (int t = 0; t < 2; ++t) {
            std::vector<float> y(c.rows + 1, NAN);
            table.matVecPanels(panels, input.valuesOf(t), input.scalesOf(t), input.sumsOf(t),
                               input.residualsOf(t), y.data(), 0, split);
            table.matVecPanels(panels, input.valuesOf(t), input.scalesOf(t), input.sumsOf(t),
                               input.residualsOf(t), y.data(), split, c.rows);
            ASSERT_TRUE(std::isnan(y[c.rows])) << "wrote past the last row";
            for (int r = 0; r < c.rows; ++r)
                EXPECT_NEAR(y[r], want[static_cast<std::size_t>(t) * c.rows + r], tolerance(t, r))
                    << "input " << t << ", row " << r;
        }

        // The first n inputs at once from the second panel on (when there is one), for every count
        // of inputs that a version's blocks of inputs leave over, and more than a block.
        if (table.gemmPanels) {
            for (const int n : {1, 2, 3, 4, 5, 6, 7, 8, 11, 13}) {
                const int ldy = c.rows + 3;
                std::vector<float> y(static_cast<std::size_t>(n) * ldy, NAN);
                table.gemmPanels(panels, split, c.rows, input.values.data(), input.scales.data(),
                                 input.sums.data(), input.residuals.data(), n, y.data(), ldy);
                for (int t = 0; t < n; ++t) {
                    for (int r = 0; r < ldy; ++r) {
                        const float got = y[static_cast<std::size_t>(t) * ldy + r];
                        if (r < split || r >= c.rows) {
                            ASSERT_TRUE(std::isnan(got))
                                << "wrote outside its rows: " << n << " inputs, input " << t << ", row " << r;
                            continue;
                        }
                        ASSERT_NEAR(got, want[static_cast<std::size_t>(t) * c.rows + r], tolerance(t, r))
                            << "blocked: " << n << " inputs, input " << t << ", row " << r;
                    }
                }
            }
        }

        // The weights expanded: all rows, and a row in the middle and the last one on their own.
        std::vector<float> expanded(static_cast<std::size_t>(c.rows) * c.cols);
        table.dequantizePanels(panels, 0, c.rows, expanded.data());
        for (std::size_t i = 0; i < expanded.size(); ++i)
            ASSERT_NEAR(expanded[i], m.weights[i], 1e-6 * (1 + std::abs(m.weights[i]))) << "weight " << i;
        for (const int row : {c.rows / 2, c.rows - 1}) {
            std::vector<float> single(c.cols);
            table.dequantizePanels(panels, row, row + 1, single.data());
            for (int col = 0; col < c.cols; ++col)
                ASSERT_FLOAT_EQ(single[col], expanded[static_cast<std::size_t>(row) * c.cols + col])
                    << "row " << row << " alone";
        }
    }
}

// Centring the codes: the product's error against the exact one (the weights as the codes stand
// for them, the input unquantized) is that of the input's rounding against code − m rather than
// against the code, about half as large for codes spread over their range. The uncentred product,
// Σ_groups scale · scale_x · Σ code · q + bias · Σx, is worked out here from the same 8-bit input.
TEST_P(KernelsTest, CentredCodesAboutHalveTheErrorOfTheQuantizedInput) {
    const kernels::Table& table = version();
    const MatrixCase cases[] = {
        {4, 32, 64, 512, kernels::ScaleType::BF16},   {4, 64, 64, 1024, kernels::ScaleType::F32},
        {4, 128, 48, 1024, kernels::ScaleType::BF16}, {8, 32, 64, 512, kernels::ScaleType::F32},
        {8, 64, 64, 1024, kernels::ScaleType::BF16},  {8, 128, 48, 1024, kernels::ScaleType::F32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.bits << " bits, groups of " << c.groupSize << ", " << c.rows << " × " << c.cols);
        const RandomMatrix m(c, static_cast<unsigned>(c.rows * 7 + c.cols + c.bits));
        const RepackedMatrix repacked(c, m.matrix);
        const int groups = c.cols / c.groupSize;
        const int tokens = 16;
        const auto x = randomInputs(tokens, c.cols, 17);
        const QuantizedInputs input(x, c.groupSize);
        double centredSquares = 0, uncentredSquares = 0;
        for (int t = 0; t < tokens; ++t) {
            std::vector<float> y(c.rows);
            table.matVecPanels(repacked.panels, input.valuesOf(t), input.scalesOf(t), input.sumsOf(t),
                               input.residualsOf(t), y.data(), 0, c.rows);
            for (int r = 0; r < c.rows; ++r) {
                double exact = 0, uncentred = 0;
                for (int g = 0; g < groups; ++g) {
                    const std::size_t index = static_cast<std::size_t>(r) * groups + g;
                    double codeSum = 0;
                    for (int col = g * c.groupSize; col < (g + 1) * c.groupSize; ++col) {
                        const std::size_t i = static_cast<std::size_t>(r) * c.cols + col;
                        exact += m.weights[i] * x[t][col];
                        codeSum += m.codes[i] * input.valuesOf(t)[col];
                    }
                    uncentred += m.scales[index] * input.scalesOf(t)[g] * codeSum +
                                 m.biases[index] * input.sumsOf(t)[g];
                }
                centredSquares += (y[r] - exact) * (y[r] - exact);
                uncentredSquares += (uncentred - exact) * (uncentred - exact);
            }
        }
        const double ratio = std::sqrt(centredSquares / uncentredSquares);
        // About 0.5 for codes spread evenly (0.46 to 0.59 over these cases and other inputs).
        EXPECT_LT(ratio, 0.7) << "root mean square error, centred / uncentred";
    }
}

TEST_P(KernelsTest, InputQuantizationGivesThePortableValuesAndScales) {
    const kernels::Table& table = version();
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 2.0f);
    for (const int groupSize : {32, 64, 128}) {
        SCOPED_TRACE(testing::Message() << "groups of " << groupSize);
        const int cols = 4 * groupSize;
        std::vector<float> x(cols);
        for (auto& value : x)
            value = normal(random);
        // A group of zeros, one with a single huge value, one of halves that round to even.
        std::fill(x.begin() + groupSize, x.begin() + 2 * groupSize, 0.0f);
        x[2 * groupSize + 3] = -3e30f;
        for (int c = 0; c < groupSize; ++c)
            x[3 * groupSize + c] = static_cast<float>(c % 5) - 2.5f + (c == 0 ? 124.5f : 0.0f);
        const QuantizedInputs want({x}, groupSize);
        std::vector<std::int8_t> values(cols);
        std::vector<float> scales(4), sums(4), residuals(4);
        table.quantizeRow(x.data(), cols, groupSize, values.data(), scales.data(), sums.data(),
                          residuals.data());
        EXPECT_EQ(values, want.values);
        EXPECT_EQ(scales, want.scales);
        for (int g = 0; g < 4; ++g) {
            double magnitude = 0;
            for (int c = 0; c < groupSize; ++c)
                magnitude += std::abs(x[g * groupSize + c]);
            // The residual takes the sum's rounding, and one of its own product.
            EXPECT_NEAR(sums[g], want.sums[g], groupSize * 6e-8 * magnitude) << "group " << g;
            EXPECT_NEAR(residuals[g], want.residuals[g], (groupSize + 2) * 6e-8 * magnitude) << "group " << g;
        }
    }
}

TEST_P(KernelsTest, VectorOperationsOfEveryLength) {
    const kernels::Table& table = version();
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    for (const int n : {1, 7, 8, 15, 16, 17, 33, 100, 1000}) {
        SCOPED_TRACE(testing::Message() << "length " << n);
        std::vector<float> a(n), b(n);
        for (int i = 0; i < n; ++i) {
            a[i] = normal(random);
            b[i] = normal(random);
        }
        double dot = 0, squares = 0, magnitude = 0;
        for (int i = 0; i < n; ++i) {
            dot += double(a[i]) * b[i];
            magnitude += std::abs(double(a[i]) * b[i]);
            squares += double(a[i]) * a[i];
        }
        // Float sums of n terms: the usual bound of n roundings.
        const double rounding = n * 6e-8;
        EXPECT_NEAR(table.dot(a.data(), b.data(), n), dot, rounding * magnitude);
        EXPECT_NEAR(table.sumSquares(a.data(), n), squares, rounding * squares);

        std::vector<float> y = b;
        table.axpy(0.75f, a.data(), y.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(y[i], b[i] + 0.75 * a[i], 1e-6 * (std::abs(b[i]) + std::abs(a[i])));

        std::vector<float> gate = a;
        if (n > 2)
            gate[2] = -120.0f; // e^120 is beyond float: silu is then 0
        table.siluMultiply(gate.data(), b.data(), n);
        for (int i = 0; i < n; ++i) {
            const double g = (n > 2 && i == 2) ? -120.0 : a[i];
            const double expected = g / (1 + std::exp(-g)) * b[i];
            ASSERT_NEAR(gate[i], expected, 1e-6 * (1 + std::abs(expected))) << "silu entry " << i;
        }

        // Shifted exponentials, some far below the smallest float.
        std::vector<float> e = a;
        if (n > 3)
            e[3] = -200.0f;
        const std::vector<float> original = e;
        const float shift = 2.5f;
        const float sum = table.expSum(e.data(), n, shift);
        double expectedSum = 0;
        for (int i = 0; i < n; ++i) {
            // The shift is subtracted in float, as every caller does.
            const double expected = std::exp(double(original[i] - shift));
            ASSERT_NEAR(e[i], expected, 3e-7 * expected + 1e-38) << "entry " << i;
            expectedSum += expected;
        }
        EXPECT_NEAR(sum, expectedSum, (rounding + 3e-7) * expectedSum);
    }
}

TEST_P(KernelsTest, HalfPrecisionConversionsRoundToNearestEven) {
    const kernels::Table& table = version();
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 4.0f);
    std::vector<float> x(37);
    for (auto& value : x)
        value = normal(random);
    // Special cases and their halves; the rest are ordinary values.
    const std::pair<float, std::uint16_t> specials[] = {
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},     // halfway between 1 and the next half: to the even one
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02}, // halfway again: up to the even one
        {70000.0f, 0x7c00},                         // beyond the largest half: infinity
        {-70000.0f, 0xfc00},
        {std::ldexp(1.0f, -20), 0x0010}, // a subnormal half
        {std::ldexp(1.0f, -26), 0x0000}, // below half the smallest subnormal
        {-0.0f, 0x8000},
        {65504.0f, 0x7bff},
    };
    for (std::size_t i = 0; i < std::size(specials); ++i)
        x[i] = specials[i].first;
    std::vector<std::uint16_t> halves(x.size());
    table.toHalf(x.data(), halves.data(), static_cast<int>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint16_t expected = i < std::size(specials) ? specials[i].second : f16Bits(x[i]);
        ASSERT_EQ(halves[i], expected) << "entry " << i << " = " << x[i];
    }
    std::vector<float> back(x.size());
    table.fromHalf(halves.data(), back.data(), static_cast<int>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isinf(back[i]))
            EXPECT_GT(std::abs(x[i]), 65504.0f);
        else
            ASSERT_EQ(back[i], static_cast<float>(f16Value(halves[i]))) << "entry " << i;
    }
}

TEST_P(KernelsTest, AttentionOverHalfPrecisionKeysAndValues) {
    const kernels::Table& table = version();
    std::mt19937 random(13);
    std::normal_distribution<float> normal;
    // Head sizes the blocked versions take and others; lengths across their blocks of 8 and 16.
    for (const int headDim : {16, 40, 80, 128, 136, 264}) {
        for (const auto& [length, heads] : {std::pair{1, 1}, {5, 3}, {16, 2}, {17, 4}, {37, 3}, {300, 5}}) {
            SCOPED_TRACE(testing::Message()
                         << "head dim " << headDim << ", length " << length << ", " << heads << " heads");
            std::vector<float> queries(heads * headDim);
            for (auto& value : queries)
                value = normal(random);
            std::vector<std::uint16_t> keys(static_cast<std::size_t>(length) * headDim), values(keys.size());
            for (std::size_t i = 0; i < keys.size(); ++i) {
                keys[i] = f16Bits(normal(random));
                values[i] = f16Bits(normal(random));
            }
            const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
            std::vector<float> scores(static_cast<std::size_t>(heads) * length), out(heads * headDim),
                largest(heads), sums(heads);
            table.attend(queries.data(), heads, keys.data(), values.data(), length, headDim, scale,
                         scores.data(), out.data(), largest.data(), sums.data());
            for (int h = 0; h < heads; ++h) {
                std::vector<double> s(length);
                double top = -INFINITY;
                for (int j = 0; j < length; ++j) {
                    double dot = 0;
                    for (int d = 0; d < headDim; ++d)
                        dot += queries[h * headDim + d] *
                               f16Value(keys[static_cast<std::size_t>(j) * headDim + d]);
                    s[j] = dot * scale;
                    top = std::max(top, s[j]);
                }
                EXPECT_NEAR(largest[h], top, 1e-5 * (1 + std::abs(top))) << "head " << h;
                double total = 0;
                for (auto& value : s)
                    total += (value = std::exp(value - top));
                EXPECT_NEAR(sums[h], total, 1e-5 * total) << "head " << h;
                for (int d = 0; d < headDim; ++d) {
                    double weighted = 0, magnitude = 0;
                    for (int j = 0; j < length; ++j) {
                        const double term =
                            s[j] * f16Value(values[static_cast<std::size_t>(j) * headDim + d]);
                        weighted += term;
                        magnitude += std::abs(term);
                    }
                    ASSERT_NEAR(out[h * headDim + d], weighted, 1e-5 * magnitude + 1e-6)
                        << "head " << h << ", dim " << d;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, KernelsTest, ::testing::ValuesIn(kernelVersionNames),
                         [](const auto& info) { return std::string(info.param); });

// The processor's features as the kernel reports them in /proc/cpuinfo ("flags" on x86,
// "Features" on arm64), not as the runtime asks the processor; the key says which it was.
std::pair<std::string, std::set<std::string>> processorFeatures() {
    std::ifstream file("/proc/cpuinfo");
    std::string line;
    while (std::getline(file, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key == "flags" || key == "Features") {
            std::istringstream words(line.substr(colon + 1));
            std::set<std::string> features;
            for (std::string word; words >> word;)
                features.insert(word);
            return {key, features};
        }
    }
    return {};
}

// Under ctest each case runs in a process of its own, so this sees the choice nothing has changed.
TEST(KernelsSelection, EveryVersionTheProcessorRunsIsThereAndTheFastestIsActive) {
    const std::string chosen = kernels::active().name;

    const auto [key, has] = processorFeatures();
    // From the slowest to the fastest.
    std::vector<std::string> expected{"portable"};
#if defined(__x86_64__)
    const auto hasAll = [&](std::initializer_list<const char*> names) {
        return std::all_of(names.begin(), names.end(), [&](const char* name) { return has.count(name) > 0; });
    };
    ASSERT_EQ(key, "flags") << "no flags line in /proc/cpuinfo";
    if (hasAll({"avx2", "fma", "f16c"}))
        expected.push_back("avx2");
    if (hasAll({"avx512f", "avx512bw", "avx512dq", "avx512vl", "fma"})) {
        expected.push_back("avx512");
        if (has.count("avx512_vnni"))
            expected.push_back("avx512vnni");
    }
#elif defined(__aarch64__)
    // A user-mode emulator shows its host's /proc/cpuinfo (an x86 "flags" line); only then the
    // auxiliary vector the emulated kernel hands the program says what the processor has.
    const unsigned long capabilities = getauxval(AT_HWCAP);
    const bool simd = key == "Features" ? has.count("asimd") > 0 : (capabilities & HWCAP_ASIMD) != 0;
    const bool dotProduct =
        key == "Features" ? has.count("asimddp") > 0 : (capabilities & HWCAP_ASIMDDP) != 0;
    if (simd) {
        expected.push_back("neon");
        if (dotProduct)
            expected.push_back("neondot");
    }
#endif
    std::vector<std::string> available;
    for (const kernels::Table* table : kernels::available())
        available.push_back(table->name);
    EXPECT_EQ(available, expected);
    EXPECT_EQ(chosen, expected.back());
    for (const std::string& name : available) {
        EXPECT_NE(std::find_if(std::begin(kernelVersionNames), std::end(kernelVersionNames),
                               [&](const char* known) { return name == known; }),
                  std::end(kernelVersionNames))
            << name << " is available but not among the versions tested";
    }
}

TEST(KernelsSelection, EachVersionCanBeChosenAndAnUnknownNameChangesNothing) {
    const kernels::Table& before = kernels::active();
    for (const kernels::Table* version : kernels::available()) {
        ASSERT_TRUE(kernels::setActive(version->name));
        EXPECT_EQ(&kernels::active(), version);
    }
    ASSERT_TRUE(kernels::setActive("portable"));
    EXPECT_FALSE(kernels::setActive("no-such-version"));
    EXPECT_FALSE(kernels::setActive(""));
    EXPECT_STREQ(kernels::active().name, "portable");
    ASSERT_TRUE(kernels::setActive(before.name));
}

TEST(KernelsSelection, HalfPrecisionFloatsConvertExactly) {
    EXPECT_EQ(kernels::f16ToFloat(0x3c00), 1.0f);
    EXPECT_EQ(kernels::f16ToFloat(0xc000), -2.0f);
    EXPECT_EQ(kernels::f16ToFloat(0x0001), std::ldexp(1.0f, -24)); // smallest subnormal
    EXPECT_EQ(kernels::f16ToFloat(0x7bff), 65504.0f);
    EXPECT_TRUE(std::isinf(kernels::f16ToFloat(0x7c00)));
    EXPECT_TRUE(std::isnan(kernels::f16ToFloat(0x7e00)));
    EXPECT_EQ(kernels::bf16ToFloat(0x3f80), 1.0f);
    EXPECT_EQ(kernels::bf16ToFloat(0xc0a0), -5.0f);
}

} // namespace
} // namespace marlek::test
