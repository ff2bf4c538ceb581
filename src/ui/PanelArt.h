#pragma once

#include "core/Scenario.h"

#include <QPixmap>
#include <QString>

namespace marlek {

// The panel's artwork, drawn at build time (tools/panel-art) and compiled into the library under
// ":/art/". Every image except the lamp face covers the whole 440 × 680 panel at twice that size
// and carries a device pixel ratio of 2, so it draws at 440 × 680 logical pixels; stacked in the
// panel's order they line up with its hit areas:
//   base   the whole panel, opaque, every scenario switch dark (captions in the art's language);
//   mode   transparent except for one scenario switch lit (its face, legend and the light that
//          spills onto its housing), drawn over the base;
//   fire   transparent except for the red glow round the button and the cap lit from inside;
//   down   transparent except for the button pressed in: the cap, collar and the inside of the
//          yellow ring drawn again without the raised cap's shadow;
//   glow   transparent except for the light of the thinking state: the ring round the button and
//          the rim of the lamp housing;
//   tile   one lamp face, 82 × 20 (164 × 40 pixels), nearly white and neutral so that multiplying
//          it by a colour gives a lamp of that colour.
// Only the base and the mode images differ between languages. Main thread only; images are loaded
// once and shared.
class PanelArt {
public:
    // The artwork for the interface language now in use: English captions when the interface is
    // English.
    static PanelArt current();

    // `suffix` is appended to the names of the language-dependent images: "_en" for English
    // captions, empty for Chinese.
    explicit PanelArt(QString suffix = {});

    const QString& suffix() const { return m_suffix; }

    QPixmap base() const;
    // The lit switch of the scenario with this index in the order of the scenarios.
    QPixmap mode(int index) const;
    QPixmap mode(Scenario scenario) const;
    static QPixmap fire();
    static QPixmap down();
    static QPixmap glow();
    static QPixmap tile();

    // An image by its full name, such as "panel_mode3_en"; a null pixmap when there is none.
    static QPixmap named(const QString& name);

private:
    QString m_suffix;
};

} // namespace marlek
