/*
 * Builds the scenario pictograms as filled outlines on a design grid of 16 units, scaled by
 * size/16 and placed around the origin. Strokes go through stroked() so that lines become fillable
 * regions, shapes are joined or cut with the path set operations, and each glyph is simplified
 * last so overlapping parts merge into one outline.
 */
#include "Glyphs.h"

#include <QPainterPathStroker>
#include <array>

namespace Glyphs {

namespace {

// Turns an open path into the filled outline a pen of `width` would cover; simplifying removes the
// stroke's self-overlaps before the result is combined with other shapes.
QPainterPath stroked(const QPainterPath& path, double width, Qt::PenCapStyle cap = Qt::RoundCap) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

} // namespace

QPainterPath moonAndSleep(double size) {
    // Every coordinate below is in design units, e.g. size 17 gives s = 1.0625.
    const double s = size / 16.0;
    QPainterPath disc;
    disc.addEllipse(QPointF(-2.0 * s, 1.5 * s), 6.2 * s, 6.2 * s);
    QPainterPath bite;
    bite.addEllipse(QPointF(1.6 * s, -1.6 * s), 5.4 * s, 5.4 * s);
    // The bite sits up and to the right of the disc, so the crescent that remains opens toward the
    // z's.
    QPainterPath moon = disc.subtracted(bite);
    // Two small z's rising to the upper right, the second smaller.
    auto z = [&](QPointF at, double h) {
        QPainterPath path;
        path.moveTo(at + QPointF(-h / 2, -h / 2));
        path.lineTo(at + QPointF(h / 2, -h / 2));
        path.lineTo(at + QPointF(-h / 2, h / 2));
        path.lineTo(at + QPointF(h / 2, h / 2));
        // Square caps carry each stroke half its width past the corners, so the z's ends look
        // squared rather than rounded.
        return stroked(path, 1.1 * s, Qt::SquareCap);
    };
    moon.addPath(z(QPointF(3.6 * s, -1.0 * s), 3.6 * s));
    moon.addPath(z(QPointF(6.6 * s, -5.6 * s), 2.6 * s));
    return moon.simplified();
}

QPainterPath scope(double size) {
    const double s = size / 16.0;
    QPainterPath ring;
    ring.addEllipse(QPointF(0, 0), 5.6 * s, 5.6 * s);
    // Stroking the circle leaves a band 1.5s wide with an open centre.
    QPainterPath glyph = stroked(ring, 1.5 * s);
    QPainterPath cross;
    // Each arm runs from 2.6s to 8.0s, leaving a gap round the dot and crossing the ring at 5.6s;
    // flat caps keep the arms ending exactly at those radii.
    for (const auto& [from, to] : std::array<std::pair<QPointF, QPointF>, 4>{{
             {{0, -8.0 * s}, {0, -2.6 * s}},
             {{0, 2.6 * s}, {0, 8.0 * s}},
             {{-8.0 * s, 0}, {-2.6 * s, 0}},
             {{2.6 * s, 0}, {8.0 * s, 0}},
         }}) {
        cross.moveTo(from);
        cross.lineTo(to);
    }
    glyph.addPath(stroked(cross, 1.5 * s, Qt::FlatCap));
    QPainterPath dot;
    dot.addEllipse(QPointF(0, 0), 1.2 * s, 1.2 * s);
    glyph.addPath(dot);
    return glyph.simplified();
}

QPainterPath waveform(double size) {
    const double s = size / 16.0;
    constexpr std::array<double, 9> heights{3.0, 7.0, 12.0, 8.0, 15.0, 10.0, 5.5, 9.0, 3.5};
    QPainterPath glyph;
    const double pitch = 1.85 * s;
    // Centres the row: 8 gaps of 1.85s span 14.8s, so the bars run from x = -7.4s to +7.4s.
    const double first = -pitch * (heights.size() - 1) / 2.0;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const double x = first + pitch * double(i);
        const double h = heights[i] * s;
        // A corner radius of half the 1.2s width makes each bar's ends fully round; bars are
        // centred on y = 0.
        glyph.addRoundedRect(QRectF(x - 0.6 * s, -h / 2, 1.2 * s, h), 0.6 * s, 0.6 * s);
    }
    return glyph.simplified();
}

QPainterPath chip(double size) {
    const double s = size / 16.0;
    QPainterPath body;
    body.addRoundedRect(QRectF(-6.0 * s, -4.6 * s, 12.0 * s, 9.2 * s), 1.4 * s, 1.4 * s);
    QPainterPath notch;
    notch.addEllipse(QPointF(-3.6 * s, -2.2 * s), 0.9 * s, 0.9 * s);
    QPainterPath glyph = body.subtracted(notch);
    // Five pins per side at x = -4.4s to +4.4s; they stand 0.6s clear of the body's top (-4.6s)
    // and bottom (4.6s).
    for (int i = 0; i < 5; ++i) {
        const double x = -4.4 * s + 2.2 * s * i;
        glyph.addRect(QRectF(x - 0.55 * s, -7.2 * s, 1.1 * s, 2.0 * s));
        glyph.addRect(QRectF(x - 0.55 * s, 5.2 * s, 1.1 * s, 2.0 * s));
    }
    return glyph.simplified();
}

QPainterPath speechBubble(double size) {
    const double s = size / 16.0;
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(-7.5 * s, -6.0 * s, 15.0 * s, 10.5 * s), 3.0 * s, 3.0 * s);
    QPainterPath tail;
    tail.moveTo(-4.0 * s, 3.5 * s);
    tail.lineTo(-5.2 * s, 7.6 * s);
    tail.lineTo(-0.6 * s, 3.5 * s);
    tail.closeSubpath();
    // The tail is united first so the text lines are cut from one outline.
    bubble = bubble.united(tail);
    // Three lines of "text" cut out of the bubble.
    QPainterPath lines;
    lines.addRoundedRect(QRectF(-4.8 * s, -3.6 * s, 9.6 * s, 1.3 * s), 0.65 * s, 0.65 * s);
    lines.addRoundedRect(QRectF(-4.8 * s, -1.3 * s, 9.6 * s, 1.3 * s), 0.65 * s, 0.65 * s);
    lines.addRoundedRect(QRectF(-4.8 * s, 1.0 * s, 5.6 * s, 1.3 * s), 0.65 * s, 0.65 * s);
    // Subtracting leaves the three lines as holes in the bubble.
    return bubble.subtracted(lines).simplified();
}

} // namespace Glyphs
