#pragma once

#include "platform/LoginItemService.h"

#include <QString>
#include <optional>

// The application's login item: opening at login, and whether this launch came from it.
namespace marlek::LoginItem {

// Whether this launch came from the login item: false when the process starts, decided once by
// detectLaunch(), cleared by the first showing of the main window after onboarding. Main thread.
extern bool launchedAtLogin;

// A launch by hand this soon after the system started, with the login item on, counts as one from
// the login item: the desktop may open it without saying so.
inline constexpr double uptimeLimitSeconds = 180;

// Sets launchedAtLogin: the system says this launch came from the login item, or the login item is
// enabled and the system started less than uptimeLimitSeconds ago.
void detectLaunch();

// Opens the application at login from now on (true) or no longer (false). Nothing on success,
// else the system's own description of the failure.
std::optional<QString> set(bool on);

// The status's name as the self-test reports it: "notRegistered", "enabled", "requiresApproval",
// "notFound", or "unknown" for a value that is none of these.
QString statusWord(LoginItemService::Status status);

} // namespace marlek::LoginItem
