#include "platform/RegularFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlek {

namespace {

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// How much is read at a time when the size is unknown or the file has grown.
constexpr qint64 kReadChunk = 64 * 1024;

} // namespace

RegularFile::RegularFile(const QString& path, Access access) {
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK the open itself waits for a FIFO's other end; for a regular file the flag
    // changes nothing.
    const int common = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (access == Access::read) {
        m_fd = ::open(name.constData(), O_RDONLY | common);
        m_readable = true;
    } else {
        // Read access too, to see whether the last line was finished; a file that may only be
        // written is still appended to.
        m_fd = ::open(name.constData(), O_RDWR | O_APPEND | common);
        m_readable = m_fd >= 0;
        if (m_fd < 0 && errno == EACCES)
            m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | common);
    }
    if (m_fd < 0) {
        const int error = errno;
        // A FIFO without a reader refuses a writer that will not wait; a folder refuses writing.
        m_status = error == ENOENT                     ? Status::missing
                   : error == ENXIO || error == EISDIR ? Status::notRegular
                                                       : Status::failed;
        m_error = error == ENXIO ? QStringLiteral("not a regular file") : systemText(error);
        return;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        m_error = systemText(errno);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        m_status = Status::notRegular;
        m_error = S_ISDIR(info.st_mode) ? QStringLiteral("a folder, not a file")
                                        : QStringLiteral("not a regular file");
        return;
    }
    m_size = qint64(info.st_size);
    m_status = Status::open;
}

RegularFile::~RegularFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 RegularFile::read(char* buffer, qint64 bytes) {
    if (!isOpen() || !m_readable)
        return -1;
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, size_t(bytes));
        if (got >= 0)
            return qint64(got);
        if (errno != EINTR) {
            m_error = systemText(errno);
            return -1;
        }
    }
}

std::optional<QByteArray> RegularFile::readAll(qint64 maxBytes) {
    if (!isOpen() || !m_readable)
        return std::nullopt;
    if (m_size > maxBytes) {
        m_error = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
        return std::nullopt;
    }
    QByteArray bytes;
    if (::lseek(m_fd, 0, SEEK_SET) < 0) {
        m_error = systemText(errno);
        return std::nullopt;
    }
    // One byte beyond the limit tells a file that grew past it from one that ends there.
    qint64 done = 0;
    for (;;) {
        const qint64 room = std::min(std::max(m_size - done, kReadChunk), maxBytes + 1 - done);
        bytes.resize(done + room);
        const qint64 got = read(bytes.data() + done, room);
        if (got < 0)
            return std::nullopt;
        done += got;
        if (got == 0 || done > maxBytes)
            break;
    }
    if (done > maxBytes) {
        m_error = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
        return std::nullopt;
    }
    bytes.resize(done);
    return bytes;
}

std::optional<char> RegularFile::lastByte() const {
    if (!isOpen() || !m_readable)
        return std::nullopt;
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    char last = 0;
    if (end <= 0 || ::pread(m_fd, &last, 1, end - 1) != 1)
        return std::nullopt;
    return last;
}

bool RegularFile::write(const QByteArray& bytes) {
    if (!isOpen())
        return false;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            m_error = wrote < 0 ? systemText(errno) : QStringLiteral("nothing could be written");
            return false;
        }
        done += wrote;
    }
    return true;
}

RegularFile::Contents RegularFile::readWhole(const QString& path, qint64 maxBytes) {
    RegularFile file(path);
    Contents contents{.status = file.status()};
    if (file.isOpen())
        contents.bytes = file.readAll(maxBytes);
    contents.errorString = file.errorString();
    return contents;
}

} // namespace marlek
