/*
 * Parses and checks safetensors weight files and gathers a model folder's files into one set of
 * named tensors. The constructor reads the 8-byte length and the JSON header through RegularFile,
 * checks every tensor's dtype, shape and offsets against the data size and against each other, and
 * only then maps the data through MappedFile and points each Tensor into it. find() hands out
 * tensors, first copying, under a lock, any whose bytes are not aligned to their element size.
 * WeightFiles chooses which files to open from what the folder holds and searches them in order
 * for a name.
 */
#include "runtime/Safetensors.h"

#include "runtime/ModelError.h"
#include "runtime/RegularFile.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace marlek::runtime {

namespace {

struct DTypeInfo {
    DType type;
    std::string_view name;
    std::size_t size;
};

// Each type's name as written in a header and its byte size; dtypeName, dtypeSize and
// dtypeFromName all search this table from the start.
constexpr DTypeInfo dtypeTable[] = {
    {DType::F64, "F64", 8},   {DType::F32, "F32", 4}, {DType::F16, "F16", 2}, {DType::BF16, "BF16", 2},
    {DType::I64, "I64", 8},   {DType::I32, "I32", 4}, {DType::I16, "I16", 2}, {DType::I8, "I8", 1},
    {DType::U64, "U64", 8},   {DType::U32, "U32", 4}, {DType::U16, "U16", 2}, {DType::U8, "U8", 1},
    {DType::Bool, "BOOL", 1},
};

const DTypeInfo& info(DType type) {
    for (const auto& entry : dtypeTable)
        if (entry.type == type)
            return entry;
    // Every enumerator is listed above, so this fallback to the F32 entry is reached only by a
    // value outside the enum.
    return dtypeTable[1];
}

// Integers in the header are JSON numbers; anything but a whole number from 0 to 2^53 is refused.
std::optional<std::uint64_t> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The negated comparison also refuses NaN, since NaN >= 0.0 is false; 3.5 fails the floor test
    // and -1 the sign test.
    if (!(number >= 0.0) || number > 9007199254740992.0 || std::floor(number) != number)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

bool multiplyChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& result) {
    // The builtin stores the product and returns true when it overflowed, so this reports success
    // only when result holds the exact product.
    return !__builtin_mul_overflow(a, b, &result);
}

} // namespace

std::string_view dtypeName(DType type) {
    return info(type).name;
}

std::size_t dtypeSize(DType type) {
    return info(type).size;
}

std::optional<DType> dtypeFromName(std::string_view name) {
    for (const auto& entry : dtypeTable)
        if (entry.name == name)
            return entry.type;
    return std::nullopt;
}

std::int64_t Tensor::elementCount() const {
    // An empty shape gives 1 and any zero extent gives 0; at load the extents were checked to
    // multiply to at most 2^48, so this cannot overflow.
    std::int64_t count = 1;
    for (const auto extent : shape)
        count *= extent;
    return count;
}

namespace {

// Whether no element has its exponent bits all set (the infinities and NaNs of IEEE formats).
template <typename Word>
bool exponentsNeverFull(const std::byte* data, std::size_t count, Word exponent) {
    // The bytes are read as whole Words, so data must be aligned to Word's size, as find() makes
    // it.
    const auto* words = reinterpret_cast<const Word*>(data);
    Word seen = 0;
    // No element ends the loop early: every comparison is OR-ed into seen and the answer is read
    // once at the end.
    for (std::size_t i = 0; i < count; ++i)
        seen |= static_cast<Word>((words[i] & exponent) == exponent);
    return seen == 0;
}

} // namespace

bool Tensor::allFinite() const {
    const auto count = static_cast<std::size_t>(elementCount());
    switch (dtype) {
    case DType::F64:
        return exponentsNeverFull<std::uint64_t>(data, count, 0x7ff0000000000000ull);
    case DType::F32:
        // For example 1.0f is 0x3f800000; masked with 0x7f800000 it stays 0x3f800000, which is not
        // the full mask, so it counts as finite.
        return exponentsNeverFull<std::uint32_t>(data, count, 0x7f800000u);
    case DType::F16:
        return exponentsNeverFull<std::uint16_t>(data, count, 0x7c00);
    case DType::BF16:
        return exponentsNeverFull<std::uint16_t>(data, count, 0x7f80);
    default:
        // Integer and boolean types have no exponent field and cannot hold infinities or NaN.
        return true;
    }
}

std::string Tensor::describe() const {
    std::string text = name + " (" + std::string(dtypeName(dtype)) + " [";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "])";
}

// Any problem throws ModelError naming the file; nothing is mapped until the whole header has
// passed every check.
SafetensorsFile::SafetensorsFile(const std::filesystem::path& path) {
    const std::string fileName = path.filename().string();
    // fail builds the error rather than throwing it, so each check reads throw fail(...).
    const auto fail = [&](const std::string& what) -> ModelError {
        return ModelError("malformed weights file " + fileName + ": " + what);
    };
    RegularFile file(path);
    switch (file.status()) {
    case RegularFile::Status::open:
        break;
    case RegularFile::Status::notRegular:
        throw ModelError(path.string() + " is not a regular file");
    default:
        throw ModelError("cannot open " + path.string() + ": " + file.reason());
    }
    const std::uint64_t fileSize = file.size();

    // The header is read and checked whole before any of the data is read in: a header that
    // cannot be right costs no more memory than itself.
    if (fileSize < 8)
        throw fail("the file is shorter than its 8-byte header length (" + std::to_string(fileSize) +
                   " bytes)");
    const std::optional<QByteArray> lengthBytes = file.readAt(0, 8);
    if (!lengthBytes)
        throw ModelError("cannot read " + path.string() + ": " + file.reason());
    std::uint64_t headerLength = 0;
    // The length is little-endian: byte 7 is shifted in first and ends most significant, so the
    // bytes 10 00 00 00 00 00 00 00 give 16.
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | static_cast<std::uint8_t>(lengthBytes->at(i));
    // fileSize is at least 8 here, so fileSize - 8 cannot wrap; a length that fits the file is
    // still capped at maxHeaderBytes before it is read into memory.
    if (headerLength > fileSize - 8)
        throw fail("the header length " + std::to_string(headerLength) + " runs past the end of the file (" +
                   std::to_string(fileSize) + " bytes)");
    if (headerLength > maxHeaderBytes)
        throw fail("the header length " + std::to_string(headerLength) + " is absurdly large");
    const std::optional<QByteArray> headerText = file.readAt(8, static_cast<std::size_t>(headerLength));
    if (!headerText)
        throw ModelError("cannot read " + path.string() + ": " + file.reason());

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*headerText, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw fail("the header is not valid JSON (" + parseError.errorString().toStdString() + ")");
    if (!document.isObject())
        throw fail("the header is not a JSON object");

    // Tensor offsets in the header count from here, the first byte after the header.
    const std::uint64_t dataOffset = 8 + headerLength;
    const std::uint64_t dataSize = fileSize - dataOffset;
    const QJsonObject header = document.object();
    // Every tensor's bytes, to check that no two tensors share any.
    struct Range {
        std::uint64_t begin, end;
        std::string name;
    };
    std::vector<Range> ranges;
    // Each tensor's start is kept aside because Tensor has no offset field; it is needed once the
    // file is mapped.
    std::map<std::string, std::uint64_t> begins;
    std::uint64_t dataEnd = 0;
    for (auto it = header.begin(); it != header.end(); ++it) {
        const std::string name = it.key().toStdString();
        // The optional metadata entry holds no tensor and is not checked.
        if (name == "__metadata__")
            continue;
        if (!it.value().isObject())
            throw fail("the entry of tensor " + name + " is not an object");
        const QJsonObject entry = it.value().toObject();

        Tensor tensor;
        tensor.name = name;
        tensor.file = fileName;
        const QJsonValue dtypeValue = entry.value(QStringLiteral("dtype"));
        if (!dtypeValue.isString())
            throw fail("tensor " + name + " has no dtype");
        const auto dtype = dtypeFromName(dtypeValue.toString().toStdString());
        if (!dtype)
            throw fail("tensor " + name + " has the unknown dtype " + dtypeValue.toString().toStdString());
        tensor.dtype = *dtype;

        const QJsonValue shapeValue = entry.value(QStringLiteral("shape"));
        if (!shapeValue.isArray())
            throw fail("tensor " + name + " has no shape");
        std::uint64_t elements = 1;
        // Extents are multiplied as they are read, so a shape [4096, 4096] gives 16777216
        // elements, well under the 2^48 cap; a product that overflows is refused the same way.
        for (const QJsonValue& extentValue : shapeValue.toArray()) {
            const auto extent = wholeNumber(extentValue);
            if (!extent)
                throw fail("tensor " + name + " has a shape entry that is not a whole number");
            if (!multiplyChecked(elements, *extent, elements) || elements > (1ull << 48))
                throw fail("tensor " + name + " has an absurdly large shape");
            tensor.shape.push_back(static_cast<std::int64_t>(*extent));
        }
        if (tensor.shape.size() > 8)
            throw fail("tensor " + name + " has more than 8 dimensions");

        const QJsonValue offsetsValue = entry.value(QStringLiteral("data_offsets"));
        const QJsonArray offsets = offsetsValue.toArray();
        // toArray gives an empty array for a value that is no array, so the size test alone
        // already rules out a missing pair before at() is used.
        if (!offsetsValue.isArray() || offsets.size() != 2)
            throw fail("tensor " + name + " has no pair of data offsets");
        const auto begin = wholeNumber(offsets.at(0));
        const auto end = wholeNumber(offsets.at(1));
        if (!begin || !end)
            throw fail("tensor " + name + " has data offsets that are not whole numbers");
        // Offsets count from the data section and the end is exclusive; begin == end is a tensor
        // with no bytes.
        if (*begin > *end || *end > dataSize)
            throw fail("tensor " + name + " has data offsets [" + std::to_string(*begin) + ", " +
                       std::to_string(*end) + ") outside the " + std::to_string(dataSize) + " data bytes");
        // The byte count must match the shape exactly: a BF16 tensor of shape [3, 4] needs 12 × 2
        // = 24 bytes, so offsets [0, 24) pass and [0, 25) are refused.
        std::uint64_t expectedBytes = 0;
        if (!multiplyChecked(elements, dtypeSize(tensor.dtype), expectedBytes) ||
            expectedBytes != *end - *begin)
            throw fail("tensor " + tensor.describe() + " needs " + std::to_string(elements) + " × " +
                       std::to_string(dtypeSize(tensor.dtype)) + " bytes but its offsets hold " +
                       std::to_string(*end - *begin));

        // Tensors without bytes are left out of the overlap check, so several may sit at the same
        // offset.
        if (*end > *begin)
            ranges.push_back({*begin, *end, name});
        // The furthest end over all tensors decides how much of the file is mapped.
        dataEnd = std::max(dataEnd, *end);
        tensor.byteSize = static_cast<std::size_t>(expectedBytes);
        begins.emplace(name, *begin);
        m_tensors.emplace(name, std::move(tensor));
    }
    // Tensors that share bytes are aliases of one another: no writer makes them, and a change to
    // one would be a change to the other.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    // After sorting by start, any overlap shows between neighbours: [0, 8) and [4, 12) fail since
    // 4 < 8, while [0, 8) and [8, 16) only touch.
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].begin < ranges[i - 1].end)
            throw fail("the tensors " + ranges[i - 1].name + " and " + ranges[i].name +
                       " overlap in the file's data (their data offsets share bytes)");

    // Only now is the data read in, up to the last tensor's end: anything after it is nobody's.
    m_file = MappedFile(file, path, static_cast<std::size_t>(dataOffset + dataEnd));
    // Each pointer is the mapping's start plus the header and the tensor's own offset; alignment
    // is judged on that final address, since the data section may begin at any byte after a header
    // of any length.
    for (auto& [name, tensor] : m_tensors) {
        tensor.data = m_file.data() + dataOffset + begins.at(name);
        if (tensor.byteSize > 0 &&
            reinterpret_cast<std::uintptr_t>(tensor.data) % dtypeSize(tensor.dtype) != 0)
            m_unaligned.insert(name);
    }
}

const Tensor* SafetensorsFile::find(std::string_view name) const {
    // The std::less<> comparator lets a string_view be looked up without building a std::string.
    const auto it = m_tensors.find(name);
    if (it == m_tensors.end())
        return nullptr;
    Tensor& tensor = it->second;
    // m_unaligned never changes after construction, so it is read without the lock; only the
    // pointer change below takes it.
    if (m_unaligned.contains(name)) {
        // Every reader of the weights may then load whole elements. Copied when first asked for,
        // so that only the tensors the model uses are copied, each once; tensors never share
        // bytes, so all the copies together never hold more than the file.
        const std::lock_guard lock(m_copying);
        // Tested again under the lock: when another thread has already made the copy, the pointer
        // is aligned and nothing more is done.
        if (reinterpret_cast<std::uintptr_t>(tensor.data) % dtypeSize(tensor.dtype) != 0) {
            auto copy = std::make_unique<std::byte[]>(tensor.byteSize);
            std::memcpy(copy.get(), tensor.data, tensor.byteSize);
            // m_alignedCopies owns the copy for as long as this file object lives, and every later
            // find returns the tensor pointing at it.
            tensor.data = copy.get();
            m_alignedCopies.push_back(std::move(copy));
        }
    }
    return &tensor;
}

WeightFiles WeightFiles::open(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // Every filesystem query takes error, so a failing query reports false instead of throwing; an
    // unreadable folder counts as absent.
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw ModelError("the model folder " + folder.string() + " does not exist");

    std::vector<fs::path> paths;
    const fs::path index = folder / "model.safetensors.index.json";
    // An index takes precedence over a single model.safetensors and over scanning the folder.
    if (fs::exists(index, error)) {
        RegularFile file(index);
        if (file.status() == RegularFile::Status::notRegular)
            throw ModelError(index.string() + " is not a regular file");
        // An index lists a few thousand names; refuse to read a huge one whole.
        const std::optional<QByteArray> text = file.readAll(64 << 20);
        if (!text)
            throw ModelError("cannot read " + index.string() + ": " + file.reason());
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(*text, &parseError);
        const QJsonValue weightMap = document.object().value(QStringLiteral("weight_map"));
        if (parseError.error != QJsonParseError::NoError || !weightMap.isObject())
            throw ModelError("malformed model.safetensors.index.json: it has no weight_map object");
        // weight_map maps each tensor name to its shard, so a shard is named many times; the set
        // keeps each once, in name order.
        std::set<std::string> shards;
        for (const QJsonValue& value : weightMap.toObject()) {
            // A value that is not a string becomes an empty name and is refused by the check
            // below.
            const std::string shard = value.toString().toStdString();
            // A shard is a file of this folder: a name that reaches elsewhere is refused.
            if (shard.empty() || shard.find('/') != std::string::npos ||
                shard.find('\\') != std::string::npos || shard == "." || shard == "..")
                throw ModelError("model.safetensors.index.json names the shard \"" + shard +
                                 "\", which is not a file of the model folder");
            shards.insert(shard);
        }
        for (const auto& shard : shards) {
            // A shard that is there but is no regular file is refused when it is opened.
            if (!fs::exists(folder / shard, error))
                throw ModelError("the weights shard " + shard +
                                 " named by model.safetensors.index.json is missing");
            paths.push_back(folder / shard);
        }
    } else if (fs::exists(folder / "model.safetensors", error)) {
        paths.push_back(folder / "model.safetensors");
    } else {
        // Without an index or model.safetensors, every file ending in .safetensors is taken,
        // sorted by path so that the order find searches in does not follow the directory listing.
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().extension() == ".safetensors")
                paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end());
    }
    if (paths.empty())
        throw ModelError("the model folder " + folder.string() + " holds no .safetensors weights");

    WeightFiles files;
    // Each file is parsed and checked as it is opened, so one malformed file fails the whole
    // folder.
    for (const auto& path : paths)
        files.m_files.push_back(std::make_unique<SafetensorsFile>(path));
    return files;
}

const Tensor* WeightFiles::find(std::string_view name) const {
    // Files are searched in order and the first holding the name wins; a name present in two files
    // is found only in the earlier one.
    for (const auto& file : m_files)
        if (const Tensor* tensor = file->find(name))
            return tensor;
    return nullptr;
}

const Tensor& WeightFiles::require(std::string_view name) const {
    if (const Tensor* tensor = find(name))
        return *tensor;
    throw ModelError("the weights lack the tensor " + std::string(name));
}

// A pointer matches only the file whose mapping holds its bytes, so a tensor already pointing at
// its aligned copy matches none and nothing is released.
void WeightFiles::releasePages(const Tensor& tensor) const {
    for (const auto& file : m_files)
        if (file->file().holds(tensor.data, tensor.byteSize))
            file->file().releasePages(tensor.data, tensor.byteSize);
}

std::size_t WeightFiles::tensorCount() const {
    // Every entry of every file is counted, so a name present in several files counts once per
    // file.
    std::size_t count = 0;
    for (const auto& file : m_files)
        count += file->tensors().size();
    return count;
}

} // namespace marlek::runtime
