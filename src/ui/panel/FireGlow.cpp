#include "ui/panel/FireGlow.h"

#include "ui/kit/Curves.h"
#include "ui/panel/PanelArt.h"

namespace marlek {

FireGlow::FireGlow(QWidget* parent)
    : ArtLayer(PanelArt::fireName(), parent)
    , m_breathing(breathMilliseconds,
                  {{0.0, 0.38, {}}, {0.35, 1.0, Curves::easeOut()}, {1.0, 0.38, Curves::easeInOut()}}) {
    m_fade.setUpdateInterval(frameMilliseconds);
    m_breath.setUpdateInterval(frameMilliseconds);
    m_breath.setDuration(breathMilliseconds);
    m_breath.setEasingCurve(QEasingCurve::Linear);
    m_breath.setLoopCount(0); // forever
    connect(&m_fade, &QTimeLine::valueChanged, this, &FireGlow::refresh);
    connect(&m_breath, &QTimeLine::valueChanged, this, &FireGlow::refresh);
    // The breath stops when a fade-out has run its course, unless the glow was switched on again
    // meanwhile.
    connect(&m_fade, &QTimeLine::finished, this, [this] {
        if (!m_on)
            m_breath.stop();
        refresh();
    });
}

void FireGlow::setOn(bool on) {
    if (on == m_on)
        return;
    m_on = on;
    if (still) {
        refresh();
        return;
    }
    if (on) {
        // A fresh breath at each switch-on, starting at its lowest.
        m_breath.stop();
        m_breath.setCurrentTime(0);
        m_breath.start();
    }
    // From what is on screen now, so that a fade that interrupts another does not jump.
    const double shown = fadeOpacity();
    m_fade.stop();
    m_fadeFrom = shown;
    m_fadeTo = on ? 1.0 : 0.0;
    m_fade.setDuration(on ? fadeInMilliseconds : fadeOutMilliseconds);
    m_fade.setEasingCurve(on ? Curves::easeOut() : Curves::easeIn());
    m_fade.start();
}

double FireGlow::fadeOpacity() const {
    return m_fadeFrom + (m_fadeTo - m_fadeFrom) * m_fade.currentValue();
}

double FireGlow::breathOpacity() const {
    return m_breath.state() == QTimeLine::NotRunning ? 1.0 : m_breathing.valueAt(m_breath.currentTime());
}

double FireGlow::paintedOpacity() const {
    if (still)
        return m_on ? stillOpacity : 0.0;
    return fadeOpacity() * breathOpacity();
}

void FireGlow::refresh() {
    // Out of sight there is nothing to repaint, nor a picture to decode for it.
    if (isVisible())
        update(inkBounds());
}

} // namespace marlek
