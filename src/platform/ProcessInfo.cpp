/*
 * Keeps the process-wide ProcessInfo. The default, and what installing null restores, is an empty
 * FixedProcessInfo that answers nothing for every pid.
 */
#include "platform/ProcessInfo.h"

namespace marlek {

namespace {
std::shared_ptr<const ProcessInfo>& installed() {
    static std::shared_ptr<const ProcessInfo> info = std::make_shared<FixedProcessInfo>();
    return info;
}
} // namespace

const ProcessInfo& ProcessInfo::current() {
    return *installed();
}

void ProcessInfo::setCurrent(std::shared_ptr<const ProcessInfo> info) {
    installed() = info ? std::move(info) : std::make_shared<FixedProcessInfo>();
}

} // namespace marlek
