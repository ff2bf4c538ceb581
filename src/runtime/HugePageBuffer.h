#pragma once

#include <cstddef>

namespace marlek::runtime {

// A large block of memory for the key-value cache, in huge pages where the system offers them: a
// cache of a hundred megabytes then takes a few dozen page faults instead of tens of thousands.
// The memory is not initialised.
class HugePageBuffer {
public:
    HugePageBuffer() = default;
    // Throws std::bad_alloc when the memory cannot be had. With `wholeHugePages` false the buffer
    // is only rounded up to the small page size, and takes huge pages where they fit inside it
    // (for many buffers of a few megabytes, such as repacked weights, where rounding each up to a
    // huge page would waste a megabyte apiece).
    explicit HugePageBuffer(std::size_t bytes, bool wholeHugePages = true);
    ~HugePageBuffer();
    HugePageBuffer(HugePageBuffer&& other) noexcept;
    HugePageBuffer& operator=(HugePageBuffer&& other) noexcept;
    HugePageBuffer(const HugePageBuffer&) = delete;
    HugePageBuffer& operator=(const HugePageBuffer&) = delete;

    void* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    void release();

    void* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace marlek::runtime
