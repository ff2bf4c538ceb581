/*
 * Holds one source for the whole program in a function-local static, a fixed source knowing no
 * activity until another is installed; installing null restores that default.
 */
#include "platform/AudioActivitySource.h"

namespace marlek {

namespace {
std::shared_ptr<AudioActivitySource>& installed() {
    static std::shared_ptr<AudioActivitySource> source = std::make_shared<FixedAudioActivitySource>();
    return source;
}
} // namespace

AudioActivitySource& AudioActivitySource::current() {
    return *installed();
}

void AudioActivitySource::setCurrent(std::shared_ptr<AudioActivitySource> source) {
    installed() = source ? std::move(source) : std::make_shared<FixedAudioActivitySource>();
}

} // namespace marlek
