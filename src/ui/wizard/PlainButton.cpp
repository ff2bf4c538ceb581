/*
 * Sizes and paints PlainButton. The size hint is the title's advance and line height plus fixed
 * padding. paintEvent draws a rounded plate whose white opacity follows the button's state, then a
 * faint edge, a focus ring when one is shown, and the centred title.
 */
#include "ui/wizard/PlainButton.h"

#include "ui/kit/Fonts.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace marlek {

namespace {
// For a title 60.3 wide and 16 high the hint is 61 + 28 by 16 + 10, so 89 × 26.
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 5;
} // namespace

PlainButton::PlainButton(const QString& title, QWidget* parent)
    : FocusRingButton(parent) {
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

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel edge on pixel centres, so it is drawn crisply and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath plate;
    plate.addRoundedRect(box, 6, 6);
    // Disabled wins over pressed, and pressed over hovered.
    float fill = 0.12f;
    if (!isEnabled())
        fill = 0.06f;
    else if (isDown())
        fill = 0.24f;
    else if (hovered())
        fill = 0.17f;
    painter.fillPath(plate, QColor::fromRgbF(1, 1, 1, fill));
    // A faint edge keeps the plate apart from a background of the same grey.
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
    painter.drawPath(plate);
    if (showsFocusRing()) {
        QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
        ring.setAlphaF(0.7f);
        painter.setPen(QPen(ring, 1.5));
        painter.drawPath(plate);
    }
    painter.setPen(isEnabled() ? QColor::fromRgbF(1, 1, 1, 0.9f) : QColor::fromRgbF(1, 1, 1, 0.35f));
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, text());
}

} // namespace marlek
