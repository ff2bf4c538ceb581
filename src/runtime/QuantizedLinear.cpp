#include "runtime/QuantizedLinear.h"

#include "runtime/HugePageBuffer.h"
#include "runtime/ModelError.h"
#include "runtime/Safetensors.h"
#include "runtime/ThreadPool.h"

#include <algorithm>
#include <cblas.h>
#include <cstring>
#include <mutex>
#include <numeric>
#include <stdexcept>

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

// Weights, scales and biases that are not finite make every product of the layer NaN or infinite,
// and the kernels then disagree on what comes out (an 8-bit conversion of NaN is undefined).
void expectFinite(const Tensor& tensor) {
    if (!tensor.allFinite())
        throw ModelError("tensor " + tensor.describe() + " holds values that are not finite numbers");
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

// Rows per task of a fused product, whose loop is short: about two tasks per thread over all the
// products of the loop together (every task taken is a contended atomic step, so fewer is faster,
// while a second round still evens out a thread that started late).
int rowsPerTask(int rows, int totalRows, int threads) {
    const int tasks = std::max(1, static_cast<int>(2.0 * threads * rows / totalRows + 0.5));
    return std::max(4, ((rows + tasks - 1) / tasks + 3) / 4 * 4);
}

// Runs body(task) for every task, on the pool's threads when there is a pool.
template <typename Body>
void forEachTask(ThreadPool* pool, int tasks, const Body& body) {
    if (pool)
        pool->parallelFor(tasks, body);
    else
        for (int task = 0; task < tasks; ++task)
            body(task);
}

} // namespace

QuantizedLinear QuantizedLinear::load(const WeightFiles& weights, const std::string& prefix, int outFeatures,
                                      int inFeatures, const ModelConfig& config, ThreadPool* pool) {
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
        expectFinite(weight);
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
    expectFinite(*scales);
    expectFinite(biases);

    linear.m_quantized = true;
    kernels::QuantMatrix matrix;
    matrix.codes = reinterpret_cast<const std::uint32_t*>(weight.data);
    matrix.rows = outFeatures;
    matrix.cols = inFeatures;
    matrix.bits = spec.bits;
    matrix.groupSize = spec.groupSize;
    std::vector<float> scaleCopy;
    if (scales->dtype == DType::BF16) {
        matrix.scaleType = kernels::ScaleType::BF16;
        matrix.scales = scales->data;
        matrix.biases = biases.data;
    } else {
        // Scales and biases side by side, as F32, for the repacking.
        scaleCopy = toFloats(*scales);
        const std::vector<float> biasValues = toFloats(biases);
        scaleCopy.insert(scaleCopy.end(), biasValues.begin(), biasValues.end());
        matrix.scaleType = kernels::ScaleType::F32;
        matrix.scales = scaleCopy.data();
        matrix.biases = scaleCopy.data() + biasValues.size();
    }

    kernels::PanelMatrix& panels = linear.m_panels;
    panels.scaleType = matrix.scaleType;
    panels.rows = matrix.rows;
    panels.cols = matrix.cols;
    panels.bits = matrix.bits;
    panels.groupSize = matrix.groupSize;
    linear.m_panelStorage = std::make_shared<HugePageBuffer>(panels.totalBytes(), false);
    auto* storage = static_cast<std::uint8_t*>(linear.m_panelStorage->data());
    // Whole stretches of panels per task: on a fresh buffer, the first touch of its pages costs as
    // much as the copying, and the system serves page faults on all threads at once.
    constexpr int panelsPerTask = 64;
    const int tasks = (panels.panels() + panelsPerTask - 1) / panelsPerTask;
    const auto repack = [&](int task) {
        const int begin = task * panelsPerTask * kernels::PanelMatrix::panelRows;
        kernels::repackPanels(matrix, begin,
                              std::min(matrix.rows, begin + panelsPerTask * kernels::PanelMatrix::panelRows),
                              storage);
    };
    forEachTask(pool, tasks, repack);
    panels.data = storage;
    // The repacked copy is all the kernels read: the file's pages need not stay in memory too.
    weights.releasePages(weight);
    weights.releasePages(*scales);
    weights.releasePages(biases);
    return linear;
}

QuantizedLinear QuantizedLinear::filled(int rows, int cols, QuantizationSpec spec, std::uint8_t byte,
                                        ThreadPool* pool) {
    configureBlas();
    QuantizedLinear linear;
    linear.m_rows = rows;
    linear.m_cols = cols;
    linear.m_quantized = true;
    kernels::PanelMatrix& panels = linear.m_panels;
    panels.rows = rows;
    panels.cols = cols;
    panels.bits = spec.bits;
    panels.groupSize = spec.groupSize;
    // In pages as a loaded weight's (huge ones only where they fit inside), so that a product
    // measured on it reads memory as a model's products do.
    linear.m_panelStorage = std::make_shared<HugePageBuffer>(panels.totalBytes(), false);
    auto* storage = static_cast<std::uint8_t*>(linear.m_panelStorage->data());
    // Stretches of 2 MiB, each written by one thread: the system serves page faults on all of them
    // at once.
    constexpr std::size_t stretch = std::size_t{1} << 21;
    const std::size_t total = panels.totalBytes();
    const auto fill = [&](int task) {
        const std::size_t begin = static_cast<std::size_t>(task) * stretch;
        std::memset(storage + begin, byte, std::min(stretch, total - begin));
    };
    const int tasks = static_cast<int>((total + stretch - 1) / stretch);
    forEachTask(pool, tasks, fill);
    panels.data = storage;
    return linear;
}

std::size_t QuantizedLinear::bytes() const {
    return m_quantized ? m_panels.totalBytes() : static_cast<std::size_t>(m_rows) * m_cols * sizeof(float);
}

void QuantizedLinear::row(int index, float* out) const {
    if (m_quantized)
        kernels::active().dequantizePanels(m_panels, index, index + 1, out);
    else
        std::memcpy(out, m_dense + static_cast<std::size_t>(index) * m_cols, sizeof(float) * m_cols);
}

void QuantizedLinear::multiply(const float* x, int n, float* y, ThreadPool& pool) const {
    multiply({{this, y}}, x, n, pool);
}

namespace {

// One input quantized to 8 bits in one group size, for all n tokens.
struct QuantizedInput {
    int groupSize = 0;
    std::vector<std::int8_t> values;
    std::vector<float> scales;
    std::vector<float> sums;
    std::vector<float> residuals;
};

} // namespace

// How one product of a loop is split into tasks.
struct QuantizedLinear::Plan {
    const QuantizedLinear* linear;
    float* out;
    enum class Way { fused, blockedQ8, blockedFloat, dense } way;
    int rowsPerTask;
    int tasks;
    const QuantizedInput* input = nullptr;
};

void QuantizedLinear::multiply(std::initializer_list<Product> products, const float* x, int n,
                               ThreadPool& pool, const RowsDone& rowsDone) {
    run(products, x, n, pool, rowsDone, false);
}

bool QuantizedLinear::sameKind(const QuantizedLinear& other) const {
    if (m_quantized != other.m_quantized)
        return false;
    return !m_quantized ||
           (m_panels.bits == other.m_panels.bits && m_panels.groupSize == other.m_panels.groupSize);
}

void QuantizedLinear::multiplyTogether(std::initializer_list<Product> products, const float* x, int n,
                                       ThreadPool& pool, const RowsDone& rowsDone) {
    const QuantizedLinear& first = *products.begin()->linear;
    int alignment = 1;
    bool alike = true;
    for (const Product& product : products) {
        if (product.linear->m_rows != first.m_rows)
            throw std::invalid_argument("products computed together need equally many rows");
        alike = alike && product.linear->sameKind(first);
        alignment = std::lcm(alignment, std::max(1, product.rowAlignment));
    }
    if (alike) {
        run(products, x, n, pool, rowsDone, true);
        return;
    }
    // Products of different kinds (a model quantized layer by layer may give one of them more bits,
    // another group size or none) split their rows each in their own way, so no task would hold the
    // same rows of all of them. They run as separate products, and the work on their rows follows in
    // a second loop, once every product's rows are there.
    run(products, x, n, pool, {}, false);
    if (!rowsDone || n <= 0)
        return;
    const int units = (first.m_rows + alignment - 1) / alignment;
    pool.parallelForStretches(units, 4, [&](int begin, int end) {
        for (int product = 0; product < static_cast<int>(products.size()); ++product)
            rowsDone(product, begin * alignment, std::min(first.m_rows, end * alignment), 0, n);
    });
}

void QuantizedLinear::run(std::initializer_list<Product> products, const float* x, int n, ThreadPool& pool,
                          const RowsDone& rowsDone, bool together) {
    if (n <= 0)
        return;
    const kernels::Table& table = kernels::active();
    const int cols = products.begin()->linear->m_cols;

    // The quantized inputs the products need, each made once (q, k and v share theirs).
    // At most one per product, made before any is handed out so that none moves afterwards.
    thread_local std::vector<QuantizedInput> inputs;
    if (inputs.size() < products.size())
        inputs.resize(products.size());
    std::size_t used = 0;
    const auto inputFor = [&](int groupSize) -> const QuantizedInput* {
        for (std::size_t i = 0; i < used; ++i)
            if (inputs[i].groupSize == groupSize)
                return &inputs[i];
        QuantizedInput& input = inputs[used++];
        const int groups = cols / groupSize;
        input.groupSize = groupSize;
        input.values.resize(static_cast<std::size_t>(n) * cols);
        input.scales.resize(static_cast<std::size_t>(n) * groups);
        input.sums.resize(static_cast<std::size_t>(n) * groups);
        input.residuals.resize(static_cast<std::size_t>(n) * groups);
        const auto quantize = [&](int t) {
            table.quantizeRow(x + static_cast<std::size_t>(t) * cols, cols, groupSize,
                              input.values.data() + static_cast<std::size_t>(t) * cols,
                              input.scales.data() + static_cast<std::size_t>(t) * groups,
                              input.sums.data() + static_cast<std::size_t>(t) * groups,
                              input.residuals.data() + static_cast<std::size_t>(t) * groups);
        };
        if (n >= blockedFromRows)
            pool.parallelForStretches(n, 8, [&](int begin, int end) {
                for (int t = begin; t < end; ++t)
                    quantize(t);
            });
        else
            for (int t = 0; t < n; ++t)
                quantize(t);
        return &input;
    };

    // Together, a task's stretch holds rows of every product: they are split as one product's.
    int totalRows = 0;
    for (const Product& product : products)
        totalRows += product.linear->m_rows;
    if (together)
        totalRows = products.begin()->linear->m_rows;
    std::vector<Plan> plans;
    plans.reserve(products.size());
    int totalTasks = 0;
    for (const Product& product : products) {
        const QuantizedLinear& linear = *product.linear;
        Plan plan{&linear, product.out, Plan::Way::fused, 0, 0};
        if (!linear.m_quantized) {
            plan.way = n >= blockedFromRows ? Plan::Way::blockedFloat : Plan::Way::dense;
        } else if (n >= blockedFromRows) {
            plan.way = table.gemmPanels ? Plan::Way::blockedQ8 : Plan::Way::blockedFloat;
        }
        switch (plan.way) {
        case Plan::Way::fused:
            plan.input = inputFor(linear.m_panels.groupSize);
            [[fallthrough]];
        case Plan::Way::dense:
            plan.rowsPerTask = rowsPerTask(linear.m_rows, totalRows, pool.size());
            break;
        case Plan::Way::blockedQ8:
            plan.input = inputFor(linear.m_panels.groupSize);
            // Whole panels; about four tasks per thread.
            plan.rowsPerTask = std::clamp((linear.m_rows / (pool.size() * 4) + kernels::gemmPanelRows - 1) /
                                              kernels::gemmPanelRows * kernels::gemmPanelRows,
                                          kernels::gemmPanelRows, 8 * kernels::gemmPanelRows);
            break;
        case Plan::Way::blockedFloat:
            // A tile of about 256 KB of floats stays in the core's cache.
            plan.rowsPerTask = std::clamp((65536 / std::max(1, linear.m_cols) + 15) / 16 * 16, 16, 128);
            break;
        }
        // Whole panels stay whole: the alignment then rounds up to a multiple of both.
        const int alignment = plan.way == Plan::Way::blockedQ8 || plan.way == Plan::Way::fused
                                  ? std::lcm(std::max(1, product.rowAlignment), kernels::gemmPanelRows)
                                  : std::max(1, product.rowAlignment);
        plan.rowsPerTask = (plan.rowsPerTask + alignment - 1) / alignment * alignment;
        plan.tasks = (linear.m_rows + plan.rowsPerTask - 1) / plan.rowsPerTask;
        totalTasks += plan.tasks;
        plans.push_back(plan);
    }

    if (together) {
        // Every product split as the one with the largest alignment, so that the stretches agree.
        const Plan* widest = &*std::max_element(plans.begin(), plans.end(), [](const Plan& a, const Plan& b) {
            return a.rowsPerTask < b.rowsPerTask;
        });
        for (Plan& plan : plans) {
            plan.rowsPerTask = widest->rowsPerTask;
            plan.tasks = widest->tasks;
        }
        totalTasks = widest->tasks;
    }
    // A long prompt's products also split their tokens, so that a loop has enough tasks of a
    // size that the last ones to finish keep no thread waiting long. A block of tokens still
    // shares each load of weights among many tokens.
    constexpr int fewestTokensPerBlock = 64;
    int tokensPerBlock = n;
    if (n >= 2 * fewestTokensPerBlock && plans.front().way != Plan::Way::fused &&
        plans.front().way != Plan::Way::dense) {
        const int wanted =
            std::clamp((8 * pool.size() + totalTasks - 1) / totalTasks, 1, n / fewestTokensPerBlock);
        tokensPerBlock = ((n + wanted - 1) / wanted + 7) / 8 * 8;
    }
    const int tokenBlocks = (n + tokensPerBlock - 1) / tokensPerBlock;
    const auto tokensOf = [&](int block) {
        return std::pair(block * tokensPerBlock, std::min(n, (block + 1) * tokensPerBlock));
    };

    if (together) {
        pool.parallelFor(totalTasks * tokenBlocks, [&](int task) {
            const auto [first, last] = tokensOf(task % tokenBlocks);
            for (const Plan& plan : plans)
                runTask(plan, task / tokenBlocks, first, last, x, cols, table, rowsDone,
                        static_cast<int>(&plan - plans.data()));
        });
        return;
    }
    pool.parallelFor(totalTasks * tokenBlocks, [&](int task) {
        const auto [first, last] = tokensOf(task % tokenBlocks);
        task /= tokenBlocks;
        const Plan* plan = plans.data();
        while (task >= plan->tasks) {
            task -= plan->tasks;
            ++plan;
        }
        runTask(*plan, task, first, last, x, cols, table, rowsDone, static_cast<int>(plan - plans.data()));
    });
}

void QuantizedLinear::runTask(const Plan& plan, int task, int first, int last, const float* x, int cols,
                              const kernels::Table& table, const RowsDone& rowsDone, int product) {
    const QuantizedLinear& linear = *plan.linear;
    const int rows = linear.m_rows;
    const int begin = task * plan.rowsPerTask;
    const int end = std::min(rows, begin + plan.rowsPerTask);
    const int groups = linear.m_quantized ? linear.m_cols / linear.m_panels.groupSize : 0;
    switch (plan.way) {
    case Plan::Way::fused:
        for (int t = first; t < last; ++t)
            table.matVecPanels(linear.m_panels,
                               plan.input->values.data() + static_cast<std::size_t>(t) * cols,
                               plan.input->scales.data() + static_cast<std::size_t>(t) * groups,
                               plan.input->sums.data() + static_cast<std::size_t>(t) * groups,
                               plan.input->residuals.data() + static_cast<std::size_t>(t) * groups,
                               plan.out + static_cast<std::size_t>(t) * rows, begin, end);
        break;
    case Plan::Way::dense:
        for (int t = first; t < last; ++t)
            for (int r = begin; r < end; ++r)
                plan.out[static_cast<std::size_t>(t) * rows + r] =
                    table.dot(linear.m_dense + static_cast<std::size_t>(r) * cols,
                              x + static_cast<std::size_t>(t) * cols, cols);
        break;
    case Plan::Way::blockedQ8:
        table.gemmPanels(linear.m_panels, begin, end,
                         plan.input->values.data() + static_cast<std::size_t>(first) * cols,
                         plan.input->scales.data() + static_cast<std::size_t>(first) * groups,
                         plan.input->sums.data() + static_cast<std::size_t>(first) * groups,
                         plan.input->residuals.data() + static_cast<std::size_t>(first) * groups,
                         last - first, plan.out + static_cast<std::size_t>(first) * rows, rows);
        break;
    case Plan::Way::blockedFloat: {
        const float* tile = linear.m_dense + static_cast<std::size_t>(begin) * cols;
        thread_local std::vector<float> buffer;
        if (linear.m_quantized) {
            buffer.resize(static_cast<std::size_t>(plan.rowsPerTask) * cols);
            table.dequantizePanels(linear.m_panels, begin, end, buffer.data());
            tile = buffer.data();
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, last - first, end - begin, cols, 1.0f,
                    x + static_cast<std::size_t>(first) * cols, cols, tile, cols, 0.0f,
                    plan.out + static_cast<std::size_t>(first) * rows + begin, rows);
        break;
    }
    }
    if (rowsDone)
        rowsDone(product, begin, end, first, last);
}

} // namespace marlek::runtime
