/*
 * Keyframes interpolates by the elapsed share of a period, with each segment eased by the curve of
 * the keyframe it ends at. KeyframeAnimation replays that period without end and emits the value
 * at each tick.
 */
#include "ui/panel/KeyframeAnimation.h"

#include <algorithm>

namespace marlek {

Keyframes::Keyframes(int periodMilliseconds, QList<Keyframe> keyframes)
    : m_period(std::max(1, periodMilliseconds))
    , m_keyframes(std::move(keyframes)) {
    Q_ASSERT(m_keyframes.size() >= 2);
}

double Keyframes::valueAt(int milliseconds) const {
    const double t = std::clamp(double(milliseconds) / m_period, 0.0, 1.0);
    for (qsizetype i = 1; i < m_keyframes.size(); ++i) {
        const Keyframe& from = m_keyframes[i - 1];
        const Keyframe& to = m_keyframes[i];
        // Keyframes at 0, 0.35 and 1 with t 0.5 skip the first segment and ease toward the third
        // value with progress (0.5 − 0.35) / 0.65 ≈ 0.23. The last segment is never skipped.
        if (t > to.at && i + 1 < m_keyframes.size())
            continue;
        const double span = to.at - from.at;
        // Two keyframes at the same moment jump straight to the later value.
        const double progress = span > 0 ? std::clamp((t - from.at) / span, 0.0, 1.0) : 1.0;
        return from.value + (to.value - from.value) * to.curve.valueForProgress(progress);
    }
    return m_keyframes.last().value;
}

KeyframeAnimation::KeyframeAnimation(Keyframes keyframes, QObject* parent)
    : QAbstractAnimation(parent)
    , m_keyframes(std::move(keyframes)) {
    setLoopCount(-1);
}

void KeyframeAnimation::updateCurrentTime(int currentTime) {
    Q_EMIT valueChanged(m_keyframes.valueAt(currentTime));
}

} // namespace marlek
