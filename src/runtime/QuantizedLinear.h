#pragma once

#include "runtime/Kernels.h"
#include "runtime/ModelConfig.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace marlek::runtime {

class HugePageBuffer;
class ThreadPool;
class WeightFiles;

// The weight of one linear layer (or embedding table) of outFeatures rows × inFeatures columns:
// quantized as MLX stores it (`weight` U32 codes, `scales` and `biases` per group) or plain floats.
// Quantized weights are repacked once at load into the kernels' panels (and the file's pages of
// them given back), and are only ever expanded a tile at a time.
class QuantizedLinear {
public:
    QuantizedLinear() = default;

    // Reads `<prefix>.weight` (and `<prefix>.scales`, `<prefix>.biases` when the layer is
    // quantized) and checks their types and shapes against the expected size and the layer's
    // quantization in the configuration. Throws ModelError naming the tensor at fault. The
    // repacking of quantized weights runs on the pool's threads when there is one.
    static QuantizedLinear load(const WeightFiles& weights, const std::string& prefix, int outFeatures,
                                int inFeatures, const ModelConfig& config, ThreadPool* pool = nullptr);

    // A quantized weight of rows × cols without a file behind it, every byte of its panels (codes,
    // scales and biases) `byte`, in memory as a loaded weight's: for measuring how fast the products
    // run. Its pages are written on the pool's threads when there is one.
    static QuantizedLinear filled(int rows, int cols, QuantizationSpec spec, std::uint8_t byte,
                                  ThreadPool* pool = nullptr);

    int outFeatures() const { return m_rows; }
    int inFeatures() const { return m_cols; }
    bool quantized() const { return m_quantized; }
    const kernels::PanelMatrix& panels() const { return m_panels; }
    // The bytes a product reads of the weight: the repacked panels, or the plain floats.
    std::size_t bytes() const;

    // y[t] = W · x[t] for each of the n rows of x (n × inFeatures) into y (n × outFeatures),
    // spread over the pool's threads. Quantized weights take x quantized to 8 bits per group.
    void multiply(const float* x, int n, float* y, ThreadPool& pool) const;

    // Several products of one input (n × inFeatures, the same for all) in one parallel loop.
    struct Product {
        const QuantizedLinear* linear;
        float* out;
        // Every task covers a multiple of this many rows (of one attention head, say), up to the end.
        int rowAlignment = 1;
    };
    // Called by the task that computed rows [begin, end) of product `product` for the inputs
    // [first, last) (all n of them, unless the inputs are many), right after it and on its thread,
    // so that the work on those rows that follows the product runs in the same parallel loop rather
    // than on one thread after it.
    using RowsDone = std::function<void(int product, int begin, int end, int first, int last)>;
    static void multiply(std::initializer_list<Product> products, const float* x, int n, ThreadPool& pool,
                         const RowsDone& rowsDone = {});
    // The same for products with equally many rows, where each task computes one stretch of rows of
    // every product in turn (rowsDone after each), so that work combining the products' rows finds
    // all of them in its own core's cache. Products quantized differently run as separate ones, and
    // rowsDone then follows for every product's stretch once all of their rows are computed.
    static void multiplyTogether(std::initializer_list<Product> products, const float* x, int n,
                                 ThreadPool& pool, const RowsDone& rowsDone);
    // One row of the weight as floats (an embedding lookup).
    void row(int index, float* out) const;
    // Both plain, or both quantized with the same bits and group size.
    bool sameKind(const QuantizedLinear& other) const;

private:
    struct Plan;
    static void run(std::initializer_list<Product> products, const float* x, int n, ThreadPool& pool,
                    const RowsDone& rowsDone, bool together);
    static void runTask(const Plan& plan, int task, int first, int last, const float* x, int cols,
                        const kernels::Table& table, const RowsDone& rowsDone, int product);

    int m_rows = 0;
    int m_cols = 0;
    bool m_quantized = false;
    kernels::PanelMatrix m_panels;
    std::shared_ptr<HugePageBuffer> m_panelStorage;
    // Plain weights as floats: in the file when they are stored as F32, else a converted copy.
    const float* m_dense = nullptr;
    std::shared_ptr<std::vector<float>> m_denseCopy;
};

} // namespace marlek::runtime
