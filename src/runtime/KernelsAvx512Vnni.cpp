// The kernels in AVX-512 with VNNI's byte dot products.
#include "runtime/Kernels.h"

#if defined(__x86_64__)

namespace marlek::runtime::kernels {
namespace {
// The two AVX-512 files differ only in these two constants, set before the shared include, and in
// the feature test below; the plain file sets this flag false and names its table "avx512".
constexpr bool useVnni = true;
constexpr const char* tableName = "avx512vnni";
} // namespace
} // namespace marlek::runtime::kernels

#include "runtime/KernelsAvx512.inc"

namespace marlek::runtime::kernels {

const Table* avx512Vnni() {
    // Computed once, on the first call, as a function-local static; it also requires avx512vnni,
    // which the plain AVX-512 test does not.
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                                  __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("fma");
    // Null when any feature is missing, and the dispatcher's detection then leaves this table out.
    return supported ? &table : nullptr;
}

} // namespace marlek::runtime::kernels

#else

namespace marlek::runtime::kernels {
// Off x86-64 this table never exists, so detection always skips it.
const Table* avx512Vnni() {
    return nullptr;
}
} // namespace marlek::runtime::kernels

#endif
