/*
 * Turns the system model's availability into one translated status line, asking the model anew at
 * every call.
 */
#include "ai/AppleIntelligence.h"

#include "core/Lang.h"
#include "platform/SystemLanguageModel.h"

namespace marlek::AppleIntelligence {

QString statusText() {
    const SystemLanguageModel::Availability availability = SystemLanguageModel::defaultModel().availability();
    if (availability.isAvailable())
        return L("可用");
    switch (*availability.unavailableReason) {
    case SystemLanguageModel::UnavailableReason::deviceNotEligible:
        return L("這台電腦不支援");
    case SystemLanguageModel::UnavailableReason::appleIntelligenceNotEnabled:
        return L("Apple Intelligence 尚未開啟");
    case SystemLanguageModel::UnavailableReason::modelNotReady:
        return L("系統模型還在下載");
    // The reason `other`, like any value the switch does not name, leaves the switch for the
    // generic line below.
    case SystemLanguageModel::UnavailableReason::other:
        break;
    }
    return L("目前不可用");
}

} // namespace marlek::AppleIntelligence
