#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/LinuxHardwareSource.h"

namespace marlek {

void installLinuxPlatform() {
    // The user defaults and the preferred languages need nothing beyond their portable
    // implementations, which the layer uses unless told otherwise.
    HardwareSource::setCurrent(std::make_shared<LinuxHardwareSource>());
}

} // namespace marlek
