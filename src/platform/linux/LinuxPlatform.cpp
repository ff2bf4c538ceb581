#include "platform/linux/LinuxPlatform.h"

namespace marlek {

void installLinuxPlatform() {
    // The user defaults and the preferred languages need nothing beyond their portable
    // implementations, which the layer uses unless told otherwise.
}

} // namespace marlek
