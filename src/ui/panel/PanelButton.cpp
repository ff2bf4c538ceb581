/*
 * Draws and handles a small round header button in one of three looks: a gear symbol on a bare
 * socket, or a coloured cap marked with a cross or a bar. The constructor sizes the widget from
 * radius() and turns HitArea's signals into repaints and the clicked signal. paintEvent takes
 * hover from the enter and leave events and the held state from isHeld(). Size, hit test and
 * drawing all use the same circle, because radius() depends only on the look.
 */
#include "ui/panel/PanelButton.h"

#include "ui/kit/Symbols.h"
#include "ui/panel/PanelGeometry.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace marlek {

namespace {

constexpr qreal kGearSize = 13;

QColor rgb(double red, double green, double blue, double alpha = 1) {
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

} // namespace

PanelButton::PanelButton(Look look, QWidget* parent)
    : HitArea(parent)
    , m_look(look) {
    // The square fits the circle: a gear radius of 12 gives 24 × 24, and a window control's 6.5
    // gives ceil(13) = 13.
    const int side = int(std::ceil(2 * radius()));
    resize(side, side);
    setAttribute(Qt::WA_Hover);
    connect(this, &HitArea::dragChanged, this, [this] { update(); });
    connect(this, &HitArea::dragEnded, this, [this](QPointF position) {
        update();
        // A release in a corner of the square but outside the circle repaints without clicking.
        if (hits(position))
            Q_EMIT clicked();
    });
    connect(this, &HitArea::triggered, this, &PanelButton::clicked);
}

double PanelButton::radius() const {
    return m_look == Look::gear ? PanelGeometry::kGearSocketRadius : PanelGeometry::kWindowControlRadius;
}

void PanelButton::placeAt(QPointF centre) {
    // Example: a 24-wide gear placed at (414, 22) moves to (402, 10).
    move(QPointF(centre.x() - width() / 2.0, centre.y() - height() / 2.0).toPoint());
}

bool PanelButton::hits(const QPointF& point) const {
    return QLineF(QRectF(rect()).center(), point).length() <= radius();
}

void PanelButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    HitArea::enterEvent(event);
}

void PanelButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    HitArea::leaveEvent(event);
}

void PanelButton::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const bool down = isHeld();
    QPainterPath ring;
    ring.addEllipse(centre, radius() - 0.75, radius() - 0.75);

    if (m_look == Look::gear) {
        // The symbol on the bare socket; brighter under the pointer, dimmer while held.
        const double alpha = down ? 0.35 : m_hovered ? 0.8 : 0.55;
        const QRectF glyph(centre.x() - kGearSize / 2, centre.y() - kGearSize / 2, kGearSize, kGearSize);
        Symbols::paint(painter, glyph, QStringLiteral("gearshape.fill"), rgb(0.85, 0.85, 0.85, alpha));
        paintFocusRing(painter, ring);
        return;
    }

    // A painted cap, lit from above, darker while held; its mark shows dark on the cap.
    const QColor cap = m_look == Look::close ? rgb(0.78, 0.24, 0.2) : rgb(0.86, 0.62, 0.18);
    const qreal r = radius() - 1;
    // The gradient's focus sits up and left of centre, so the cap looks lit from above; for r =
    // 5.5 it is offset by (-1.65, -2.475) with radius 8.8.
    QRadialGradient paint(centre + QPointF(-r * 0.3, -r * 0.45), r * 1.6);
    // lighter(100) leaves the colour as it is, so a held cap loses its highlight.
    paint.setColorAt(0, cap.lighter(down ? 100 : 125));
    paint.setColorAt(1, cap.darker(down ? 190 : 150));
    painter.setPen(QPen(rgb(0, 0, 0, 0.55), 0.8));
    painter.setBrush(paint);
    painter.drawEllipse(centre, r, r);

    const double markAlpha = m_hovered || down ? 0.8 : 0.5;
    painter.setPen(QPen(rgb(0.1, 0.05, 0.03, markAlpha), 1.3, Qt::SolidLine, Qt::RoundCap));
    const qreal arm = r * 0.42;
    if (m_look == Look::close) {
        painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
    } else {
        painter.drawLine(centre + QPointF(-arm * 1.2, 0), centre + QPointF(arm * 1.2, 0));
    }
    paintFocusRing(painter, ring);
}

} // namespace marlek
