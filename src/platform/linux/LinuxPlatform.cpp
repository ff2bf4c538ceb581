#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/GioTrash.h"
#include "platform/linux/LinuxHardwareSource.h"
#include "platform/linux/LinuxSystemLanguageModel.h"

namespace marlek {

void installLinuxPlatform() {
    // The user defaults and the preferred languages need nothing beyond their portable
    // implementations, which the layer uses unless told otherwise.
    HardwareSource::setCurrent(std::make_shared<LinuxHardwareSource>());
    SystemLanguageModel::setDefaultModel(std::make_shared<LinuxSystemLanguageModel>());
    Trash::setCurrent(std::make_shared<GioTrash>());
}

} // namespace marlek
