#pragma once

#include <QAbstractAnimation>
#include <QEasingCurve>
#include <QList>

namespace marlek {

// A value that runs through keyframes over one period and starts again, forever: the breath of
// the fire glow and the pulse of the thinking light. The value depends on the time alone, so
// setting the time (setCurrentTime) sets the value.
class KeyframeAnimation : public QAbstractAnimation {
    Q_OBJECT
public:
    struct Keyframe {
        double at = 0;      // share of the period, 0 to 1
        double value = 0;   // the value at that moment
        QEasingCurve curve; // how the value travels from the previous keyframe to this one
    };

    // The first keyframe is at 0 and the last at 1; the value jumps from the last back to the
    // first when the period starts again.
    KeyframeAnimation(int periodMilliseconds, QList<Keyframe> keyframes, QObject* parent = nullptr);

    int duration() const override { return m_period; }

    // The value at `milliseconds` into a period.
    double valueAt(int milliseconds) const;
    // The value at the animation's current time.
    double value() const { return valueAt(currentLoopTime()); }

Q_SIGNALS:
    void valueChanged(double value);

protected:
    void updateCurrentTime(int currentTime) override;

private:
    int m_period;
    QList<Keyframe> m_keyframes;
};

} // namespace marlek
