#pragma once

#include "runtime/Kernels.h"

#include <cstring>

namespace marlek::test {

// Every kernel version the runtime knows, by name. Tests run over all of them and skip, with the
// reason, the ones this processor or this build lacks, so that a run says which versions it checked.
inline constexpr const char* kernelVersionNames[] = {"portable",   "avx2", "avx512",
                                                     "avx512vnni", "neon", "neondot"};

// The version of that name, when this processor runs it.
inline const runtime::kernels::Table* kernelVersion(const char* name) {
    for (const runtime::kernels::Table* table : runtime::kernels::available()) {
        if (std::strcmp(table->name, name) == 0)
            return table;
    }
    return nullptr;
}

} // namespace marlek::test
