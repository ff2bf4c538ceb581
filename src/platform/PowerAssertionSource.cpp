/*
 * Holds the process-wide PowerAssertionSource in one function-local shared pointer, which
 * current() reads and setCurrent() replaces.
 */
#include "platform/PowerAssertionSource.h"

namespace marlek {

namespace {
std::shared_ptr<PowerAssertionSource>& installed() {
    static std::shared_ptr<PowerAssertionSource> source = std::make_shared<FixedPowerAssertionSource>();
    return source;
}
} // namespace

PowerAssertionSource& PowerAssertionSource::current() {
    return *installed();
}

void PowerAssertionSource::setCurrent(std::shared_ptr<PowerAssertionSource> source) {
    // Installing null puts back a fresh, empty FixedPowerAssertionSource, so current() never
    // dereferences null.
    installed() = source ? std::move(source) : std::make_shared<FixedPowerAssertionSource>();
}

} // namespace marlek
