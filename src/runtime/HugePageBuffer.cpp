/*
 * Maps anonymous private memory rounded up to a page unit, advises the kernel to back it with huge
 * pages, and unmaps it on release. Moving transfers the mapping and leaves the source empty, so
 * only one object ever unmaps a given block.
 */
#include "runtime/HugePageBuffer.h"

#include <new>
#include <sys/mman.h>
#include <utility>

namespace marlek::runtime {

namespace {

// 2u << 20 is 2 MiB, the huge page size the rounding targets.
constexpr std::size_t hugePage = 2u << 20;
constexpr std::size_t smallPage = 4096;

} // namespace

HugePageBuffer::HugePageBuffer(std::size_t bytes, bool wholeHugePages) {
    // A zero-byte request maps nothing: data() stays null and size() zero.
    if (bytes == 0)
        return;
    const std::size_t unit = wholeHugePages ? hugePage : smallPage;
    // Rounds up to a whole unit: 3 MiB plus one byte becomes 4 MiB with whole huge pages, and 5000
    // bytes becomes 8192 with small pages.
    const std::size_t size = (bytes + unit - 1) / unit * unit;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    // Only advice: without huge pages the buffer works the same, in small pages.
    ::madvise(memory, size, MADV_HUGEPAGE);
    m_data = memory;
    m_size = size;
}

HugePageBuffer::~HugePageBuffer() {
    release();
}

HugePageBuffer::HugePageBuffer(HugePageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0)) {}

// The self-check keeps a self-move from unmapping the buffer's own memory.
HugePageBuffer& HugePageBuffer::operator=(HugePageBuffer&& other) noexcept {
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

// Resetting both fields makes release idempotent, so the destructor of a moved-from buffer does
// nothing.
void HugePageBuffer::release() {
    if (m_data)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

} // namespace marlek::runtime
