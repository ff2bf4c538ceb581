/*
 * Keeps the process's hot key in one static pointer; a null given to setShared() installs a
 * never-held one, so shared() never dereferences null.
 */
#include "platform/HotKey.h"

namespace marlek {

namespace {
std::shared_ptr<HotKey>& installed() {
    static std::shared_ptr<HotKey> hotKey = std::make_shared<UnavailableHotKey>();
    return hotKey;
}
} // namespace

HotKey& HotKey::shared() {
    return *installed();
}

void HotKey::setShared(std::shared_ptr<HotKey> hotKey) {
    installed() = hotKey ? std::move(hotKey) : std::make_shared<UnavailableHotKey>();
}

} // namespace marlek
