#include "ui/kit/LinearProgress.h"

#include "ui/kit/Colors.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace marlek {

LinearProgress::LinearProgress(QWidget* parent)
    : QWidget(parent)
    , m_tint(stopRed()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("0%"));
}

void LinearProgress::setValue(double value) {
    const double held = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
    if (held == m_value)
        return;
    m_value = held;
    setAccessibleName(QString::number(int(std::floor(held * 100))) + QLatin1Char('%'));
    update();
}

void LinearProgress::setTint(const QColor& tint) {
    m_tint = tint;
    update();
}

void LinearProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(0, (height() - thickness) / 2.0, width(), thickness);
    const double radius = thickness / 2.0;
    QPainterPath whole;
    whole.addRoundedRect(bar, radius, radius);
    // The track is a faint shade of the text colour, so it shows on a dark window and a light one.
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.12f);
    painter.fillPath(whole, track);
    if (m_value <= 0)
        return;
    // The fill is the track cut off at the share, so that a small share keeps the rounded start.
    painter.setClipRect(QRectF(bar.left(), bar.top(), bar.width() * m_value, bar.height()));
    painter.fillPath(whole, m_tint);
}

} // namespace marlek
