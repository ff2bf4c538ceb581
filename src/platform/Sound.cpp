/*
 * Keeps the process-wide Sound. The default, and what installing null restores, is SilentSound, so
 * current() always has an object to play on.
 */
#include "platform/Sound.h"

namespace marlek {

namespace {
std::shared_ptr<Sound>& installed() {
    static std::shared_ptr<Sound> sound = std::make_shared<SilentSound>();
    return sound;
}
} // namespace

Sound& Sound::current() {
    return *installed();
}

void Sound::setCurrent(std::shared_ptr<Sound> sound) {
    installed() = sound ? std::move(sound) : std::make_shared<SilentSound>();
}

} // namespace marlek
