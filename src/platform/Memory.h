#pragma once

namespace marlek::Memory {

// Makes every large block (a decoded picture, a model's buffer) a mapping of its own that goes
// back to the system the moment it is freed. Otherwise the allocator keeps freed large blocks for
// reuse, each thread in an area of its own, and a picture decoded once on a worker thread would
// stay in the process's resident memory for good. Call once, first thing.
void returnLargeBlocksAtOnce();

// Hands the freed memory the allocator still keeps back to the system, so that the resident size
// shrinks after many small blocks are let go.
void returnFreed();

} // namespace marlek::Memory
