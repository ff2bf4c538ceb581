#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace marlek::runtime {

// A file opened for reading only if it is a regular file. A model folder is outside input, and
// opening a FIFO there would wait for a writer forever (a device could block or never end): such
// files are recognised without being waited on and refused.
class RegularFile {
public:
    enum class Status { open, missing, notRegular, failed };

    explicit RegularFile(const std::filesystem::path& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    Status status() const { return m_status; }
    // The system's reason when the file is missing or could not be opened.
    const std::string& reason() const { return m_reason; }
    // The open file's descriptor and size, while the status is `open`.
    int descriptor() const { return m_fd; }
    std::size_t size() const { return m_size; }

    // The whole content, or nothing when it is larger than maxBytes or cannot be read (the reason
    // then says why).
    std::optional<QByteArray> readAll(std::size_t maxBytes);
    // `bytes` bytes from `offset` on, or nothing when the file ends before them or cannot be read
    // (the reason then says why).
    std::optional<QByteArray> readAt(std::uint64_t offset, std::size_t bytes);

private:
    static constexpr std::size_t failedRead = ~std::size_t(0);
    // Reads until `bytes` are in or the file ends: how many arrived, or failedRead.
    std::size_t readInto(char* buffer, std::uint64_t offset, std::size_t bytes);

    int m_fd = -1;
    std::size_t m_size = 0;
    Status m_status = Status::failed;
    std::string m_reason;
};

} // namespace marlek::runtime
