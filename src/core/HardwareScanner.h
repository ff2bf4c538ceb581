#pragma once

#include "core/HardwareReport.h"

namespace marlek {

struct HardwareFacts;

// Describes the machine for the check-up and the model recommendation.
namespace HardwareScanner {

// Reads the process's hardware source at once and never fails: a fact it cannot read becomes
// "Unknown", false or 0, and an unknown system version "0.0.0". Whether the system's on-device
// model is available is the caller's to say.
HardwareReport scan(bool appleIntelligence);

// The report for facts already read.
HardwareReport report(const HardwareFacts& facts, bool appleIntelligence);

} // namespace HardwareScanner

} // namespace marlek
