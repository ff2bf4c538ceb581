/*
 * Paints the check-up score as a ring: a faint full circle, a red arc over the clamped share of
 * the score, and the score number above an elided tier line, both centred on the circle. The
 * constructor fixes the widget's size to sizeHint, so the circle rectangle used in painting, which
 * starts at overhang, always fits with half the line's width to spare on each side. trim is the
 * single measure of the arc's extent, and paintEvent skips the red arc entirely when it is 0.
 */
#include "ui/wizard/ScoreRing.h"

#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace marlek {

ScoreRing::ScoreRing(int score, const QString& tierLine, QWidget* parent)
    : QWidget(parent)
    , m_score(score)
    , m_tierLine(tierLine) {
    // Fixed to the hint, 150 + 2 × 6 = 162 on each side, so a layout can neither stretch nor
    // squeeze the ring.
    setFixedSize(sizeHint());
    setAccessibleName(QString::number(score));
    setAccessibleDescription(tierLine);
}

double ScoreRing::trim() const {
    // Example: a score of 73 gives 0.73; 130 gives 1, a full ring; a negative score gives 0.
    return std::clamp(m_score / 100.0, 0.0, 1.0);
}

QSize ScoreRing::sizeHint() const {
    return {diameter + 2 * overhang, diameter + 2 * overhang};
}

void ScoreRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(overhang, overhang, diameter, diameter);

    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), lineWidth));
    painter.drawEllipse(circle);

    // With trim at 0 only the faint circle is drawn.
    if (trim() > 0) {
        // The span is lround(trim × 5760) sixteenths, negated to run clockwise; for 0.73 that is
        // −4205, about 263°.
        QPen arc(stopRed(), lineWidth);
        arc.setCapStyle(Qt::RoundCap);
        painter.setPen(arc);
        // Qt's angles are in sixteenths of a degree, counter-clockwise from three o'clock: the top
        // is 90°, and a negative span runs clockwise.
        painter.drawArc(circle, 90 * 16, -int(std::lround(trim() * 360 * 16)));
    }

    const QFont scoreFont = Fonts::system(40, QFont::ExtraBold);
    const QFont tierFont = Fonts::system(13, QFont::DemiBold);
    const QFontMetricsF scoreMetrics(scoreFont);
    const QFontMetricsF tierMetrics(tierFont);
    constexpr double spacing = 2;
    const double height = scoreMetrics.height() + spacing + tierMetrics.height();
    // The two text lines form one block of their combined height plus the 2 of spacing, centred on
    // the circle's centre at y = 81.
    const double top = circle.center().y() - height / 2;
    painter.setFont(scoreFont);
    painter.setPen(Qt::white);
    // The score takes the widget's full width and is not elided; only the tier line is confined.
    painter.drawText(QRectF(0, top, width(), scoreMetrics.height()), Qt::AlignCenter,
                     QString::number(m_score));
    painter.setFont(tierFont);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.7f));
    // The tier line stays inside the ring's hole.
    const double inner = diameter - lineWidth - 8;
    // inner = 150 − 12 − 8 = 130, so a tier line wider than 130 is cut with an ellipsis at its
    // right end.
    painter.drawText(QRectF(circle.center().x() - inner / 2, top + scoreMetrics.height() + spacing, inner,
                            tierMetrics.height()),
                     Qt::AlignCenter, tierMetrics.elidedText(m_tierLine, Qt::ElideRight, inner));
}

} // namespace marlek
