#pragma once

#include "platform/linux/wayland/ToplevelSource.h"

#include <memory>

// The source of the compositor family a test program is built for, connected to the compositor of
// the session the program runs in. Each family's test program defines it.
std::unique_ptr<marlek::ToplevelSource> makeCompositorSource();
