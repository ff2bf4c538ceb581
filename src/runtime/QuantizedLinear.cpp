#include "runtime/QuantizedLinear.h"

#include "runtime/ModelError.h"
#include "runtime/Safetensors.h"
#include "runtime/ThreadPool.h"

#include <algorithm>
#include <cblas.h>
#include <cstring>
#include <mutex>

namespace marlek::runtime {

namespace {

// From this many input rows on, a product goes through float tiles and a blocked matrix product;
// below it, every row is a fused dequantize-and-multiply over the quantized weights.
constexpr int blockedFromRows = 8;

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

void expectShape(const Tensor& tensor, std::vector<std::int64_t> expected) {
    if (tensor.shape != expected)
        throw ModelError("tensor " + tensor.describe() + " should have the shape " + shapeText(expected));
}

bool isFloat(DType type) {
    return type == DType::F32 || type == DType::F16 || type == DType::BF16;
}

std::vector<float> toFloats(const Tensor& tensor) {
    const auto count = static_cast<std::size_t>(tensor.elementCount());
    std::vector<float> values(count);
    if (tensor.dtype == DType::F32) {
        std::memcpy(values.data(), tensor.data, count * sizeof(float));
    } else {
        const auto* bits = reinterpret_cast<const std::uint16_t*>(tensor.data);
        for (std::size_t i = 0; i < count; ++i)
            values[i] =
                tensor.dtype == DType::BF16 ? kernels::bf16ToFloat(bits[i]) : kernels::f16ToFloat(bits[i]);
    }
    return values;
}

void configureBlas() {
    // The products run inside our own worker threads, one tile per thread.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// Rows per task of a fused product: enough work per task to be worth handing out, and enough tasks
// to keep every thread busy to the end.
int rowsPerTask(int rows, int threads) {
    const int target = rows / (threads * 4);
    return std::clamp((target + 3) / 4 * 4, 4, 256);
}

} // namespace

QuantizedLinear QuantizedLinear::load(const WeightFiles& weights, const std::string& prefix, int outFeatures,
                                      int inFeatures, const ModelConfig& config) {
    configureBlas();
    QuantizedLinear linear;
    linear.m_rows = outFeatures;
    linear.m_cols = inFeatures;
    const Tensor& weight = weights.require(prefix + ".weight");
    const Tensor* scales = weights.find(prefix + ".scales");

    if (!scales) {
        if (!isFloat(weight.dtype))
            throw ModelError("tensor " + weight.describe() + " is neither floats nor quantized (it has no " +
                             prefix + ".scales)");
        expectShape(weight, {outFeatures, inFeatures});
        if (weight.dtype == DType::F32) {
            linear.m_dense = reinterpret_cast<const float*>(weight.data);
        } else {
            linear.m_denseCopy = std::make_shared<std::vector<float>>(toFloats(weight));
            linear.m_dense = linear.m_denseCopy->data();
        }
        return linear;
    }

    const QuantizationSpec spec = config.quantizationFor(prefix);
    if (!spec.quantized())
        throw ModelError("tensor " + scales->describe() + " is quantized but config.json gives " + prefix +
                         " no quantization");
    const Tensor& biases = weights.require(prefix + ".biases");
    if (weight.dtype != DType::U32)
        throw ModelError("quantized tensor " + weight.describe() + " should hold U32 codes");
    if (inFeatures % spec.groupSize != 0)
        throw ModelError("layer " + prefix + " has " + std::to_string(inFeatures) +
                         " columns, which groups of " + std::to_string(spec.groupSize) + " do not divide");
    const int groups = inFeatures / spec.groupSize;
    expectShape(weight, {outFeatures, static_cast<std::int64_t>(inFeatures) * spec.bits / 32});
    expectShape(*scales, {outFeatures, groups});
    expectShape(biases, {outFeatures, groups});
    if (!isFloat(scales->dtype) || scales->dtype != biases.dtype)
        throw ModelError("the scales " + scales->describe() + " and biases " + biases.describe() +
                         " of a quantized layer must be floats of one type");

    linear.m_quantized = true;
    kernels::QuantMatrix& matrix = linear.m_matrix;
    matrix.codes = reinterpret_cast<const std::uint32_t*>(weight.data);
    matrix.rows = outFeatures;
    matrix.cols = inFeatures;
    matrix.bits = spec.bits;
    matrix.groupSize = spec.groupSize;
    if (scales->dtype == DType::BF16) {
        matrix.scaleType = kernels::ScaleType::BF16;
        matrix.scales = scales->data;
        matrix.biases = biases.data;
    } else {
        // Scales and biases side by side in one copy.
        auto copy = std::make_shared<std::vector<float>>(toFloats(*scales));
        const std::vector<float> biasValues = toFloats(biases);
        copy->insert(copy->end(), biasValues.begin(), biasValues.end());
        matrix.scaleType = kernels::ScaleType::F32;
        matrix.scales = copy->data();
        matrix.biases = copy->data() + biasValues.size();
        linear.m_scaleCopy = std::move(copy);
    }
    return linear;
}

void QuantizedLinear::row(int index, float* out) const {
    if (m_quantized)
        kernels::active().dequantize(m_matrix, index, index + 1, out);
    else
        std::memcpy(out, m_dense + static_cast<std::size_t>(index) * m_cols, sizeof(float) * m_cols);
}

void QuantizedLinear::multiply(const float* x, int n, float* y, ThreadPool& pool) const {
    if (n >= blockedFromRows)
        multiplyBlocked(x, n, y, pool);
    else
        multiplyFewRows(x, n, y, pool);
}

void QuantizedLinear::multiplyFewRows(const float* x, int n, float* y, ThreadPool& pool) const {
    const kernels::Table& table = kernels::active();
    const int step = rowsPerTask(m_rows, pool.size());
    const int tasks = (m_rows + step - 1) / step;
    if (!m_quantized) {
        pool.parallelFor(tasks, [&](int task) {
            const int end = std::min(m_rows, (task + 1) * step);
            for (int t = 0; t < n; ++t)
                for (int r = task * step; r < end; ++r)
                    y[static_cast<std::size_t>(t) * m_rows + r] =
                        table.dot(m_dense + static_cast<std::size_t>(r) * m_cols,
                                  x + static_cast<std::size_t>(t) * m_cols, m_cols);
        });
        return;
    }
    const int preparedSize = kernels::preparedSize(m_cols, m_matrix.groupSize);
    thread_local std::vector<float> prepared;
    prepared.resize(static_cast<std::size_t>(preparedSize) * n);
    for (int t = 0; t < n; ++t)
        table.prepare(x + static_cast<std::size_t>(t) * m_cols, m_cols, m_matrix.bits, m_matrix.groupSize,
                      prepared.data() + static_cast<std::size_t>(t) * preparedSize);
    const float* preparedData = prepared.data();
    pool.parallelFor(tasks, [&](int task) {
        const int begin = task * step;
        const int end = std::min(m_rows, begin + step);
        for (int t = 0; t < n; ++t)
            table.matVec(m_matrix, preparedData + static_cast<std::size_t>(t) * preparedSize,
                         y + static_cast<std::size_t>(t) * m_rows, begin, end);
    });
}

void QuantizedLinear::multiplyBlocked(const float* x, int n, float* y, ThreadPool& pool) const {
    // Each task expands a tile of rows to floats (about 256 KB, so it stays in the core's cache)
    // and multiplies all n inputs with it.
    const int tileRows = std::clamp((65536 / std::max(1, m_cols) + 15) / 16 * 16, 16, 128);
    const int tasks = (m_rows + tileRows - 1) / tileRows;
    const kernels::Table& table = kernels::active();
    pool.parallelFor(tasks, [&](int task) {
        const int begin = task * tileRows;
        const int rows = std::min(m_rows - begin, tileRows);
        const float* tile = nullptr;
        thread_local std::vector<float> buffer;
        if (m_quantized) {
            buffer.resize(static_cast<std::size_t>(tileRows) * m_cols);
            table.dequantize(m_matrix, begin, begin + rows, buffer.data());
            tile = buffer.data();
        } else {
            tile = m_dense + static_cast<std::size_t>(begin) * m_cols;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, rows, m_cols, 1.0f, x, m_cols, tile, m_cols,
                    0.0f, y + begin, m_rows);
    });
}

} // namespace marlek::runtime
