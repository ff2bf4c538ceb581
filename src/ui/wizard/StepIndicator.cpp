/*
 * Draws the step capsules and animates a change of step by blending each capsule from a remembered
 * start width and colour towards the resting look of the current step. colourFor and widthFor give
 * that resting look. setStep saves the look at that moment into m_fromWidths and m_fromColours
 * before changing m_to, and the animation's 0-to-1 value blends the two. capsuleRect adds up the
 * whole row again on each call, so the row stays centred in mid-move, and each value change of the
 * animation schedules a repaint.
 */
#include "ui/wizard/StepIndicator.h"

#include "ui/kit/Colors.h"
#include "ui/kit/Curves.h"

#include <QPainter>
#include <QPainterPath>

namespace marlek {

namespace {

QColor colourFor(int index, int step) {
    // For step 2, capsules 0, 1 and 2 are red and the rest faint.
    return index <= step ? stopRed() : QColor::fromRgbF(1, 1, 1, 0.15f);
}

double widthFor(int index, int step) {
    // Exactly one capsule is wide while step lies in 0…count−1; outside that range none is.
    return index == step ? StepIndicator::currentWidth : StepIndicator::otherWidth;
}

QColor mix(const QColor& from, const QColor& to, double t) {
    // Every channel, alpha included, is blended linearly: at t 0.5, alpha between 0.15 and 1 gives
    // 0.575.
    const auto lerp = [t](float a, float b) { return float(a + (b - a) * t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace

StepIndicator::StepIndicator(int count, QWidget* parent)
    : QWidget(parent)
    , m_count(count) {
    const Curves::Spring spring = Curves::spring(springResponse);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(spring.curve);
    m_animation.setDuration(spring.duration);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The start values equal step 0's resting look and m_to is 0, so the blend mixes identical
    // values and the first paint shows step 0 whatever the animation's value is.
    for (int i = 0; i < m_count; ++i) {
        m_fromWidths.append(widthFor(i, m_to));
        m_fromColours.append(colourFor(i, m_to));
    }
}

void StepIndicator::setStep(int step, bool animated) {
    // Asking again for the current step changes nothing, so a move already under way is not
    // restarted.
    if (step == m_to)
        return;
    QList<double> widths;
    QList<QColor> colours;
    for (int i = 0; i < m_count; ++i) {
        // When animated, each capsule starts from where it is drawn now, even mid-move; when not,
        // the start already equals the target, so the drawing no longer depends on progress.
        widths.append(animated ? widthAt(i) : widthFor(i, step));
        colours.append(animated ? capsuleColor(i) : colourFor(i, step));
    }
    m_fromWidths = widths;
    m_fromColours = colours;
    m_to = step;
    m_animation.stop();
    if (animated) {
        m_animation.setCurrentTime(0);
        m_animation.start();
    } else {
        // Setting the animation to its end makes progress read 1 without running it.
        m_animation.setCurrentTime(m_animation.duration());
    }
    update();
}

double StepIndicator::progress() const {
    return m_animation.currentValue().toDouble();
}

double StepIndicator::widthAt(int index) const {
    const double from = m_fromWidths.at(index);
    return from + (widthFor(index, m_to) - from) * progress();
}

QRectF StepIndicator::capsuleRect(int index) const {
    // Example: with 4 capsules at rest on step 1, 3 × 6 + 22 + 3 × 8 = 64, the same as sizeHint.
    double total = gap * (m_count - 1);
    for (int i = 0; i < m_count; ++i)
        total += widthAt(i);
    double x = (width() - total) / 2;
    for (int i = 0; i < index; ++i)
        x += widthAt(i) + gap;
    return QRectF(x, (height() - capsuleHeight) / 2.0, widthAt(index), capsuleHeight);
}

QColor StepIndicator::capsuleColor(int index) const {
    return mix(m_fromColours.at(index), colourFor(index, m_to), progress());
}

QSize StepIndicator::sizeHint() const {
    // 22 + (count − 1) × 14; 4 steps give 64 × 6.
    return {currentWidth + (m_count - 1) * (otherWidth + gap), capsuleHeight};
}

void StepIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < m_count; ++i) {
        const QRectF box = capsuleRect(i);
        QPainterPath capsule;
        // A corner radius of half the height turns each rectangle into a capsule with round ends.
        capsule.addRoundedRect(box, capsuleHeight / 2.0, capsuleHeight / 2.0);
        painter.fillPath(capsule, capsuleColor(i));
    }
}

} // namespace marlek
