/*
 * Builds, once on first use, the list of kernel tables this processor can run, and keeps one of
 * them active for callers. The portable table comes first, then each architecture table that
 * reports support, in the fixed order AVX2, AVX-512, AVX-512 VNNI, NEON, NEON dot. Any of these
 * tables lacking matVecPanels, dequantizePanels or quantizeRow gets the portable entry in a copy.
 * The active table starts as the list's last entry, and setActive switches it by name.
 */
#include "runtime/Kernels.h"

#include <atomic>
#include <cstring>
#include <deque>

namespace marlek::runtime::kernels {

namespace {

// A version may leave out kernels that have a portable form; it runs the portable one there.
const Table* completed(const Table* table) {
    // A deque keeps every copy at a fixed address as more are added, so the pointers stored in the
    // list stay valid.
    static std::deque<Table> copies;
    Table copy = *table;
    if (!copy.matVecPanels)
        copy.matVecPanels = portable().matVecPanels;
    if (!copy.dequantizePanels)
        copy.dequantizePanels = portable().dequantizePanels;
    if (!copy.quantizeRow)
        copy.quantizeRow = portable().quantizeRow;
    return &copies.emplace_back(copy);
}

std::vector<const Table*> detect() {
    std::vector<const Table*> tables{&portable()};
    for (const Table* table : {avx2(), avx512(), avx512Vnni(), neon(), neonDot()})
        if (table)
            tables.push_back(completed(table));
    return tables;
}

const Table* fastest() {
    return available().back();
}

std::atomic<const Table*>& current() {
    static std::atomic<const Table*> table{fastest()};
    return table;
}

} // namespace

const std::vector<const Table*>& available() {
    static const std::vector<const Table*> tables = detect();
    return tables;
}

const Table& active() {
    return *current().load(std::memory_order_relaxed);
}

bool setActive(const char* name) {
    for (const Table* table : available()) {
        if (std::strcmp(table->name, name) == 0) {
            current().store(table, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

} // namespace marlek::runtime::kernels
