/*
 * Maps time to a value by interpolating between neighbouring keyframes with the later keyframe's
 * easing curve. updateCurrentTime emits that value, and a loop count of -1 repeats the period
 * without end.
 */
#include "ui/KeyframeAnimation.h"

#include <algorithm>

namespace marlek {

KeyframeAnimation::KeyframeAnimation(int periodMilliseconds, QList<Keyframe> keyframes, QObject* parent)
    : QAbstractAnimation(parent)
    , m_period(std::max(1, periodMilliseconds))
    , m_keyframes(std::move(keyframes)) {
    Q_ASSERT(m_keyframes.size() >= 2);
    setLoopCount(-1);
}

double KeyframeAnimation::valueAt(int milliseconds) const {
    const double t = std::clamp(double(milliseconds) / m_period, 0.0, 1.0);
    for (qsizetype i = 1; i < m_keyframes.size(); ++i) {
        const Keyframe& from = m_keyframes[i - 1];
        const Keyframe& to = m_keyframes[i];
        // Segments ending before t are skipped, but the last segment is always taken.
        if (t > to.at && i + 1 < m_keyframes.size())
            continue;
        const double span = to.at - from.at;
        // A zero-length span jumps straight to its end value.
        const double progress = span > 0 ? std::clamp((t - from.at) / span, 0.0, 1.0) : 1.0;
        return from.value + (to.value - from.value) * to.curve.valueForProgress(progress);
    }
    return m_keyframes.last().value;
}

void KeyframeAnimation::updateCurrentTime(int currentTime) {
    Q_EMIT valueChanged(valueAt(currentTime));
}

} // namespace marlek
