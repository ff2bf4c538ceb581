#pragma once

#include "runtime/MappedFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace marlek::runtime {

// The element types a safetensors file can name.
enum class DType { F64, F32, F16, BF16, I64, I32, I16, I8, U64, U32, U16, U8, Bool };

std::string_view dtypeName(DType type);
std::size_t dtypeSize(DType type);
std::optional<DType> dtypeFromName(std::string_view name);

// One tensor of a weights file: its type, its shape and where its bytes are. The bytes stay in
// the file's mapping; as find() gives them, they are aligned to the size of one element.
struct Tensor {
    std::string name;
    DType dtype = DType::F32;
    std::vector<std::int64_t> shape;
    const std::byte* data = nullptr;
    std::size_t byteSize = 0;
    // The file the tensor comes from, for error messages.
    std::string file;

    std::int64_t elementCount() const;
    std::string describe() const; // "name (BF16 [3, 4])"
    // Whether no value is infinite or NaN (true for integer types).
    bool allFinite() const;
};

// One safetensors file: an 8-byte little-endian header length, a JSON header that maps tensor
// names to dtype, shape and byte offsets, then the data. Everything in the header is checked
// against the file before any of the data is read in, so a malformed file gives a ModelError,
// never a read outside the file, and costs no more memory than its header.
class SafetensorsFile {
public:
    explicit SafetensorsFile(const std::filesystem::path& path);

    // The tensor, its bytes aligned to its element size: the few that are not aligned in the file
    // are copied at their first find. Safe to call from several threads.
    const Tensor* find(std::string_view name) const;
    // Every tensor as the file holds it: the bytes of one not aligned in the file are not aligned
    // here until find() has copied them.
    const std::map<std::string, Tensor, std::less<>>& tensors() const { return m_tensors; }
    const std::filesystem::path& path() const { return m_file.path(); }
    const MappedFile& file() const { return m_file; }

    // Larger headers than this are refused as absurd; real headers are a few hundred kilobytes.
    static constexpr std::uint64_t maxHeaderBytes = 100ull << 20;

private:
    MappedFile m_file;
    // Changed only where find() points a tensor at its aligned copy.
    mutable std::map<std::string, Tensor, std::less<>> m_tensors;
    // The tensors whose bytes are not aligned in the file.
    std::set<std::string, std::less<>> m_unaligned;
    // Copies of those that were asked for.
    mutable std::vector<std::unique_ptr<std::byte[]>> m_alignedCopies;
    mutable std::mutex m_copying;
};

// All the weights of a model folder: model.safetensors, or the shards named by
// model.safetensors.index.json, or else every .safetensors file of the folder.
class WeightFiles {
public:
    static WeightFiles open(const std::filesystem::path& folder);

    const Tensor* find(std::string_view name) const;
    // Throws ModelError naming the tensor when it is missing.
    const Tensor& require(std::string_view name) const;
    std::size_t tensorCount() const;
    // Gives back the memory of a tensor's pages once its bytes have been copied elsewhere (a tensor
    // copied at load because it was not aligned keeps its copy). Reading it again still works.
    void releasePages(const Tensor& tensor) const;

private:
    std::vector<std::unique_ptr<SafetensorsFile>> m_files;
};

} // namespace marlek::runtime
