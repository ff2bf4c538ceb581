#include "ui/FireGlow.h"

#include "ui/Curves.h"
#include "ui/PanelArt.h"

namespace marlek {

FireGlow::FireGlow(QWidget* parent)
    : ArtLayer(PanelArt::fire(), parent)
    , m_breath(breathMilliseconds,
               {{0.0, 0.38, {}}, {0.35, 1.0, Curves::easeOut()}, {1.0, 0.38, Curves::easeInOut()}}) {
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fadeOpacity = value.toDouble();
        refresh();
    });
    // The breath stops when a fade-out has run its course, unless the glow was switched on again
    // meanwhile.
    connect(&m_fade, &QAbstractAnimation::finished, this, [this] {
        if (!m_on)
            m_breath.stop();
    });
    connect(&m_breath, &KeyframeAnimation::valueChanged, this, [this] { refresh(); });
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
    m_fade.stop();
    m_fade.setStartValue(m_fadeOpacity);
    m_fade.setEndValue(on ? 1.0 : 0.0);
    m_fade.setDuration(on ? fadeInMilliseconds : fadeOutMilliseconds);
    m_fade.setEasingCurve(on ? Curves::easeOut() : Curves::easeIn());
    m_fade.start();
}

double FireGlow::breathOpacity() const {
    return m_breath.state() == QAbstractAnimation::Stopped ? 1.0 : m_breath.value();
}

double FireGlow::paintedOpacity() const {
    if (still)
        return m_on ? stillOpacity : 0.0;
    return m_fadeOpacity * breathOpacity();
}

void FireGlow::refresh() {
    update(inkBounds());
}

} // namespace marlek
