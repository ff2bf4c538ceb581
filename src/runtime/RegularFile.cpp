/*
 * Opens a path read-only, refuses anything but a regular file, and records a status and the
 * system's reason. It then reads with pread at explicit offsets, so no shared file position is
 * kept. The size is taken once at open. readAll and readAt both go through readInto, which retries
 * interrupted reads and stops early at end of file; each caller turns a failed read into an empty
 * result with a reason.
 */
#include "runtime/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlek::runtime {

RegularFile::RegularFile(const std::filesystem::path& path) {
    // Without O_NONBLOCK the open itself would wait for a FIFO's writer; for a regular file the
    // flag changes nothing.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0) {
        // A missing file gets its own status so callers can tell absence apart from every other
        // failure to open.
        m_status = errno == ENOENT ? Status::missing : Status::failed;
        m_reason = std::strerror(errno);
        return;
    }
    struct stat info {};
    // When fstat fails the status stays at its default, failed, and the descriptor stays set for
    // the destructor to close.
    if (::fstat(m_fd, &info) != 0) {
        m_reason = std::strerror(errno);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        m_status = Status::notRegular;
        m_reason = "not a regular file";
        return;
    }
    // The size seen here bounds every later read, however the file changes afterwards.
    m_size = static_cast<std::size_t>(info.st_size);
    m_status = Status::open;
}

RegularFile::~RegularFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QByteArray> RegularFile::readAll(std::size_t maxBytes) {
    if (m_status != Status::open)
        return std::nullopt;
    if (m_size > maxBytes) {
        m_reason = "the file is too large";
        return std::nullopt;
    }
    // Up to the size seen when opening: a file that grows meanwhile is read as it was.
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(m_size));
    const std::size_t done = readInto(bytes.data(), 0, m_size);
    if (done == failedRead)
        return std::nullopt;
    // A read that met end of file early returns fewer bytes, and the buffer is cut to them rather
    // than refused.
    bytes.resize(static_cast<qsizetype>(done)); // the file shrank
    return bytes;
}

std::optional<QByteArray> RegularFile::readAt(std::uint64_t offset, std::size_t bytes) {
    if (m_status != Status::open)
        return std::nullopt;
    // Written so it cannot overflow: offset + bytes could wrap, but m_size - offset cannot once
    // offset <= m_size; e.g. size 100, offset 90, bytes 20 gives 20 > 10, refused.
    if (offset > m_size || bytes > m_size - offset) {
        m_reason = "the file ends before the bytes asked for";
        return std::nullopt;
    }
    QByteArray data;
    data.resize(static_cast<qsizetype>(bytes));
    const std::size_t done = readInto(data.data(), offset, bytes);
    if (done == failedRead)
        return std::nullopt;
    // Unlike readAll, a short read here is an error, since the caller needs exactly these bytes.
    if (done != bytes) {
        m_reason = "the file ends before the bytes asked for";
        return std::nullopt;
    }
    return data;
}

std::size_t RegularFile::readInto(char* buffer, std::uint64_t offset, std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes) {
        // pread leaves the descriptor's file position untouched; the offset advances by what each
        // partial read delivered.
        const ssize_t got = ::pread(m_fd, buffer + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            m_reason = std::strerror(errno);
            return failedRead;
        }
        // Zero bytes means end of file, so the loop ends with fewer bytes than asked and the
        // caller decides what that means.
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace marlek::runtime
