#pragma once

namespace marlek {

// Who the process is on the desktop.
enum class DesktopRole {
    // The user's running instance: it sets the desktop up for the program (the window list's KWin
    // script or GNOME Shell extension, the hot key's binding).
    instance,
    // A process beside the instance (a self-test): it sees and acts as the instance does but
    // leaves what the instance set up alone. It takes no hot key, installs no extension and loads
    // a KWin script of its own name, which it unloads again.
    guest,
};

// Installs the Linux implementations of the platform layer as the process's services. Called once,
// at start-up, before anything asks for a service, and only by a process that stays: a start that
// hands over to a running instance installs nothing, for that would touch the desktop the instance
// has set up.
void installLinuxPlatform(DesktopRole role = DesktopRole::instance);

} // namespace marlek
