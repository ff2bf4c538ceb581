#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace marlek {

// A form's stepper: a text on the leading side and a pair of − and + buttons at the trailing edge.
// The text tells the value (its owner writes it on every change), so the stepper shows no number
// of its own.
//
// The value is whatever its owner sets, also outside the range: setting it never clamps it and
// never emits, so a stored value is shown as it is and not written back merely by being shown.
// A step starts from the value: − lowers it by `step` and + raises it, each held to the range, and
// each is disabled once the value is at or beyond that end. Only steps emit valueChanged. The
// arrow keys step too while the stepper has the focus.
class Stepper : public QWidget {
    Q_OBJECT
public:
    Stepper(double minimum, double maximum, double step, QWidget* parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    void setText(const QString& text);
    QString text() const;

    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }

    void stepDown();
    void stepUp();

    QLabel* label() const { return m_label; }
    QToolButton* downButton() const { return m_down; }
    QToolButton* upButton() const { return m_up; }

Q_SIGNALS:
    void valueChanged(double value);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void stepTo(double value);
    void updateButtons();

    double m_minimum;
    double m_maximum;
    double m_step;
    double m_value;
    QLabel* m_label;
    QToolButton* m_down;
    QToolButton* m_up;
};

} // namespace marlek
