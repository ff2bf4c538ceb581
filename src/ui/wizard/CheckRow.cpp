/*
 * Draws its own check box at the row's leading edge and lays the label out in the rest. The
 * layout's left margin keeps the box's room free, the size hints come from that layout with at
 * least the box's height, and boxRect places the box that paintEvent fills, ticks and rings. The
 * row itself is the button: the label lets mouse events through, and hitButton counts the whole
 * rectangle, so a click anywhere toggles the checked state that paintEvent reads.
 */
#include "ui/wizard/CheckRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace marlek {

CheckRow::CheckRow(QWidget* label, Qt::Alignment boxAlignment, QWidget* parent)
    : FocusRingButton(parent)
    , m_label(label)
    , m_boxAlignment(boxAlignment) {
    // Checkable, so each click flips isChecked and emits toggled.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    // The CheckBox control type lets the style space this row as it would a check box next to
    // other controls.
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred, QSizePolicy::CheckBox));
    m_label->setParent(this);
    // The label only shows; the row takes every click.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the children the label has now are made transparent; a child added to it later would
    // take its own clicks.
    for (QWidget* child : m_label->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    // The left margin is 14 + 8 = 22, the box plus the gap, so the label starts beside the box and
    // never under it.
    row->setContentsMargins(boxSize + gap, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_label, 1);
}

QRect CheckRow::boxRect() const {
    // Centred by default: a row 40 high gives (40 - 14) / 2 = 13.
    int top = (height() - boxSize) / 2;
    if (m_boxAlignment & Qt::AlignTop) {
        const int line = QFontMetrics(m_label->font()).height();
        top = m_label->y() + std::max(0, (line - boxSize) / 2);
    }
    return QRect(1, top, boxSize, boxSize);
}

QSize CheckRow::sizeHint() const {
    const QSize label = layout()->sizeHint();
    // The width already holds the 22 of margin; the height is at least 16, so the box fits even
    // beside an empty label.
    return {label.width(), std::max(label.height(), boxSize + 2)};
}

QSize CheckRow::minimumSizeHint() const {
    const QSize label = layout()->minimumSize();
    return {label.width(), std::max(label.height(), boxSize + 2)};
}

bool CheckRow::hasHeightForWidth() const {
    return layout()->hasHeightForWidth();
}

int CheckRow::heightForWidth(int width) const {
    // totalHeightForWidth includes the layout's margins, so a wrapped label's extra lines raise
    // the row's height.
    return std::max(layout()->totalHeightForWidth(width), boxSize + 2);
}

void CheckRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    // Inset by half a pixel so the 1-wide edge, centred on the path, falls inside the box's
    // pixels.
    const QRectF box = QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 3.5, 3.5);
    if (isChecked()) {
        QColor fill = palette().color(group, QPalette::Highlight);
        // Pressed, the checked fill goes darker: darker(115) divides its value by 1.15.
        if (isDown())
            fill = fill.darker(115);
        painter.fillPath(shape, fill);
        // The tick, drawn on a 14-unit grid.
        QPen tick(palette().color(group, QPalette::HighlightedText), 1.8);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter.setPen(tick);
        const QPointF o = box.topLeft();
        // The tick's points are given for a box 14 wide and scaled to the real one: after the
        // inset the box is 13 wide, so s is 13 / 14.
        const double s = box.width() / 14.0;
        const QPointF points[] = {o + QPointF(3.4, 7.2) * s, o + QPointF(6, 9.8) * s,
                                  o + QPointF(10.8, 4.4) * s};
        painter.drawPolyline(points, 3);
    } else {
        QColor fill = palette().color(group, QPalette::WindowText);
        // Unchecked, the box is a faint wash of the text colour, stronger while pressed (0.2
        // against 0.08).
        fill.setAlphaF(isDown() ? 0.2f : 0.08f);
        painter.fillPath(shape, fill);
        QColor edge = palette().color(group, QPalette::WindowText);
        edge.setAlphaF(0.35f);
        painter.setPen(QPen(edge, 1));
        painter.drawPath(shape);
    }
    if (showsFocusRing()) {
        // The ring always takes the active highlight, so it looks the same whether or not the row
        // is enabled.
        QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 2));
        QPainterPath outline;
        // The ring sits 2 outside the box, its corners widened from 3.5 to 5 to stay parallel.
        outline.addRoundedRect(box.adjusted(-2, -2, 2, 2), 5, 5);
        painter.drawPath(outline);
    }
}

} // namespace marlek
