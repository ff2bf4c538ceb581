/*
 * Paints one named glyph through Symbols::paint at a fixed side length, centred in the widget.
 * Setters repaint only when the value really changes, and the frame width only feeds the size
 * hint.
 */
#include "ui/kit/SymbolView.h"

#include "ui/kit/Symbols.h"

#include <QPainter>
#include <cmath>

namespace marlek {

SymbolView::SymbolView(const QString& name, qreal size, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_size(size)
    , m_color(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SymbolView::setSymbol(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void SymbolView::setColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void SymbolView::setFrameWidth(int width) {
    m_frameWidth = width;
    updateGeometry();
    update();
}

QSize SymbolView::sizeHint() const {
    const int side = int(std::ceil(m_size));
    // The frame can only widen the view: a frame of 0, or one narrower than the glyph, leaves the
    // rounded-up size, so size 13.5 gives 14 × 14.
    return {std::max(side, m_frameWidth), side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor color = m_color;
    // A disabled view paints at 40% of the colour's own opacity.
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.4f);
    const QRectF box(QPointF(0, 0), QSizeF(width(), height()));
    const QRectF glyph(box.center() - QPointF(m_size / 2, m_size / 2), QSizeF(m_size, m_size));
    Symbols::paint(painter, glyph, m_name, color);
}

} // namespace marlek
