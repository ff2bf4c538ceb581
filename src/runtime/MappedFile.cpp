/*
 * Maps a regular file read-only and owns that mapping until destruction or move. The path
 * constructor checks the file, then move-assigns itself from the constructor that maps. release is
 * the one place that unmaps, used by the destructor and by move assignment.
 */
#include "runtime/MappedFile.h"

#include "runtime/ModelError.h"
#include "runtime/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace marlek::runtime {

namespace {

std::string systemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

} // namespace

// A file that is not regular, and any other open failure, becomes a ModelError; the latter carries
// RegularFile's reason.
MappedFile::MappedFile(const std::filesystem::path& path) {
    const RegularFile file(path);
    switch (file.status()) {
    case RegularFile::Status::open:
        break;
    case RegularFile::Status::notRegular:
        throw ModelError(path.string() + " is not a regular file");
    default:
        throw ModelError("cannot open " + path.string() + ": " + file.reason());
    }
    *this = MappedFile(file, path, file.size());
}

// The mapped length is the smaller of length and the file's size. An empty result maps nothing,
// and a failed mmap throws with the size reset to 0.
MappedFile::MappedFile(const RegularFile& file, const std::filesystem::path& path, std::size_t length)
    : m_path(path) {
    m_size = std::min(length, file.size());
    if (m_size > 0) {
        // Populated now: a model is loaded ahead of its first use, and a first reply that faulted
        // in every page of the weights one by one would be slow.
        void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.descriptor(), 0);
        if (mapped == MAP_FAILED) {
            m_size = 0;
            throw ModelError(systemError("cannot map", path));
        }
        m_data = static_cast<const std::byte*>(mapped);
    }
}

// Checks bytes ≤ m_size first, then compares the offset against m_size − bytes, so begin + bytes
// is never formed: with m_size 100 and bytes 30, offsets up to 70 pass.
bool MappedFile::holds(const void* data, std::size_t bytes) const {
    const auto* begin = static_cast<const std::byte*>(data);
    return m_data && begin >= m_data && bytes <= m_size &&
           static_cast<std::size_t>(begin - m_data) <= m_size - bytes;
}

// Rounds the start up and the end down to pages, so only pages wholly inside the range are
// dropped: with 4096-byte pages, 8000 bytes from address 100 span none.
void MappedFile::releasePages(const void* data, std::size_t bytes) const {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + bytes) / page * page;
    // Only advice: when the system declines, the pages stay and nothing else changes.
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
    release();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0)) {}

// Self-assignment is skipped; otherwise the current mapping is unmapped before the other's is
// taken, and the other is left empty.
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
