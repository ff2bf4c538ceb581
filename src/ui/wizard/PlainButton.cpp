#include "ui/PlainButton.h"

#include "ui/Fonts.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace marlek {

namespace {
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 5;
} // namespace

PlainButton::PlainButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    setFont(Fonts::body());
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed, QSizePolicy::PushButton));
}

QSize PlainButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * horizontalPadding,
            int(std::ceil(metrics.height())) + 2 * verticalPadding};
}

bool PlainButton::event(QEvent* event) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        m_hovered = event->type() == QEvent::HoverEnter;
        update();
    }
    return QAbstractButton::event(event);
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath plate;
    plate.addRoundedRect(box, 6, 6);
    float fill = 0.12f;
    if (!isEnabled())
        fill = 0.06f;
    else if (isDown())
        fill = 0.24f;
    else if (m_hovered)
        fill = 0.17f;
    painter.fillPath(plate, QColor::fromRgbF(1, 1, 1, fill));
    // A faint edge keeps the plate apart from a background of the same grey.
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
    painter.drawPath(plate);
    if (hasFocus() && m_focus.shown()) {
        QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
        ring.setAlphaF(0.7f);
        painter.setPen(QPen(ring, 1.5));
        painter.drawPath(plate);
    }
    painter.setPen(isEnabled() ? QColor::fromRgbF(1, 1, 1, 0.9f) : QColor::fromRgbF(1, 1, 1, 0.35f));
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, text());
}

void PlainButton::focusInEvent(QFocusEvent* event) {
    m_focus.track(event);
    QAbstractButton::focusInEvent(event);
}

void PlainButton::focusOutEvent(QFocusEvent* event) {
    m_focus.track(event);
    QAbstractButton::focusOutEvent(event);
}

} // namespace marlek
