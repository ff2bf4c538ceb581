/*
 * Shows a label beside − and + buttons and keeps a value that only the buttons and keys change in
 * steps, each clamped to the range and announced through valueChanged. setValue stores a value
 * silently. After every change, updateButtons disables the button whose end has been reached.
 */
#include "ui/settings/Stepper.h"

#include "ui/kit/Fonts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

namespace marlek {

namespace {

// The buttons never take the focus, so the keyboard focus stays on the stepper for its arrow keys.
// Auto-repeat makes a held button click again and again.
QToolButton* stepButton(const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setFont(Fonts::system(14, QFont::Medium));
    button->setFixedSize(28, 22);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
    return button;
}

} // namespace

Stepper::Stepper(double minimum, double maximum, double step, QWidget* parent)
    : QWidget(parent)
    , m_minimum(minimum)
    , m_maximum(maximum)
    , m_step(step)
    , m_value(minimum)
    , m_label(new QLabel(this))
    , m_down(stepButton(QStringLiteral("−"), this))
    , m_up(stepButton(QStringLiteral("+"), this)) {
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Fonts::body());
    setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_label, 1, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addWidget(m_down, 0, Qt::AlignVCenter);
    row->addSpacing(1);
    row->addWidget(m_up, 0, Qt::AlignVCenter);
    connect(m_down, &QToolButton::clicked, this, &Stepper::stepDown);
    connect(m_up, &QToolButton::clicked, this, &Stepper::stepUp);
    // The value starts at the minimum, so − starts disabled.
    updateButtons();
}

void Stepper::setValue(double value) {
    m_value = value;
    updateButtons();
}

void Stepper::setText(const QString& text) {
    m_label->setText(text);
}

QString Stepper::text() const {
    return m_label->text();
}

// A step lands on the end rather than past it: with minimum 0, step 0.5 and value 0.3, max(−0.2,
// 0) gives 0.
void Stepper::stepDown() {
    if (isEnabled() && m_value > m_minimum)
        stepTo(std::max(m_value - m_step, m_minimum));
}

void Stepper::stepUp() {
    if (isEnabled() && m_value < m_maximum)
        stepTo(std::min(m_value + m_step, m_maximum));
}

void Stepper::stepTo(double value) {
    m_value = value;
    updateButtons();
    Q_EMIT valueChanged(value);
}

void Stepper::updateButtons() {
    m_down->setEnabled(m_value > m_minimum);
    m_up->setEnabled(m_value < m_maximum);
}

void Stepper::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Minus) {
        stepDown();
        return;
    }
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Plus) {
        stepUp();
        return;
    }
    // Any other key goes to the base class.
    QWidget::keyPressEvent(event);
}

} // namespace marlek
