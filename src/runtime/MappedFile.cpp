#include "runtime/MappedFile.h"

#include "runtime/ModelError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace marlek::runtime {

namespace {

std::string systemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

} // namespace

MappedFile::MappedFile(const std::filesystem::path& path)
    : m_path(path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ModelError(systemError("cannot open", path));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const std::string message = systemError("cannot read the size of", path);
        ::close(fd);
        throw ModelError(message);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ModelError(path.string() + " is not a regular file");
    }
    m_size = static_cast<std::size_t>(info.st_size);
    if (m_size > 0) {
        // Populated now: a model is loaded ahead of its first use, and a first reply that faulted
        // in every page of the weights one by one would be slow.
        void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped == MAP_FAILED) {
            const std::string message = systemError("cannot map", path);
            ::close(fd);
            throw ModelError(message);
        }
        m_data = static_cast<const std::byte*>(mapped);
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    release();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void MappedFile::release() {
    if (m_data)
        ::munmap(const_cast<std::byte*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
}

} // namespace marlek::runtime
