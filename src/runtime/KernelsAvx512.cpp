// The kernels in AVX-512 without VNNI (byte dot products through 16-bit pairs).
#include "runtime/Kernels.h"

#if defined(__x86_64__)

namespace marlek::runtime::kernels {
namespace {
constexpr bool useVnni = false;
constexpr const char* tableName = "avx512";
} // namespace
} // namespace marlek::runtime::kernels

#include "runtime/KernelsAvx512.inc"

namespace marlek::runtime::kernels {

const Table* avx512() {
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                                  __builtin_cpu_supports("fma");
    return supported ? &table : nullptr;
}

} // namespace marlek::runtime::kernels

#else

namespace marlek::runtime::kernels {
const Table* avx512() {
    return nullptr;
}
} // namespace marlek::runtime::kernels

#endif
