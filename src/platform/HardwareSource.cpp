/*
 * Holds the process's hardware source in one static pointer that current() dereferences and
 * setCurrent() replaces.
 */
#include "platform/HardwareSource.h"

namespace marlek {

namespace {
std::shared_ptr<const HardwareSource>& installed() {
    static std::shared_ptr<const HardwareSource> source = std::make_shared<FixedHardwareSource>();
    return source;
}
} // namespace

const HardwareSource& HardwareSource::current() {
    return *installed();
}

void HardwareSource::setCurrent(std::shared_ptr<const HardwareSource> source) {
    // Null falls back to an empty source, so current() never dereferences null.
    installed() = source ? std::move(source) : std::make_shared<FixedHardwareSource>();
}

} // namespace marlek
