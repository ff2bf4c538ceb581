/*
 * Builds Qwen3-shaped model folders for benchmarks. Each catalogue shape is looked up from the
 * press estimate when the program starts. writeModel lists every tensor of the shape in a
 * ModelWriter, then write emits the safetensors header, followed by data from a fixed-seed
 * generator, and a config.json is written next to it. scratchFolder hands out one temporary
 * folder, created on first use and removed when static objects are destroyed at exit.
 */
#pragma once

// Model folders of the real Qwen3 shapes (those of the catalogue's models) with random 4-bit weights (group
// 64), written into a temporary folder that is removed at exit, for the benchmarks that run a model.

#include "ai/PressEstimate.h"
#include "runtime/SpeedEstimate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace marlek::bench {

namespace fs = std::filesystem;

struct Shape {
    const char* name;
    const char* modelID; // of the catalogue
    runtime::ModelShape model;
};

// The shape of a catalogue model as the press estimate knows it.
inline Shape catalogueShape(const char* name, const char* modelID) {
    // shapeOf answers an optional. Because these shapes initialise inline globals, the logic_error
    // below is thrown during static initialisation, which terminates the program.
    const auto model = PressEstimate::shapeOf(QString::fromLatin1(modelID));
    if (!model)
        throw std::logic_error(std::string("no catalogue model ") + modelID);
    return {name, modelID, *model};
}

inline const Shape qwen3_0_6b = catalogueShape("Qwen3-0.6B", "mlx-community/Qwen3-0.6B-4bit");
inline const Shape qwen3_1_7b = catalogueShape("Qwen3-1.7B", "mlx-community/Qwen3-1.7B-4bit");
inline const Shape qwen3_4b = catalogueShape("Qwen3-4B", "mlx-community/Qwen3-4B-Instruct-2507-4bit");
inline const Shape qwen3_8b = catalogueShape("Qwen3-8B", "mlx-community/Qwen3-8B-4bit");
// shapeNamed searches in this order.
inline const Shape* const shapes[] = {&qwen3_0_6b, &qwen3_1_7b, &qwen3_4b, &qwen3_8b};

// The shape of that name ("Qwen3-8B"), or none.
inline const Shape* shapeNamed(const std::string& name) {
    // Matches the display name, not the model id, exactly and case-sensitively.
    for (const Shape* shape : shapes)
        if (name == shape->name)
            return shape;
    return nullptr;
}
inline constexpr int bits = 4;
inline constexpr int groupSize = 64;

// Each call advances state by a fixed increment and mixes the result. The same starting state
// always gives the same sequence.
inline std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Truncates rather than rounds: it keeps the float's top 16 bits (sign, exponent, top 7 mantissa
// bits). For example, 1.0f = 0x3F800000 becomes 0x3F80.
inline std::uint16_t bf16(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return static_cast<std::uint16_t>(bits >> 16);
}

// A safetensors file written tensor by tensor: random 4-bit codes, scales of either sign with
// biases that centre each group on zero, and norms of one.
class ModelWriter {
public:
    // Eight 4-bit codes per 32-bit word, and one scale and bias per 64 columns. For cols 1024 that
    // is 128 words, 16 scales and 16 biases per row. cols is expected to be a multiple of 64,
    // since the divisions drop any remainder.
    void quantized(const std::string& prefix, int rows, int cols) {
        m_tensors.push_back({prefix + ".weight", "U32", rows, cols * bits / 32, Fill::codes});
        m_tensors.push_back({prefix + ".scales", "BF16", rows, cols / groupSize, Fill::scales});
        m_tensors.push_back({prefix + ".biases", "BF16", rows, cols / groupSize, Fill::biases});
    }
    // rows 0 marks a one-dimensional tensor, written as a single-entry shape.
    void norm(const std::string& name, int size) { m_tensors.push_back({name, "BF16", 0, size, Fill::ones}); }

    void write(const fs::path& path) const {
        std::string header = "{";
        // Tensors are laid out back to back in the order they were added, so each one's end offset
        // is the next one's start.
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
        // Turns the trailing comma after the last entry into the closing brace.
        header.back() = '}';
        // Pads with spaces to a multiple of 8, so the data after the 8-byte length and the header
        // starts 8-aligned.
        while (header.size() % 8)
            header += ' ';
        std::ofstream out(path, std::ios::binary);
        const std::uint64_t length = header.size();
        // The length is written in host byte order.
        out.write(reinterpret_cast<const char*>(&length), 8);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        // The fixed seed makes every written file identical across runs. A single generator runs
        // through all tensors, so each tensor's bytes depend on the sizes of the ones before it.
        std::uint64_t state = 12345;
        std::vector<char> buffer;
        for (const auto& t : m_tensors) {
            buffer.resize(t.bytes());
            auto* words = reinterpret_cast<std::uint64_t*>(buffer.data());
            auto* halves = reinterpret_cast<std::uint16_t*>(buffer.data());
            const std::size_t count = buffer.size();
            switch (t.fill) {
            case Fill::codes:
                // A code tensor holds rows*cols/2 bytes, a multiple of 8 when cols is a multiple
                // of 64, so whole 64-bit words fill it.
                for (std::size_t i = 0; i < count / 8; ++i)
                    words[i] = nextRandom(state);
                break;
            case Fill::scales:
                for (std::size_t i = 0; i < count / 2; ++i) {
                    const std::uint64_t r = nextRandom(state);
                    // r>>40 is 24 bits, and dividing by 2^24 gives [0,1). The magnitude therefore
                    // lies in [0.004, 0.008), and the low bit picks the sign. For example, 8388608
                    // gives 0.006.
                    halves[i] = bf16(((r & 1) ? -1.0f : 1.0f) *
                                     (0.004f + 0.004f * static_cast<float>(r >> 40) / 16777216.0f));
                }
                break;
            case Fill::biases:
                // The top 24 bits minus 2^23, divided by 2^23, give [-1,1), scaled to [-0.05,
                // 0.05).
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
            // Data follows in header order, matching the offsets computed above.
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        }
        // The stream's failure state is sticky, so this single check covers every earlier write.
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
        // A vector counts as one row, with 4 bytes per U32 element and 2 for BF16. A norm of 1024
        // takes 2048 bytes.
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
        // mkdtemp replaces the trailing six X characters in place, which is why the path is held
        // in a mutable string.
        std::string pattern = (fs::temp_directory_path() / "vesk-runtime-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        m_path = pattern;
    }
    // Errors are discarded so the destructor never throws during exit.
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Created on the first call and shared by every later one. It is removed when static objects are
// destroyed at program exit.
inline const fs::path& scratchFolder() {
    static const ScratchFolder folder;
    return folder.path();
}

// Writes config.json and model.safetensors of a model of `shape` into `folder`, which it creates.
// Its vocabulary holds every id of the real Qwen3 tokenizer, and its end of sequence is
// <|im_end|>.
inline void writeModel(const Shape& bench, const fs::path& folder) {
    const runtime::ModelShape& shape = bench.model;
    // The writer always packs 4 bits in groups of 64, and config.json states the same, so any
    // other quantization is refused.
    if (shape.quantization != runtime::QuantizationSpec{bits, groupSize})
        throw std::logic_error(std::string(bench.name) + " is not quantized as the benchmarks write models");
    fs::create_directories(folder);
    ModelWriter writer;
    // The embedding is quantized like the projections, with one row per vocabulary id.
    writer.quantized("model.embed_tokens", shape.vocabSize, shape.hiddenSize);
    for (int l = 0; l < shape.layers; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        writer.norm(p + "input_layernorm.weight", shape.hiddenSize);
        writer.norm(p + "post_attention_layernorm.weight", shape.hiddenSize);
        writer.norm(p + "self_attn.q_norm.weight", shape.headDim);
        writer.norm(p + "self_attn.k_norm.weight", shape.headDim);
        writer.quantized(p + "self_attn.q_proj", shape.heads * shape.headDim, shape.hiddenSize);
        writer.quantized(p + "self_attn.k_proj", shape.kvHeads * shape.headDim, shape.hiddenSize);
        writer.quantized(p + "self_attn.v_proj", shape.kvHeads * shape.headDim, shape.hiddenSize);
        // The output projection maps the heads back to hiddenSize, so its dimensions are the
        // reverse of q_proj's.
        writer.quantized(p + "self_attn.o_proj", shape.hiddenSize, shape.heads * shape.headDim);
        writer.quantized(p + "mlp.gate_proj", shape.intermediateSize, shape.hiddenSize);
        writer.quantized(p + "mlp.up_proj", shape.intermediateSize, shape.hiddenSize);
        writer.quantized(p + "mlp.down_proj", shape.hiddenSize, shape.intermediateSize);
    }
    writer.norm("model.norm.weight", shape.hiddenSize);
    // With tied embeddings, no lm_head tensor is written.
    if (!shape.tiedEmbeddings)
        writer.quantized("lm_head", shape.vocabSize, shape.hiddenSize);
    writer.write(folder / "model.safetensors");
    // Written after the weights. Its quantization block spells out the same 4 bits and group of 64
    // as literals.
    std::ofstream(folder / "config.json")
        << "{\"architectures\":[\"Qwen3ForCausalLM\"],\"model_type\":\"qwen3\",\"hidden_size\":"
        << shape.hiddenSize << ",\"intermediate_size\":" << shape.intermediateSize
        << ",\"num_hidden_layers\":" << shape.layers << ",\"num_attention_heads\":" << shape.heads
        << ",\"num_key_value_heads\":" << shape.kvHeads << ",\"head_dim\":" << shape.headDim
        << ",\"vocab_size\":" << shape.vocabSize
        << ",\"max_position_embeddings\":40960,\"rms_norm_eps\":1e-06,\"rope_theta\":1000000"
        << ",\"tie_word_embeddings\":" << (shape.tiedEmbeddings ? "true" : "false")
        << ",\"eos_token_id\":151645,"
           "\"quantization\":{\"group_size\":64,\"bits\":4}}";
}

} // namespace marlek::bench
