#pragma once

#include "ui/panel/HitArea.h"

#include <QColor>
#include <QString>

namespace marlek {

// A small round button in a socket of the panel's header: the settings gear (a symbol on the
// bare socket) or one of the window's close and minimise caps (a coloured cap with its mark).
// `clicked` comes from a release over the button, the space bar or the accessible action.
class PanelButton : public HitArea {
    Q_OBJECT
public:
    enum class Look {
        gear,     // "gearshape.fill" at 13 in white 0.85 at 55%
        close,    // a red cap with a cross
        minimise, // an amber cap with a bar
    };

    PanelButton(Look look, QWidget* parent);

    // Centres the button's circle on `centre` (panel coordinates).
    void placeAt(QPointF centre);

    bool hits(const QPointF& point) const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    double radius() const;

    Look m_look;
    bool m_hovered = false;
};

} // namespace marlek
