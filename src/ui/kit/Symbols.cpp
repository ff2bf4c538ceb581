/*
 * Builds each named symbol as a QPainterPath from circles, rounded rectangles and stroked lines
 * joined by boolean operations, working at K times the 24-unit grid. builders() maps each name to
 * its builder. path() builds a glyph on its first request, scales it back to the 24 grid and
 * caches it, and paint() and the icon engine draw from that cache. An unknown name yields an empty
 * path and one warning. icon() caches one QIcon per name and colour, and its engine draws the
 * glyph anew at every size asked for.
 */
#include "ui/kit/Symbols.h"

#include "ui/kit/Fonts.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QSet>
#include <QtMath>
#include <functional>

namespace marlek::Symbols {

namespace {

// Glyphs are designed on a 24 × 24 grid but built 40 times larger: Qt's boolean operations on
// paths flatten curves into polygons at a fixed tolerance, which would show as corners at the grid's
// own scale.
constexpr qreal K = 10;

using Path = QPainterPath;

// Each shape helper takes grid units and multiplies both coordinates and sizes by K, so glyphs are
// built at 240 × 240 and path() scales them back.
Path circle(qreal cx, qreal cy, qreal r) {
    Path p;
    p.addEllipse(QPointF(cx * K, cy * K), r * K, r * K);
    return p;
}

Path roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r) {
    Path p;
    p.addRoundedRect(QRectF(x * K, y * K, w * K, h * K), r * K, r * K);
    return p;
}

// A line through grid points, as a filled outline of the given width with round ends and joins.
Path line(std::initializer_list<QPointF> points, qreal width) {
    // The first point starts the centre line and each later one extends it. simplified() then
    // merges the stroke's overlapping parts into one outline before other boolean operations use
    // it.
    Path centre;
    bool first = true;
    for (const QPointF& point : points) {
        if (first)
            centre.moveTo(point * K);
        else
            centre.lineTo(point * K);
        first = false;
    }
    QPainterPathStroker stroker;
    stroker.setWidth(width * K);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(centre).simplified();
}

// The same round-capped, round-joined stroke as line(), but for any centre path, curves included:
// it strokes the shackle and the U-turn, grows the triangle and outlines the shield.
Path outline(const Path& centre, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width * K);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(centre).simplified();
}

// A band centred on radius r: the outer circle r + width/2 minus the inner r − width/2.
// circleOutline's 9.8 and 1.7 give 10.65 outside and 8.95 inside.
Path ring(qreal cx, qreal cy, qreal r, qreal width) {
    return circle(cx, cy, r + width / 2).subtracted(circle(cx, cy, r - width / 2));
}

// Starts from an empty path, so a single part comes back as itself and an empty list gives an
// empty path.
Path unite(std::initializer_list<Path> parts) {
    Path all;
    for (const Path& part : parts)
        all = all.united(part);
    return all;
}

// The round symbols share one disc and one outline circle.
Path disc() {
    // Radius 10.5 about the grid centre leaves 1.5 units of margin on each side of the 24-unit
    // box.
    return circle(12, 12, 10.5);
}
Path circleOutline() {
    return ring(12, 12, 9.8, 1.7);
}

// A digit cut out of the disc, drawn in the interface's bold face and centred on the disc.
Path digitInDisc(const QString& digit) {
    // The text is laid out at the origin, then mapped so that its bounding box's centre lands on
    // (12, 12) and its height becomes 11.5 units. The transform's steps apply last-first: centre
    // to the origin, scale, move. Subtracting it leaves the digit as a hole.
    Path text;
    QFont font = Fonts::system(400, QFont::Bold);
    text.addText(0, 0, font, digit);
    const QRectF box = text.boundingRect();
    const qreal height = 11.5 * K;
    QTransform fit;
    fit.translate(12 * K, 12 * K);
    fit.scale(height / box.height(), height / box.height());
    fit.translate(-box.center().x(), -box.center().y());
    return disc().subtracted(fit.map(text));
}

Path shield() {
    Path p;
    p.moveTo(12 * K, 1.5 * K);
    p.cubicTo(14.8 * K, 3.2 * K, 17.6 * K, 4.0 * K, 20.5 * K, 4.3 * K);
    p.lineTo(20.5 * K, 11 * K);
    p.cubicTo(20.5 * K, 16.5 * K, 16.5 * K, 20.2 * K, 12 * K, 22.5 * K);
    p.cubicTo(7.5 * K, 20.2 * K, 3.5 * K, 16.5 * K, 3.5 * K, 11 * K);
    p.lineTo(3.5 * K, 4.3 * K);
    p.cubicTo(6.4 * K, 4.0 * K, 9.2 * K, 3.2 * K, 12 * K, 1.5 * K);
    p.closeSubpath();
    return p;
}

// A padlock whose body has its top-left corner at (x, y), `scale` times the full-size lock.
Path padlock(qreal x, qreal y, qreal scale) {
    // For lock.fill (scale 1 at (5, 11)) the body spans x 5 to 19 and y 11 to 21.5. The shackle's
    // legs stand 7.4 apart and its top is 7.2 above the body.
    const qreal s = scale;
    Path body = roundedRect(x, y, 14 * s, 10.5 * s, 2.2 * s);
    Path shackle;
    const qreal left = x + 3.3 * s, right = x + 10.7 * s, top = y - 7.2 * s;
    shackle.moveTo(left * K, y * K);
    shackle.lineTo(left * K, (top + 3.7 * s) * K);
    // A half circle of diameter right − left, from the left leg over the top to the right one
    // (start 180°, sweep −180°). Each leg rises to top + 3.7·s, the arc's centre height, so the
    // arc meets it there.
    shackle.arcTo(QRectF(left * K, top * K, (right - left) * K, (right - left) * K), 180, -180);
    shackle.lineTo(right * K, y * K);
    return body.united(outline(shackle, 2.2 * s));
}

// A four-pointed star with concave sides, centred at (cx, cy), reaching r in each direction.
Path sparkle(qreal cx, qreal cy, qreal r) {
    const qreal pull = r * 0.12; // how far the sides' control points sit from the centre
    Path p;
    // Runs from the top point through right, bottom and left, each side bending toward the centre.
    // With r 8.2 the control points sit about 0.98 units from it.
    p.moveTo(cx * K, (cy - r) * K);
    p.quadTo((cx + pull) * K, (cy - pull) * K, (cx + r) * K, cy * K);
    p.quadTo((cx + pull) * K, (cy + pull) * K, cx * K, (cy + r) * K);
    p.quadTo((cx - pull) * K, (cy + pull) * K, (cx - r) * K, cy * K);
    p.quadTo((cx - pull) * K, (cy - pull) * K, cx * K, (cy - r) * K);
    p.closeSubpath();
    return p;
}

// Eight teeth, each a 3.8 × 5 bar centred on x = 12 and rotated in 45° steps about the grid
// centre. The body circle (top at y 3.7) overlaps each tooth's base, and the hub hole of radius
// 3.4 is cut last.
Path gear() {
    Path teeth;
    for (int i = 0; i < 8; ++i) {
        QTransform turn;
        turn.translate(12 * K, 12 * K);
        turn.rotate(i * 45.0);
        turn.translate(-12 * K, -12 * K);
        teeth = teeth.united(turn.map(roundedRect(10.1, 1.0, 3.8, 5.0, 1.0)));
    }
    return unite({circle(12, 12, 8.3), teeth}).subtracted(circle(12, 12, 3.4));
}

Path uturnArrow() {
    // A stroke goes right from the arrow tip at (8.2, 9.6), turns down around a half circle of
    // radius 3.2 through its right side, and comes back left at y 16. A chevron at its start forms
    // the head, and the caller cuts the whole shape from the disc.
    Path centre;
    centre.moveTo(8.2 * K, 9.6 * K);
    centre.lineTo(13.4 * K, 9.6 * K);
    centre.arcTo(QRectF(10.6 * K, 9.6 * K, 6.4 * K, 6.4 * K), 90, -180);
    centre.lineTo(9.8 * K, 16 * K);
    return unite({outline(centre, 2.1), line({{10.9, 6.9}, {8.2, 9.6}, {10.9, 12.3}}, 2.1)});
}

Path warningTriangle() {
    Path triangle;
    // Round joins of width 2.6 push every edge out by 1.3, so the bottom edge moves from y 20 to
    // 21.3.
    triangle.moveTo(12 * K, 3.2 * K);
    triangle.lineTo(21.6 * K, 20 * K);
    triangle.lineTo(2.4 * K, 20 * K);
    triangle.closeSubpath();
    // Round corners: the triangle grown by a round-joined outline.
    const Path rounded = triangle.united(outline(triangle, 2.6));
    // The exclamation mark, a bar 7 high and a dot below it, is subtracted and shows as a hole in
    // the filled triangle.
    const Path mark = unite({roundedRect(10.9, 8.2, 2.2, 7.0, 1.1), circle(12, 17.4, 1.3)});
    return rounded.subtracted(mark);
}

Path raisedHand() {
    // Each finger is 2.75 wide with radius half its width, so both ends are fully round. Each runs
    // from its own top down to y 14, below the palm's top at 10.5, so the fingers fuse with the
    // palm.
    Path hand = roundedRect(5.6, 10.5, 12.6, 12.0, 4.6);
    const struct { qreal x, top; } fingers[] = {{5.8, 5.2}, {8.9, 2.6}, {12.0, 2.0}, {15.1, 3.6}};
    for (const auto& finger : fingers)
        hand = hand.united(roundedRect(finger.x, finger.top, 2.75, 14 - finger.top, 1.375));
    // The thumb leans out from the lower left of the palm.
    QTransform lean;
    lean.translate(6.2 * K, 17.5 * K);
    // −38° turns the bar counter-clockwise on screen (y points down) about a point near its lower
    // end, so its top tips to the left.
    lean.rotate(-38);
    lean.translate(-6.2 * K, -17.5 * K);
    return hand.united(lean.map(roundedRect(4.8, 10.2, 2.9, 8.5, 1.45)));
}

Path chip() {
    Path pins;
    // Three pins on each side, centred on 8.4, 12 and 15.6. Each is 1.4 wide and 3.4 long, so the
    // top ones reach from y 2.2 into the frame, which starts at 4.6.
    for (const qreal at : {8.4, 12.0, 15.6}) {
        pins = unite({pins, roundedRect(at - 0.7, 2.2, 1.4, 3.4, 0.5),
                      roundedRect(at - 0.7, 18.4, 1.4, 3.4, 0.5), roundedRect(2.2, at - 0.7, 3.4, 1.4, 0.5),
                      roundedRect(18.4, at - 0.7, 3.4, 1.4, 0.5)});
    }
    // A hollow square 1.6 units thick, with a solid die in the middle that leaves a gap inside the
    // frame.
    const Path frame =
        roundedRect(4.6, 4.6, 14.8, 14.8, 2.6).subtracted(roundedRect(6.2, 6.2, 11.6, 11.6, 1.4));
    return unite({pins, frame, roundedRect(8.6, 8.6, 6.8, 6.8, 1.0)});
}

Path computerScreen() {
    // A hollow screen 1.7 units thick. The neck begins at y 16.5, inside the screen's bottom edge
    // at 17, and sinks into the foot at 19.6, so the three parts join.
    const Path screen = roundedRect(2, 3.5, 20, 13.5, 2.2).subtracted(roundedRect(3.7, 5.2, 16.6, 10.1, 0.8));
    return unite({screen, roundedRect(10.4, 16.5, 3.2, 3.6, 0), roundedRect(7, 19.6, 10, 1.8, 0.9)});
}

Path bulletList() {
    // A hollow frame with three rows, each a dot at x 7 and a line from 9.9 to 17.4.
    const Path frame =
        roundedRect(1.8, 3.6, 20.4, 16.8, 3.4).subtracted(roundedRect(3.5, 5.3, 17.0, 13.4, 1.9));
    Path items;
    for (const qreal y : {8.6, 12.0, 15.4})
        items = unite({items, circle(7.0, y, 1.15), line({{9.9, y}, {17.4, y}}, 1.5)});
    return frame.united(items);
}

Path sliders() {
    Path all;
    // Three full-width tracks, each with its knob at its own position.
    const struct { qreal y, knob; } rows[] = {{5.5, 15.5}, {12, 8.0}, {18.5, 13.5}};
    for (const auto& row : rows)
        all = unite({all, line({{2.8, row.y}, {21.2, row.y}}, 1.6), circle(row.knob, row.y, 2.7)});
    return all;
}

using Builder = std::function<Path()>;

// A function-local static, filled on its first call. Each entry pairs a name with a builder that
// returns the glyph in K-scaled grid units; a builder runs only when path() first asks for its
// name. The table's order is the order names() gives.
const QList<std::pair<QString, Builder>>& builders() {
    static const QList<std::pair<QString, Builder>> table = {
        {QStringLiteral("stop.circle.fill"),
         [] { return disc().subtracted(roundedRect(8.2, 8.2, 7.6, 7.6, 1.6)); }},
        {QStringLiteral("gearshape.fill"), gear},
        {QStringLiteral("list.bullet.rectangle"), bulletList},
        {QStringLiteral("sparkles"),
         [] {
             // One large sparkle at the lower left and two smaller ones at the upper and lower
             // right.
             return unite({sparkle(9.6, 14.2, 8.2), sparkle(18.6, 5.4, 3.9), sparkle(19.6, 18.4, 2.5)});
         }},
        {QStringLiteral("lock.fill"), [] { return padlock(5, 11, 1.0); }},
        // An application window: a frame with a filled title bar and a line of content, so that
        // beside a checkbox it never reads as a second one.
        {QStringLiteral("app"),
         [] {
             // The hole starts at y 8.6, not just inside the top edge, so the band from 3.2 to 8.6
             // stays solid as the title bar while the sides stay 1.6 thick.
             const Path frame =
                 roundedRect(1.8, 3.2, 20.4, 17.6, 3.0).subtracted(roundedRect(3.4, 8.6, 17.2, 10.6, 1.6));
             return unite(
                 {frame, line({{6.6, 12.6}, {13.4, 12.6}}, 1.6), line({{6.6, 15.8}, {17.4, 15.8}}, 1.6)});
         }},
        {QStringLiteral("hand.raised.fill"), raisedHand},
        {QStringLiteral("lock.shield.fill"), [] { return shield().subtracted(padlock(8.6, 11.2, 0.5)); }},
        {QStringLiteral("arrow.uturn.backward.circle.fill"), [] { return disc().subtracted(uturnArrow()); }},
        {QStringLiteral("cpu"), chip},
        {QStringLiteral("apple.logo"), computerScreen},
        {QStringLiteral("largecircle.fill.circle"),
         [] { return circleOutline().united(circle(12, 12, 5.6)); }},
        {QStringLiteral("circle"), circleOutline},
        {QStringLiteral("checkmark.circle.fill"),
         [] {
             // The check mark is a stroke subtracted from the disc, so it shows in the background
             // colour.
             return disc().subtracted(line({{7.2, 12.4}, {10.6, 15.8}, {16.9, 8.6}}, 2.3));
         }},
        {QStringLiteral("exclamationmark.triangle.fill"), warningTriangle},
        {QStringLiteral("1.circle.fill"), [] { return digitInDisc(QStringLiteral("1")); }},
        {QStringLiteral("2.circle.fill"), [] { return digitInDisc(QStringLiteral("2")); }},
        {QStringLiteral("3.circle.fill"), [] { return digitInDisc(QStringLiteral("3")); }},
        {QStringLiteral("minus.circle"),
         [] {
             // The bar spans x 7.6 to 16.4 plus 0.9 round caps, which keeps it inside the ring's
             // inner radius of 8.95.
             return circleOutline().united(line({{7.6, 12}, {16.4, 12}}, 1.8));
         }},
        {QStringLiteral("lock.shield"),
         [] { return outline(shield(), 1.7).united(padlock(8.6, 11.2, 0.5)); }},
        {QStringLiteral("slider.horizontal.3"), sliders},
    };
    return table;
}

} // namespace

// Built once, on the first call, from the table in its order.
const QStringList& names() {
    static const QStringList all = [] {
        QStringList list;
        for (const auto& [name, build] : builders())
            list << name;
        return list;
    }();
    return all;
}

// A linear search through the name list, not a hash look-up.
bool contains(const QString& name) {
    return names().contains(name);
}

// Glyphs that were found are kept in `built`. Unknown names are not cached there, so each call for
// one scans the table again; the `reported` set keeps its warning to once per name.
const QPainterPath& path(const QString& name) {
    static QHash<QString, QPainterPath> built;
    static const QPainterPath none;
    const auto found = built.constFind(name);
    if (found != built.cend())
        return *found;
    for (const auto& [candidate, build] : builders()) {
        if (candidate == name) {
            // Holes cut by the boolean operations need the fill rule those operations chose.
            return *built.insert(name, QTransform::fromScale(1 / K, 1 / K).map(build()));
        }
    }
    static QSet<QString> reported;
    if (!reported.contains(name)) {
        reported.insert(name);
        qWarning("Symbols: no glyph for \"%s\"", qPrintable(name));
    }
    return none;
}

// An unknown name returns before the painter is touched. save() and restore() leave the caller's
// transform and render hints as they were.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    const QPainterPath& glyph = path(name);
    if (glyph.isEmpty())
        return;
    // The glyph's 24-unit box is scaled to the shorter side and centred. A 40 × 20 rect gives side
    // 20, an origin 10 units in and a scale of 20/24.
    const qreal side = std::min(rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / 24, side / 24);
    painter.fillPath(glyph, color);
    painter.restore();
}

namespace {

// Draws the glyph at whatever size and scale the icon is asked for, so that it is never a scaled
// bitmap.
class SymbolIconEngine : public QIconEngine {
public:
    // Only the colour and the name are held. The path comes from the shared cache each time the
    // engine paints.
    SymbolIconEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = m_color;
        // Dimmed as SymbolView dims a disabled widget. The on/off state is ignored, so both states
        // look alike.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        Symbols::paint(*painter, rect, m_name, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // Starts transparent so that only the glyph covers it, at exactly the requested size.
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return image;
    }

    // A copy needs no more than the name and the colour.
    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("marlek-symbol"); }
    QString iconName() override { return m_name; }

private:
    QString m_name;
    QColor m_color;
};

} // namespace

QIcon icon(const QString& name, const QColor& color) {
    // Keyed by name and the colour's rgba value, so colours with the same rgba share one icon. An
    // unknown name is still cached, and its icon draws nothing.
    static QHash<std::pair<QString, QRgb>, QIcon> icons;
    const std::pair<QString, QRgb> key{name, color.rgba()};
    const auto found = icons.constFind(key);
    if (found != icons.cend())
        return *found;
    return *icons.insert(key, QIcon(new SymbolIconEngine(name, color)));
}

} // namespace marlek::Symbols
