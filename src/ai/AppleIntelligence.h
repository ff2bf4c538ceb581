#pragma once

#include <QString>

namespace marlek {

// The system model's availability for the user.
namespace AppleIntelligence {

// One short translated line, read from the system model at every call.
QString statusText();

} // namespace AppleIntelligence

} // namespace marlek
