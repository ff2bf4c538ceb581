/*
 * An invisible round hit area 180 across: hits() accepts points within 90 of centre(), and
 * painting adds only a focus ring 2 inside the edge.
 */
#include "ui/panel/RedButton.h"

#include "core/Lang.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace marlek {

RedButton::RedButton(QWidget* parent)
    : HitArea(parent) {
    resize(int(diameter), int(diameter));
    // The elliptic mask limits input and painting to the circle, so presses in the corners go to
    // the widget beneath.
    setMask(QRegion(rect(), QRegion::Ellipse));
    setAccessibleName(L("一鍵安全關閉 App"));
}

bool RedButton::hits(const QPointF& point) const {
    return QLineF(centre(), point).length() <= diameter / 2;
}

void RedButton::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    QPainterPath circle;
    circle.addEllipse(centre(), diameter / 2 - 2, diameter / 2 - 2);
    paintFocusRing(painter, circle);
}

} // namespace marlek
