#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

namespace marlek {

// The wizard's row of step marks: one capsule per step, 6 high and 6 apart, the current step's 22
// wide and every other 8 wide; the current and earlier steps in the red accent, later ones in
// faint white. A change of step moves the wide capsule to its new place with a critically damped
// spring of 0.5 s: each capsule's width and colour travel from where they were to where they go,
// so the row keeps its width and stays centred.
class StepIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int capsuleHeight = 6;
    static constexpr int currentWidth = 22;
    static constexpr int otherWidth = 8;
    static constexpr int gap = 6;
    static constexpr double springResponse = 0.5;

    explicit StepIndicator(int count, QWidget* parent = nullptr);

    int count() const { return m_count; }
    int step() const { return m_to; }
    // Moves to `step`; animated unless told otherwise. A step beyond the last leaves every capsule
    // red and none wide.
    void setStep(int step, bool animated = true);

    // Where capsule `index` is drawn now and in which colour, animation included.
    QRectF capsuleRect(int index) const;
    QColor capsuleColor(int index) const;

    // The spring that moves the row; tests drive it with setCurrentTime.
    QVariantAnimation& animation() { return m_animation; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress() const;
    double widthAt(int index) const;

    int m_count;
    int m_to = 0;
    // Where each capsule was when the current move began: a move that interrupts another starts
    // from wherever the capsules are, without a jump.
    QList<double> m_fromWidths;
    QList<QColor> m_fromColours;
    QVariantAnimation m_animation;
};

} // namespace marlek
