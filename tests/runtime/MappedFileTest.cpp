// A mapped weights file whose pages are given back after their bytes were copied elsewhere still
// reads the same bytes, and only ranges inside the mapping count as its own.
#include "runtime/MappedFile.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace marlek::test {
namespace {

TEST(MappedFile, ReleasedPagesReadTheFileAgain) {
    QTemporaryDir folder;
    const std::filesystem::path path = folder.path().toStdString() + "/weights.bin";
    std::vector<char> bytes(5 * 4096 + 123);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    const runtime::MappedFile file(path);
    ASSERT_EQ(file.size(), bytes.size());
    const struct {
        std::size_t offset, length;
        bool inside;
    } ranges[] = {{0, bytes.size(), true},      {100, 3 * 4096, true},    {bytes.size() - 1, 1, true},
                  {bytes.size() - 1, 2, false}, {bytes.size(), 1, false}, {1, bytes.size(), false}};
    for (const auto& range : ranges)
        EXPECT_EQ(file.holds(file.data() + range.offset, range.length), range.inside)
            << range.offset << " + " << range.length;
    const std::byte before = file.data()[0];
    EXPECT_FALSE(file.holds(&before, 1)) << "memory elsewhere";

    // A range that starts and ends inside pages: its three whole pages go, the rest stays.
    file.releasePages(file.data() + 100, 3 * 4096 + 200);
    file.releasePages(file.data(), file.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(static_cast<char>(file.data()[i]), bytes[i]) << "byte " << i;
}

} // namespace
} // namespace marlek::test
