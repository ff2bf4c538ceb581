#pragma once

#include "ui/panel/ArtLayer.h"
#include "ui/panel/KeyframeAnimation.h"

#include <QTimeLine>

namespace marlek {

// The red light round the panel's red button that says the button will act on something. Switched
// on it rises to full in 0.25 s (ease-out) and then breathes between 38% and 100% of its picture,
// 1.25 s per breath (rising in the first 35% with ease-out, falling with ease-in-out); switched off
// it fades to nothing in 0.9 s (ease-in) from whatever it showed, and the breath stops once that
// fade has ended while the glow is still off. A layer over the whole panel that never takes the
// pointer; it costs nothing while it is out.
//
// The glow changes slowly and covers a large area, so it is redrawn about 30 times a second rather
// than at the screen's rate: that halves what a burning glow costs, and nobody sees the
// difference in a soft light.
//
// For still pictures (the panel self-test) `still` makes every glow draw its picture at 92% when
// on and nothing when off, without animating.
class FireGlow : public ArtLayer {
    Q_OBJECT
public:
    static inline bool still = false;

    static constexpr int fadeInMilliseconds = 250;
    static constexpr int fadeOutMilliseconds = 900;
    static constexpr int breathMilliseconds = 1250;
    static constexpr int frameMilliseconds = 33;
    static constexpr double stillOpacity = 0.92;

    explicit FireGlow(QWidget* parent);

    bool isOn() const { return m_on; }
    // Repeating the current state changes nothing.
    void setOn(bool on);

    // What the glow shows now: the fade times the breath (or the still picture's opacity).
    double visibleOpacity() const { return paintedOpacity(); }
    // The fade's part and the breath's part of it.
    double fadeOpacity() const;
    double breathOpacity() const;
    // Where the running (or last) fade started and where it ends.
    double fadeFrom() const { return m_fadeFrom; }
    double fadeTo() const { return m_fadeTo; }

    // The two timelines, for tests that set their time.
    QTimeLine& fade() { return m_fade; }
    QTimeLine& breath() { return m_breath; }

protected:
    double paintedOpacity() const override;

private:
    void refresh();

    bool m_on = false;
    double m_fadeFrom = 0;
    double m_fadeTo = 0;
    QTimeLine m_fade;
    QTimeLine m_breath;
    Keyframes m_breathing;
};

} // namespace marlek
