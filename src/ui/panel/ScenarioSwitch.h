#pragma once

#include "core/Scenario.h"
#include "ui/panel/HitArea.h"

namespace marlek {

// The hit area of one scenario switch, exactly on the switch's painted glass face. The lit face
// is part of the artwork; this area only darkens the face while it is held down (black at 30%).
// Its tooltip is "title：subtitle" (a fullwidth colon in both languages), its accessible name
// the scenario's title, and it is marked selected while its scenario is the chosen one.
class ScenarioSwitch : public HitArea {
    Q_OBJECT
public:
    ScenarioSwitch(Scenario scenario, QWidget* parent);

    Scenario scenario() const { return m_scenario; }

    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

    bool hits(const QPointF& point) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Scenario m_scenario;
    bool m_highlighted = false;
};

} // namespace marlek
