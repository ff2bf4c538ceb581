#pragma once

#include <cstddef>
#include <filesystem>

namespace marlek::runtime {

// A whole file mapped read-only into memory. The weights of a model stay in their files and are
// read from the mapping, so loading costs no copy and the page cache is shared with other readers.
class RegularFile;

class MappedFile {
public:
    // Nothing mapped.
    MappedFile() = default;
    // Throws ModelError when the file cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    // The first `length` bytes (at most the file's size) of a file opened already, for a reader
    // that has checked what they hold before the data is read in. Throws ModelError when they
    // cannot be mapped.
    MappedFile(const RegularFile& file, const std::filesystem::path& path, std::size_t length);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;

    const std::byte* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    const std::filesystem::path& path() const { return m_path; }
    // Whether [data, data + bytes) lies in this mapping.
    bool holds(const void* data, std::size_t bytes) const;
    // Gives the memory of the whole pages inside [data, data + bytes) (which lies in this mapping)
    // back to the system, for data that was copied elsewhere: reading them again still works (the
    // pages are read from the file anew), it only costs time.
    void releasePages(const void* data, std::size_t bytes) const;

private:
    void release();

    std::filesystem::path m_path;
    const std::byte* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace marlek::runtime
