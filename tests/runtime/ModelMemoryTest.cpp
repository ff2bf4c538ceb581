// A model folder is outside input, and its files can be as large as a disk allows: what the
// runtime reads in before it has checked a file is bounded by what a real model needs, so a
// hostile or broken file is refused at the cost of its header, not of its size.
#include "runtime/ModelError.h"
#include "runtime/Safetensors.h"
#include "runtime/Tokenizer.h"
#include "runtime/TokenizerError.h"
#include "support/ModelFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace marlek::test {
namespace {

namespace fs = std::filesystem;
using runtime::ModelError;
using runtime::SafetensorsFile;

constexpr std::uint64_t kMiB = 1 << 20;

// A field of /proc/self/status in bytes ("VmHWM", "RssAnon"), 0 when it is not there.
std::uint64_t statusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').first().toULongLong() * 1024;
    }
    return 0;
}

// How far this process's resident memory rose above where it stood, at its highest while `work`
// ran. The kernel's high-water mark is reset first, so the peak is this work's own.
std::uint64_t peakGrowth(const std::function<void()>& work) {
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
        ADD_FAILURE() << "cannot reset the peak of resident memory";
    reset.close();
    const std::uint64_t before = statusBytes("VmRSS");
    work();
    const std::uint64_t peak = statusBytes("VmHWM");
    return peak > before ? peak - before : 0;
}

QByteArray lengthPrefix(std::uint64_t length) {
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes;
}

// A weights file of `totalBytes` whose data the test never wrote: its holes read as zeros, and
// every page of them read in costs memory.
void writeSparse(const fs::path& path, const QByteArray& start, std::uint64_t totalBytes) {
    writeFile(path, start);
    fs::resize_file(path, totalBytes);
}

// A header that names `count` F32 tensors of `elements` each, all starting at byte `begin`.
QByteArray headerOfAliases(int count, std::uint64_t elements, std::uint64_t begin) {
    QJsonObject header;
    for (int i = 0; i < count; ++i)
        header.insert(QStringLiteral("t%1").arg(i),
                      QJsonObject{{"dtype", "F32"},
                                  {"shape", QJsonArray{double(elements)}},
                                  {"data_offsets", QJsonArray{double(begin), double(begin + 4 * elements)}}});
    // Padded as writers pad it, so the data starts aligned and `begin` alone decides.
    QByteArray text = QJsonDocument(header).toJson(QJsonDocument::Compact);
    while (text.size() % 8 != 0)
        text += ' ';
    return text;
}

void expectRefused(const fs::path& path, const char* because) {
    try {
        SafetensorsFile file(path);
        ADD_FAILURE() << "the file was accepted";
    } catch (const ModelError& error) {
        EXPECT_NE(std::string(error.what()).find(because), std::string::npos) << error.what();
    }
}

// A file whose header cannot be right is refused before its data is read in, however large the
// file: its pages are never touched.
TEST(ModelMemory, AHeaderThatCannotBeRightCostsNoMoreThanItself) {
    QTemporaryDir folder;
    const fs::path path = folder.path().toStdString() + "/model.safetensors";
    struct Case {
        const char* name;
        QByteArray start;
        const char* because;
    };
    const QByteArray aliases = headerOfAliases(8, 32 * kMiB / 4, 1);
    const Case cases[] = {
        {"a header length beyond the file", lengthPrefix(1ull << 40) + "{}", "runs past the end of the file"},
        {"a header that is not JSON", lengthPrefix(4) + "nope", "not valid JSON"},
        // Tensors that overlap (here, unaligned ones, which would each be copied) are refused
        // before any of them is read.
        {"tensors sharing their bytes", lengthPrefix(aliases.size()) + aliases, "overlap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSparse(path, c.start, 512 * kMiB);
        EXPECT_LT(peakGrowth([&] { expectRefused(path, c.because); }), 16 * kMiB);
    }
}

// Only the bytes the tensors occupy are read in; what follows the last of them is nobody's.
TEST(ModelMemory, BytesAfterTheLastTensorAreNeverReadIn) {
    QTemporaryDir folder;
    const fs::path path = folder.path().toStdString() + "/model.safetensors";
    const QByteArray header = headerOfAliases(1, 4, 0);
    QByteArray start = lengthPrefix(header.size()) + header;
    start += QByteArray(16, '\x01');
    writeSparse(path, start, 512 * kMiB);
    std::optional<SafetensorsFile> file;
    EXPECT_LT(peakGrowth([&] { file.emplace(path); }), 16 * kMiB);
    ASSERT_NE(file->find("t0"), nullptr);
    float value = 0;
    std::memcpy(&value, file->find("t0")->data, 4);
    EXPECT_EQ(value, [] {
        float expected = 0;
        std::memset(&expected, 1, 4);
        return expected;
    }());
}

// A tensor whose bytes are not aligned to its element size in the file is copied so that it can be
// read whole elements at a time, but only once it is asked for: tensors a model never uses are
// never copied.
TEST(ModelMemory, OnlyTheTensorsAskedForAreCopiedToAlignThem) {
    QTemporaryDir folder;
    const fs::path path = folder.path().toStdString() + "/model.safetensors";
    // One byte of padding first, so every F32 tensor after it starts off its alignment.
    const std::int64_t unusedElements = 16 * kMiB / 4;
    std::vector<TensorBlob> blobs{
        {"pad", "U8", {1}, QByteArray(1, '\0')},
        {"used",
         "F32",
         {4},
         QByteArray("\x00\x00\x80\x3f\x00\x00\x00\x40\x00\x00\x40\x40\x00\x00\x80\x40", 16)},
        {"unused", "F32", {unusedElements}, QByteArray(4 * unusedElements, '\x11')},
    };
    writeFile(path, safetensorsBytes(blobs));
    const std::uint64_t anonymousBefore = statusBytes("RssAnon");
    const SafetensorsFile file(path);
    const runtime::Tensor* used = file.find("used");
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(used->data) % 4, 0u);
    float values[4];
    std::memcpy(values, used->data, sizeof values);
    EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(file.find("used")->data, used->data) << "copied once";
    const std::uint64_t anonymousAfter = statusBytes("RssAnon");
    EXPECT_LT(anonymousAfter > anonymousBefore ? anonymousAfter - anonymousBefore : 0, 8 * kMiB);
}

// The tokenizer's files are read whole; one far larger than any tokenizer's is refused unread.
TEST(ModelMemory, ATokenizerFileLargerThanAnyRealOneIsRefusedUnread) {
    QTemporaryDir folder;
    const fs::path dir = folder.path().toStdString();
    writeFile(dir / "tokenizer_config.json", "{}");
    writeSparse(dir / "tokenizer.json", "{", 256 * kMiB);
    EXPECT_LT(peakGrowth([&] {
                  try {
                      Tokenizer::load(folder.path());
                      ADD_FAILURE() << "the tokenizer loaded";
                  } catch (const TokenizerError& error) {
                      EXPECT_NE(std::string(error.what()).find("tokenizer.json is absurdly large"),
                                std::string::npos)
                          << error.what();
                  }
              }),
              16 * kMiB);
}

} // namespace
} // namespace marlek::test
