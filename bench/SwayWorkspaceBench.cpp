// The Wayland workspace's listing on sway: one round trip to sway (GET_TREE) per listing. Runs
// inside a private headless sway (scripts/bench.sh does so for every benchmark whose name holds
// "Sway").
#include "CompositorWorkspaceBench.h"
#include "platform/linux/wayland/SwayToplevelSource.h"

std::unique_ptr<marlek::ToplevelSource> makeBenchSource() {
    return std::make_unique<marlek::SwayToplevelSource>();
}
