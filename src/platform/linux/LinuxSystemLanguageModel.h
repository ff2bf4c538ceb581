#pragma once

#include "platform/SystemLanguageModel.h"

namespace marlek {

// Linux distributions ship no on-device language model of the operating system, so the system
// model is never available here; the reason is the device, which no setting of the user changes.
// Local models run through the application's own runtime instead.
class LinuxSystemLanguageModel : public UnavailableSystemLanguageModel {
public:
    LinuxSystemLanguageModel()
        : UnavailableSystemLanguageModel(UnavailableReason::deviceNotEligible) {}
};

} // namespace marlek
