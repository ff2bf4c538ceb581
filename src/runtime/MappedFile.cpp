#include "runtime/MappedFile.h"

#include "runtime/ModelError.h"
#include "runtime/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <utility>

namespace marlek::runtime {

namespace {

std::string systemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

} // namespace

MappedFile::MappedFile(const std::filesystem::path& path)
    : m_path(path) {
    const RegularFile file(path);
    switch (file.status()) {
    case RegularFile::Status::open:
        break;
    case RegularFile::Status::notRegular:
        throw ModelError(path.string() + " is not a regular file");
    default:
        throw ModelError("cannot open " + path.string() + ": " + file.reason());
    }
    m_size = file.size();
    if (m_size > 0) {
        // Populated now: a model is loaded ahead of its first use, and a first reply that faulted
        // in every page of the weights one by one would be slow.
        void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.descriptor(), 0);
        if (mapped == MAP_FAILED)
            throw ModelError(systemError("cannot map", path));
        m_data = static_cast<const std::byte*>(mapped);
    }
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
