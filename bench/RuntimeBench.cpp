// Speed of the language-model runtime on models with the real shapes of Qwen3-0.6B and Qwen3-1.7B
// in 4-bit (group 64) with random weights, written into a temporary folder when first needed and
// removed at the end: decode tokens per second, prefill tokens per second for a 512-token prompt,
// and one 4-bit group-64 matrix-vector product of 4096 × 14336.
//
//   scripts/bench.sh RuntimeBench [--benchmark_filter=Decode]
// Decode is measured after a 32-token and after a 1024-token prompt (about the size of a press's
// prompt), whose keys and values are then read for every new token.
// VESK_BENCH_THREADS sets the thread count (default: every available processor), VESK_BENCH_KERNELS
// the kernel version (default: the fastest this processor runs).

#include "runtime/Kernels.h"
#include "runtime/ModelConfig.h"
#include "runtime/QuantizedLinear.h"
#include "runtime/Qwen3Model.h"
#include "runtime/Safetensors.h"
#include "runtime/ThreadPool.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace marlek::runtime;
namespace fs = std::filesystem;

namespace {

struct Shape {
    const char* name;
    int hidden, intermediate, layers, heads, kvHeads, headDim, vocab;
};

const Shape qwen3_0_6b{"Qwen3-0.6B", 1024, 3072, 28, 16, 8, 128, 151936};
const Shape qwen3_1_7b{"Qwen3-1.7B", 2048, 6144, 28, 16, 8, 128, 151936};
constexpr int bits = 4;
constexpr int groupSize = 64;

int threads() {
    if (const char* value = std::getenv("VESK_BENCH_THREADS"))
        return std::atoi(value);
    return ThreadPool::availableProcessors();
}

std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint16_t bf16(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return static_cast<std::uint16_t>(bits >> 16);
}

// A safetensors file written tensor by tensor: random 4-bit codes, scales of either sign with
// biases that centre each group on zero, and norms of one.
class ModelWriter {
public:
    void quantized(const std::string& prefix, int rows, int cols) {
        m_tensors.push_back({prefix + ".weight", "U32", rows, cols * bits / 32, Fill::codes});
        m_tensors.push_back({prefix + ".scales", "BF16", rows, cols / groupSize, Fill::scales});
        m_tensors.push_back({prefix + ".biases", "BF16", rows, cols / groupSize, Fill::biases});
    }
    void norm(const std::string& name, int size) { m_tensors.push_back({name, "BF16", 0, size, Fill::ones}); }

    void write(const fs::path& path) const {
        std::string header = "{";
        std::uint64_t offset = 0;
        for (const auto& t : m_tensors) {
            const std::uint64_t bytes = t.bytes();
            const std::string shape =
                t.rows ? std::to_string(t.rows) + "," + std::to_string(t.cols) : std::to_string(t.cols);
            header += "\"" + t.name + "\":{\"dtype\":\"" + t.dtype + "\",\"shape\":[" + shape +
                      "],\"data_offsets\":[" + std::to_string(offset) + "," + std::to_string(offset + bytes) +
                      "]},";
            offset += bytes;
        }
        header.back() = '}';
        while (header.size() % 8)
            header += ' ';
        std::ofstream out(path, std::ios::binary);
        const std::uint64_t length = header.size();
        out.write(reinterpret_cast<const char*>(&length), 8);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        std::uint64_t state = 12345;
        std::vector<char> buffer;
        for (const auto& t : m_tensors) {
            buffer.resize(t.bytes());
            auto* words = reinterpret_cast<std::uint64_t*>(buffer.data());
            auto* halves = reinterpret_cast<std::uint16_t*>(buffer.data());
            const std::size_t count = buffer.size();
            switch (t.fill) {
            case Fill::codes:
                for (std::size_t i = 0; i < count / 8; ++i)
                    words[i] = nextRandom(state);
                break;
            case Fill::scales:
                for (std::size_t i = 0; i < count / 2; ++i) {
                    const std::uint64_t r = nextRandom(state);
                    halves[i] = bf16(((r & 1) ? -1.0f : 1.0f) *
                                     (0.004f + 0.004f * static_cast<float>(r >> 40) / 16777216.0f));
                }
                break;
            case Fill::biases:
                for (std::size_t i = 0; i < count / 2; ++i)
                    halves[i] = bf16(
                        static_cast<float>(static_cast<std::int64_t>(nextRandom(state) >> 40) - 8388608) /
                        8388608.0f * 0.05f);
                break;
            case Fill::ones:
                for (std::size_t i = 0; i < count / 2; ++i)
                    halves[i] = bf16(1.0f);
                break;
            }
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        }
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }

private:
    enum class Fill { codes, scales, biases, ones };
    struct Entry {
        std::string name;
        std::string dtype;
        int rows; // 0 for a vector
        int cols;
        Fill fill;
        std::uint64_t bytes() const {
            return static_cast<std::uint64_t>(rows ? rows : 1) * cols * (dtype == "U32" ? 4 : 2);
        }
    };
    std::vector<Entry> m_tensors;
};

// A temporary folder that is removed at exit, with everything the benchmarks wrote into it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "vesk-runtime-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

const fs::path& scratchFolder() {
    static const ScratchFolder folder;
    return folder.path();
}

fs::path modelFolder(const Shape& shape) {
    static std::map<std::string, fs::path> written;
    if (const auto it = written.find(shape.name); it != written.end())
        return it->second;
    const fs::path folder = scratchFolder() / shape.name;
    fs::create_directories(folder);
    ModelWriter writer;
    writer.quantized("model.embed_tokens", shape.vocab, shape.hidden);
    for (int l = 0; l < shape.layers; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        writer.norm(p + "input_layernorm.weight", shape.hidden);
        writer.norm(p + "post_attention_layernorm.weight", shape.hidden);
        writer.norm(p + "self_attn.q_norm.weight", shape.headDim);
        writer.norm(p + "self_attn.k_norm.weight", shape.headDim);
        writer.quantized(p + "self_attn.q_proj", shape.heads * shape.headDim, shape.hidden);
        writer.quantized(p + "self_attn.k_proj", shape.kvHeads * shape.headDim, shape.hidden);
        writer.quantized(p + "self_attn.v_proj", shape.kvHeads * shape.headDim, shape.hidden);
        writer.quantized(p + "self_attn.o_proj", shape.hidden, shape.heads * shape.headDim);
        writer.quantized(p + "mlp.gate_proj", shape.intermediate, shape.hidden);
        writer.quantized(p + "mlp.up_proj", shape.intermediate, shape.hidden);
        writer.quantized(p + "mlp.down_proj", shape.hidden, shape.intermediate);
    }
    writer.norm("model.norm.weight", shape.hidden);
    writer.write(folder / "model.safetensors");
    std::ofstream(folder / "config.json")
        << "{\"architectures\":[\"Qwen3ForCausalLM\"],\"model_type\":\"qwen3\",\"hidden_size\":"
        << shape.hidden << ",\"intermediate_size\":" << shape.intermediate
        << ",\"num_hidden_layers\":" << shape.layers << ",\"num_attention_heads\":" << shape.heads
        << ",\"num_key_value_heads\":" << shape.kvHeads << ",\"head_dim\":" << shape.headDim
        << ",\"vocab_size\":" << shape.vocab
        << ",\"max_position_embeddings\":40960,\"rms_norm_eps\":1e-06,\"rope_theta\":1000000,"
           "\"tie_word_embeddings\":true,\"eos_token_id\":151645,"
           "\"quantization\":{\"group_size\":64,\"bits\":4}}";
    written[shape.name] = folder;
    return folder;
}

std::unique_ptr<Qwen3Model> loadModel(const Shape& shape) {
    return Qwen3Model::load(modelFolder(shape), {.threads = threads()});
}

std::vector<std::int32_t> someTokens(int count) {
    std::vector<std::int32_t> tokens(count);
    std::uint64_t state = 99;
    for (auto& token : tokens)
        token = static_cast<std::int32_t>(nextRandom(state) % 151000);
    return tokens;
}

// New tokens after a prompt of `promptTokens`, sampled as a press samples them (temperature 0.1,
// top-p 1, no top-k, no min-p); nothing stops the reply early.
void decode(benchmark::State& state, const Shape& shape, int promptTokens) {
    const auto model = loadModel(shape);
    const auto prompt = someTokens(promptTokens);
    GenerationParameters parameters;
    parameters.maxTokens = 64;
    parameters.sampling.temperature = 0.1f;
    parameters.sampling.seed = 1;
    parameters.stopTokens = {-1};
    double tokens = 0, seconds = 0;
    for (auto _ : state) {
        const auto result = model->generate(prompt, parameters);
        state.SetIterationTime(result.decodeSeconds);
        tokens += static_cast<double>(result.tokens.size() - 1); // the first token comes from the prefill
        seconds += result.decodeSeconds;
    }
    state.counters["tokens/s"] = tokens / seconds;
    state.counters["threads"] = model->threadCount();
}

// The logits after a 512-token prompt, from an empty cache.
void prefill(benchmark::State& state, const Shape& shape) {
    const auto model = loadModel(shape);
    const auto prompt = someTokens(512);
    double seconds = 0;
    for (auto _ : state) {
        auto session = model->newSession();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model->forward(session, prompt));
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    state.counters["tokens/s"] = 512.0 * static_cast<double>(state.iterations()) / seconds;
    state.counters["threads"] = model->threadCount();
}

// y = W x for W of 4096 rows × 14336 columns, 4-bit codes in groups of 64.
void matVec(benchmark::State& state) {
    static const fs::path folder = [] {
        const fs::path path = scratchFolder() / "matrix";
        fs::create_directories(path);
        ModelWriter writer;
        writer.quantized("w", 4096, 14336);
        writer.write(path / "model.safetensors");
        return path;
    }();
    const WeightFiles weights = WeightFiles::open(folder);
    ModelConfig config;
    config.quantization = {bits, groupSize};
    const QuantizedLinear linear = QuantizedLinear::load(weights, "w", 4096, 14336, config);
    ThreadPool pool(threads());
    std::vector<float> x(14336, 0.01f), y(4096);
    for (auto _ : state) {
        linear.multiply(x.data(), 1, y.data(), pool);
        benchmark::DoNotOptimize(y.data());
    }
    const double weightBytes = 4096.0 * 14336 * bits / 8 + 4096.0 * 14336 / groupSize * 4;
    state.counters["GB/s"] = benchmark::Counter(weightBytes * static_cast<double>(state.iterations()) / 1e9,
                                                benchmark::Counter::kIsRate);
    state.counters["threads"] = pool.size();
}

// Attention of the two query heads of one key-value head over 1024 cached positions (head dim 128).
void attend(benchmark::State& state) {
    const int length = 1024, headDim = 128, heads = 2;
    std::vector<float> queries(heads * headDim, 0.1f), out(heads * headDim), scores(length), largest(heads),
        sums(heads);
    std::vector<std::uint16_t> keys(static_cast<std::size_t>(length) * headDim),
        values(static_cast<std::size_t>(length) * headDim);
    std::uint64_t random = 5;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = kernels::floatToF16(static_cast<float>(nextRandom(random) % 1000) / 1000.0f - 0.5f);
        values[i] = kernels::floatToF16(static_cast<float>(nextRandom(random) % 1000) / 1000.0f - 0.5f);
    }
    for (auto _ : state) {
        kernels::active().attend(queries.data(), heads, keys.data(), values.data(), length, headDim, 0.088f,
                                 scores.data(), out.data(), largest.data(), sums.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["GMAC/s"] = benchmark::Counter(2.0 * heads * length * headDim * state.iterations() / 1e9,
                                                  benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (const char* name = std::getenv("VESK_BENCH_KERNELS"); name && !kernels::setActive(name)) {
        std::fprintf(stderr, "no kernels named %s on this processor\n", name);
        return 1;
    }
    std::printf("kernels: %s, threads: %d\n", kernels::active().name, threads());
    benchmark::RegisterBenchmark("Attend1024", attend)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MatVec4096x14336Q4G64", matVec)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
    for (const Shape* shape : {&qwen3_0_6b, &qwen3_1_7b}) {
        for (const int promptTokens : {32, 1024})
            benchmark::RegisterBenchmark(
                (std::string("Decode/") + shape->name + "/after" + std::to_string(promptTokens)).c_str(),
                [shape, promptTokens](benchmark::State& state) { decode(state, *shape, promptTokens); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        benchmark::RegisterBenchmark((std::string("Prefill512/") + shape->name).c_str(),
                                     [shape](benchmark::State& state) { prefill(state, *shape); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
