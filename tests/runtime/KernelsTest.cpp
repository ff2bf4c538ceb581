// Every kernel version this processor runs against plain double-precision arithmetic.
#include "runtime/Kernels.h"

#include "ModelFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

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
    kernels::QuantMatrix matrix;

    explicit RandomMatrix(const MatrixCase& c, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::uint32_t> word;
        std::normal_distribution<float> normal(0.0f, 0.05f);
        const int groups = c.cols / c.groupSize;
        words.resize(static_cast<std::size_t>(c.rows) * c.cols * c.bits / 32);
        for (auto& w : words)
            w = word(random);
        const std::size_t scaleCount = static_cast<std::size_t>(c.rows) * groups;
        std::vector<double> scales(2 * scaleCount);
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
        const int perWord = 32 / c.bits;
        weights.resize(static_cast<std::size_t>(c.rows) * c.cols);
        for (int r = 0; r < c.rows; ++r) {
            for (int col = 0; col < c.cols; ++col) {
                const std::size_t i = static_cast<std::size_t>(r) * c.cols + col;
                const std::uint32_t code =
                    (words[i / perWord] >> (c.bits * (i % perWord))) & ((1u << c.bits) - 1);
                const std::size_t group = static_cast<std::size_t>(r) * groups + col / c.groupSize;
                weights[i] = scales[group] * code + scales[scaleCount + group];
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
    {8, 128, 3, 1280, kernels::ScaleType::BF16},
};

class KernelsTest : public ::testing::TestWithParam<const kernels::Table*> {};

TEST_P(KernelsTest, MatrixVectorProductsAndExpansionFollowTheAffineFormula) {
    const kernels::Table& table = *GetParam();
    for (const auto& c : matrixCases) {
        SCOPED_TRACE(testing::Message()
                     << c.bits << " bits, groups of " << c.groupSize << ", " << c.rows << " × " << c.cols);
        const RandomMatrix m(c, static_cast<unsigned>(c.rows * 131 + c.cols));
        std::mt19937 random(5);
        std::normal_distribution<float> normal;
        std::vector<float> x(c.cols);
        for (auto& value : x)
            value = normal(random);

        std::vector<float> prepared(kernels::preparedSize(c.cols, c.groupSize));
        table.prepare(x.data(), c.cols, c.bits, c.groupSize, prepared.data());
        // Two calls over adjacent row ranges fill the whole result.
        std::vector<float> y(c.rows, NAN);
        const int split = c.rows / 3;
        table.matVec(m.matrix, prepared.data(), y.data(), 0, split);
        table.matVec(m.matrix, prepared.data(), y.data(), split, c.rows);

        std::vector<float> expanded(static_cast<std::size_t>(c.rows) * c.cols);
        table.dequantize(m.matrix, 0, c.rows, expanded.data());

        for (int r = 0; r < c.rows; ++r) {
            double expected = 0, magnitude = 0;
            for (int col = 0; col < c.cols; ++col) {
                const double w = m.weights[static_cast<std::size_t>(r) * c.cols + col];
                expected += w * x[col];
                magnitude += std::abs(w * x[col]);
            }
            EXPECT_NEAR(y[r], expected, 1e-5 * magnitude + 1e-6) << "row " << r;
        }
        for (std::size_t i = 0; i < expanded.size(); ++i)
            ASSERT_NEAR(expanded[i], m.weights[i], 1e-6 * (1 + std::abs(m.weights[i]))) << "weight " << i;

        // A range of rows in the middle, as one tile.
        std::vector<float> tile(static_cast<std::size_t>(2) * c.cols);
        table.dequantize(m.matrix, c.rows / 2, c.rows / 2 + 1, tile.data());
        for (int col = 0; col < c.cols; ++col)
            ASSERT_FLOAT_EQ(tile[col], expanded[static_cast<std::size_t>(c.rows / 2) * c.cols + col]);
    }
}

TEST_P(KernelsTest, VectorOperationsOfEveryLength) {
    const kernels::Table& table = *GetParam();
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

INSTANTIATE_TEST_SUITE_P(Versions, KernelsTest, ::testing::ValuesIn(kernels::available()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(KernelsSelection, TheFastestVersionIsActiveAndEachCanBeChosen) {
    const auto& versions = kernels::available();
    ASSERT_FALSE(versions.empty());
    EXPECT_STREQ(versions.front()->name, "portable");
    for (const auto* version : versions) {
        ASSERT_TRUE(kernels::setActive(version->name));
        EXPECT_EQ(&kernels::active(), version);
    }
    EXPECT_FALSE(kernels::setActive("no-such-version"));
    EXPECT_EQ(&kernels::active(), versions.back());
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
