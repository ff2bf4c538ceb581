#pragma once

#include <functional>

namespace marlek::Tray {

// Whether the desktop shows tray items now: the texts that point the user to the tray, and the
// putting away of the window, depend on it. Asked anew at every call.
bool isAvailable();

// Replaces the desktop's answer (tests); an empty function restores it.
void setAvailability(std::function<bool()> answer);

} // namespace marlek::Tray
