#pragma once

#include "ui/panel/HitArea.h"

namespace marlek {

// The red button's hit area: the circle of the painted cap, the whole of which takes the pointer.
// It draws nothing (the pressed cap is a layer of the artwork); the panel decides what a drag
// means from where it ends.
class RedButton : public HitArea {
    Q_OBJECT
public:
    static constexpr double diameter = 180;

    explicit RedButton(QWidget* parent);

    // The circle's centre in the widget's own coordinates.
    static QPointF centre() { return {diameter / 2, diameter / 2}; }

    bool hits(const QPointF& point) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace marlek
