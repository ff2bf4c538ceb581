#pragma once

#include <QAbstractAnimation>
#include <QEasingCurve>
#include <QList>

namespace marlek {

// A value that runs through keyframes over one period: the breath of the fire glow and the pulse
// of the thinking light.
class Keyframes {
public:
    struct Keyframe {
        double at = 0;      // share of the period, 0 to 1
        double value = 0;   // the value at that moment
        QEasingCurve curve; // how the value travels from the previous keyframe to this one
    };

    // The first keyframe is at 0 and the last at 1.
    Keyframes(int periodMilliseconds, QList<Keyframe> keyframes);

    int period() const { return m_period; }
    // The value at `milliseconds` into a period (clamped to the period).
    double valueAt(int milliseconds) const;

private:
    int m_period;
    QList<Keyframe> m_keyframes;
};

// Keyframes played over and over, forever, on Qt's animation timer. The value depends on the time
// alone, so setting the time (setCurrentTime) sets the value.
class KeyframeAnimation : public QAbstractAnimation {
    Q_OBJECT
public:
    explicit KeyframeAnimation(Keyframes keyframes, QObject* parent = nullptr);

    int duration() const override { return m_keyframes.period(); }
    // The value at the animation's current time.
    double value() const { return m_keyframes.valueAt(currentLoopTime()); }

Q_SIGNALS:
    void valueChanged(double value);

protected:
    void updateCurrentTime(int currentTime) override;

private:
    Keyframes m_keyframes;
};

} // namespace marlek
