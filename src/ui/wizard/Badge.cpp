/*
 * Paints a capsule-shaped label whose size follows its text and font. sizeHint measures the text
 * with the current font and adds fixed insets on each side. setText and font changes call
 * updateGeometry so the layout measures again. The text doubles as the accessible name.
 */
#include "ui/wizard/Badge.h"

#include "ui/kit/Fonts.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace marlek {

namespace {
// Padding on each side of the text: 5 left and right, 1.5 above and below, so both are counted
// twice in sizeHint.
constexpr qreal horizontalInset = 5;
constexpr qreal verticalInset = 1.5;
} // namespace

Badge::Badge(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color) {
    setFont(Fonts::system(9, QFont::Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void Badge::setText(const QString& text) {
    // An unchanged text returns early, with no relayout or repaint.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void Badge::setColor(const QColor& color) {
    m_color = color;
    update();
}

QSize Badge::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(m_text) + 2 * horizontalInset)),
            int(std::ceil(metrics.height() + 2 * verticalInset))};
}

void Badge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void Badge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QColor fill = m_color;
    // The fill keeps the colour but scales its alpha by 0.22: an opaque colour gives 0.22, a
    // half-transparent one 0.11.
    fill.setAlphaF(m_color.alphaF() * 0.22f);
    QPainterPath capsule;
    // A corner radius of half the height turns both ends into semicircles.
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, fill);
    painter.setPen(m_color);
    painter.drawText(box, Qt::AlignCenter, m_text);
}

} // namespace marlek
