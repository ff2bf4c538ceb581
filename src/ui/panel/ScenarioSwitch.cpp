/*
 * Gives one scenario switch a hit area of kSwitchSize, with "title：subtitle" as its tooltip and
 * the title as its accessible name. setHighlighted repaints only when the value changes.
 * paintEvent then darkens the face while it is highlighted and draws the focus ring 0.75 inside
 * the edge.
 */
#include "ui/panel/ScenarioSwitch.h"

#include "ui/panel/PanelGeometry.h"

#include <QPainter>
#include <QPainterPath>

namespace marlek {

namespace {

QPainterPath face(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, PanelGeometry::kSwitchCornerRadius, PanelGeometry::kSwitchCornerRadius);
    return path;
}

} // namespace

ScenarioSwitch::ScenarioSwitch(Scenario scenario, QWidget* parent)
    : HitArea(parent)
    , m_scenario(scenario) {
    resize(PanelGeometry::kSwitchSize.toSize());
    setToolTip(title(scenario) + QStringLiteral("：") + subtitle(scenario));
    setAccessibleName(title(scenario));
}

void ScenarioSwitch::setHighlighted(bool highlighted) {
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

bool ScenarioSwitch::hits(const QPointF& point) const {
    // face() gives the same rounded outline that paintEvent fills, so a press in a corner outside
    // the rounding misses.
    return face(rect()).contains(point);
}

void ScenarioSwitch::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = face(rect());
    if (m_highlighted)
        painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.3f));
    paintFocusRing(painter, face(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75)));
}

} // namespace marlek
