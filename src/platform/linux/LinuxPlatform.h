#pragma once

namespace marlek {

// Installs the Linux implementations of the platform layer as the process's services. Called once,
// at start-up, before anything asks for a service.
void installLinuxPlatform();

} // namespace marlek
