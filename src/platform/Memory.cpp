#include "platform/Memory.h"

// Any header of the C library says which one it is.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace marlek::Memory {

namespace {

// Blocks from this size up get mappings of their own: a picture of the panel is several megabytes,
// while the many small blocks of the interface stay far below.
constexpr int kLargeBlock = 512 * 1024;

} // namespace

void returnLargeBlocksAtOnce() {
#if defined(__GLIBC__)
    // A threshold set by hand also stops the allocator from raising it by itself after the first
    // large block is freed.
    mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

void returnFreed() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace marlek::Memory
