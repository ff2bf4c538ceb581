/*
 * Paints a single line of amber text, elided to the width left after the two insets. It gives that
 * line, and any widget passed to addGlow, a zero-offset drop shadow that serves as a glow. Its
 * setters repaint only on a real change.
 */
#include "ui/panel/DisplayLine.h"

#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <algorithm>

namespace marlek {

namespace {

// The amber glow: the display's colour at 55% round the letters, spread over about 3 points.
constexpr double kGlowAlpha = 0.55;
// Used as the blur radius with a zero offset, so the shadow spreads evenly on every side of the
// glyphs.
constexpr qreal kGlowBlur = 6;

} // namespace

DisplayLine::DisplayLine(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    addGlow(this);
}

QFont DisplayLine::font() {
    return Fonts::system(12, QFont::Medium);
}

void DisplayLine::addGlow(QWidget* widget) {
    auto* glow = new QGraphicsDropShadowEffect(widget);
    QColor color = displayAmber();
    color.setAlphaF(float(kGlowAlpha));
    glow->setColor(color);
    glow->setBlurRadius(kGlowBlur);
    glow->setOffset(0, 0);
    // setGraphicsEffect takes ownership of the effect and deletes any effect the widget had
    // before.
    widget->setGraphicsEffect(glow);
}

void DisplayLine::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void DisplayLine::setTextOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

QString DisplayLine::shownText() const {
    // Elided against the width minus both insets, the same rectangle paintEvent draws the text in.
    return QFontMetricsF(font()).elidedText(m_text, Qt::ElideRight, width() - 2 * inset);
}

void DisplayLine::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    // Nothing is drawn for an empty text or zero opacity, so the glow then has no source either.
    if (m_text.isEmpty() || m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(m_opacity);
    painter.setFont(font());
    painter.setPen(displayAmber());
    painter.drawText(QRectF(rect()).adjusted(inset, 0, -inset, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     shownText());
}

} // namespace marlek
