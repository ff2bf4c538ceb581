#include "PanelArtist.h"

#include "Glyphs.h"
#include "Lettering.h"
#include "Raster.h"
#include "ui/panel/PanelGeometry.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QtMath>
#include <cmath>
#include <functional>

using namespace marlek::PanelGeometry;

namespace {

// The parts of the panel, in points. The controls themselves come from PanelGeometry; these are
// the housings drawn around them.
constexpr double kRingOuter = 126; // the yellow legend ring behind the button
constexpr double kRingInner = 103;
constexpr double kLightPipeRadius = 98;
constexpr QRectF kHousing{27, 347, 386, 186};   // the annunciator's black housing
constexpr QRectF kLampPlate{33, 355, 374, 130}; // the grille that holds the lamp windows
constexpr QRectF kDisplayBezel{34, 490, 372, 34};
constexpr QRectF kTray{23, 550, 394, 76}; // the recess of the scenario switches
constexpr QSizeF kSwitchHousing{70, 62};
constexpr QRectF kFooterPlate{26, 633, 388, 36};

const QColor kPlateColour(50, 55, 58);
const QColor kAnodisedColour(30, 32, 34);
const QColor kSafetyYellow(226, 170, 24);
const QColor kLegendPaint(222, 222, 214);
// The backlight of the selected scenario switch.
const QColor kSwitchLight(150, 255, 170);

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

QPainterPath circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A hairline around `shape` that is light where the edge faces up and dark where it faces down:
// the lit and the shaded side of a raised edge (or, with `raised` false, of a recessed one).
void bevel(QPainter& painter, const QPainterPath& shape, double width, double strength, bool raised = true) {
    const QRectF bounds = shape.boundingRect();
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    const QColor light = withAlpha(Qt::white, 0.22 * strength);
    const QColor dark = withAlpha(Qt::black, 0.55 * strength);
    gradient.setColorAt(0.0, raised ? light : dark);
    gradient.setColorAt(0.45, withAlpha(raised ? light : dark, 0.0));
    gradient.setColorAt(0.55, withAlpha(raised ? dark : light, 0.0));
    gradient.setColorAt(1.0, raised ? dark : light);
    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.strokePath(shape, QPen(QBrush(gradient), 2 * width));
    painter.restore();
}

// A line of light and shade a point apart: a groove pressed into the plate.
void groove(QPainter& painter, QPointF from, QPointF to) {
    painter.save();
    painter.setPen(QPen(withAlpha(Qt::black, 0.45), 1.0));
    painter.drawLine(from, to);
    painter.setPen(QPen(withAlpha(Qt::white, 0.08), 1.0));
    painter.drawLine(from + QPointF(0, 1), to + QPointF(0, 1));
    painter.restore();
}

// A countersunk slotted screw head.
void screw(QPainter& painter, QPointF centre, double angle) {
    Raster::dropShadow(painter, circle(centre, 4.6), {0, 0.8}, 0.8, withAlpha(Qt::black, 0.6));
    QRadialGradient head(centre + QPointF(-1.5, -1.8), 6.0);
    head.setColorAt(0.0, QColor(150, 154, 156));
    head.setColorAt(0.6, QColor(92, 96, 99));
    head.setColorAt(1.0, QColor(48, 50, 52));
    painter.fillPath(circle(centre, 4.4), head);
    bevel(painter, circle(centre, 4.4), 0.6, 0.9);
    painter.save();
    painter.translate(centre);
    painter.rotate(angle);
    painter.fillRect(QRectF(-3.6, -0.65, 7.2, 1.3), QColor(20, 21, 22));
    painter.fillRect(QRectF(-3.6, 0.65, 7.2, 0.4), withAlpha(Qt::white, 0.18));
    painter.restore();
}

// Letters screen-printed on a part: a fill with a faint dark edge that lifts them off the metal.
void printLegend(QPainter& painter, const QPainterPath& text, QColor paint) {
    painter.save();
    painter.strokePath(text, QPen(withAlpha(Qt::black, 0.35), 0.6));
    painter.fillPath(text, paint);
    painter.restore();
}

// Text set along a circle's arc, centred on the angle `middle` (degrees, 0 = up, clockwise),
// reading clockwise on the top of the circle and counter-clockwise on its bottom.
QPainterPath arcText(const QString& text, QPointF centre, double radius, double middle, double size,
                     double tracking, bool bottom) {
    using Lettering::Face;
    QPainterPath all;
    QList<double> advances;
    double total = 0;
    for (QChar c : text) {
        const double width =
            c == u' ' ? size * 0.35 : Lettering::line(QString(c), Face::stencil, size).boundingRect().width();
        advances.append(width + tracking * size);
        total += width + tracking * size;
    }
    total -= tracking * size;
    const double degreesPerPoint = 180.0 / (M_PI * radius);
    double angle = middle - (bottom ? -1 : 1) * total / 2 * degreesPerPoint;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const double half = advances[i] / 2 - (i + 1 < text.size() ? tracking * size / 2 : 0);
        angle += (bottom ? -1 : 1) * half * degreesPerPoint;
        if (text[i] != u' ') {
            QPainterPath glyph = Lettering::line(QString(text[i]), Face::stencil, size);
            const QRectF ink = glyph.boundingRect();
            QTransform place;
            place.translate(centre.x(), centre.y());
            place.rotate(angle + (bottom ? 180 : 0));
            place.translate(0, bottom ? radius : -radius);
            place.translate(-ink.center().x(), -ink.center().y());
            all.addPath(place.map(glyph));
        }
        angle += (bottom ? -1 : 1) * (advances[i] - half) * degreesPerPoint;
    }
    return all;
}

// The light pipe round the annunciator, in the housing's rim outside the grille.
QPainterPath housingPipe() {
    return rounded(kHousing.adjusted(3.5, 3.5, -3.5, -3.5), 5.5);
}

// A frosted light pipe, unlit: a pale line in a dark groove.
void unlitPipe(QPainter& painter, const QPainterPath& pipe) {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(Qt::black, 0.75), 3.4));
    painter.drawPath(pipe);
    painter.setPen(QPen(QColor(92, 104, 112), 1.6));
    painter.drawPath(pipe);
    painter.restore();
}

// The same pipe lit: a bright core and the light it spreads round itself.
void litPipe(QPainter& painter, const QPainterPath& pipe, QColor light, QColor core) {
    const QRectF bounds = pipe.boundingRect();
    Raster::paintBlurred(painter, bounds, 7, 0.6, [&](QPainter& layer) {
        layer.setPen(QPen(light, 6));
        layer.setBrush(Qt::NoBrush);
        layer.drawPath(pipe);
    });
    Raster::paintBlurred(painter, bounds, 1.2, 1.0, [&](QPainter& layer) {
        layer.setPen(QPen(light, 3));
        layer.setBrush(Qt::NoBrush);
        layer.drawPath(pipe);
    });
    painter.save();
    painter.setPen(QPen(core, 1.4));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(pipe);
    painter.restore();
}

QRectF switchHousing(int index) {
    return centredRect(switchCentre(index), kSwitchHousing);
}

// The glass of one switch: its face is the switch's whole hit area.
QPainterPath switchFace(int index) {
    return rounded(switchRect(index), kSwitchCornerRadius);
}

QPainterPath lampGlass(int slot) {
    return rounded(centredRect(lampCentre(slot), kLampFace), 2);
}

QPainterPath scenarioGlyph(int index, double size) {
    switch (index) {
    case 0:
        return Glyphs::moonAndSleep(size);
    case 1:
        return Glyphs::scope(size);
    case 2:
        return Glyphs::waveform(size);
    case 3:
        return Glyphs::chip(size);
    default:
        return Glyphs::speechBubble(size);
    }
}

// The legend of a switch: its pictogram above, its caption below, within the face.
QPainterPath switchLegend(int index, const QString& caption) {
    const QRectF face = switchRect(index);
    QPainterPath legend = scenarioGlyph(index, 17).translated(face.center().x(), face.top() + 14.5);
    const Lettering::Face letters = Lettering::faceFor(caption);
    const bool latin = letters == Lettering::Face::stencil;
    const QString text = latin ? caption.toUpper() : caption;
    const double tracking = latin ? 0.04 : 0.02;
    // Chinese captions keep a wider margin, so that five characters go on two lines rather than
    // filling the face edge to edge.
    const QSizeF box(face.width() - (latin ? 7 : 14), 24);
    const Lettering::Fitted fitted = Lettering::fit(text, letters, box, 10.5, latin ? 6.5 : 7.0, tracking);
    const QPainterPath words =
        Lettering::block(fitted.lines, letters, fitted.size, Lettering::leadingFor(fitted.size), tracking);
    legend.addPath(words.translated(face.center().x(), face.top() + 39.5));
    return legend;
}

} // namespace

PanelArtist::PanelArtist()
    : m_plate(Raster::surface(kPanel, {kPlateColour, 0.035, 0.04, 0.05, 11}))
    , m_anodised(Raster::surface(kPanel, {kAnodisedColour, 0.05, 0.03, 0.04, 23}))
    , m_yellow(Raster::surface(kPanel, {kSafetyYellow, 0.025, 0.012, 0.03, 37})) {}

QImage PanelArtist::base(const Captions& captions) const {
    QImage image = Raster::canvas(kPanel);
    QPainter p;
    Raster::beginPoints(p, image);
    const QRectF whole(QPointF(0, 0), kPanel);

    // The front plate: painted steel, a touch lighter toward the top where the light comes from,
    // darker in the corners, with a rolled edge.
    Raster::fillWith(p, rounded(whole, 0), m_plate);
    {
        QLinearGradient light(0, 0, 0, kPanel.height());
        light.setColorAt(0.0, withAlpha(Qt::white, 0.05));
        light.setColorAt(0.5, withAlpha(Qt::white, 0.0));
        light.setColorAt(1.0, withAlpha(Qt::black, 0.12));
        p.fillRect(whole, light);
        QRadialGradient corners(whole.center(), 460);
        corners.setColorAt(0.55, withAlpha(Qt::black, 0.0));
        corners.setColorAt(1.0, withAlpha(Qt::black, 0.35));
        p.fillRect(whole, corners);
    }
    bevel(p, rounded(whole, 0), 1.5, 1.0);

    // Header: the maker's mark on the left, the settings gear's socket on the right, a groove
    // under both.
    printLegend(p,
                Lettering::line(QStringLiteral("MARLEK VESK"), Lettering::Face::stencil, 14, 0.12)
                    .translated(kMarkLeft, 27.5),
                withAlpha(kLegendPaint, 0.78));
    groove(p, {18, 42}, {422, 42});
    // The sockets of the settings gear and of the window's close and minimise caps.
    const auto socket = [&p](QPointF centre, double radius) {
        const QPainterPath hole = circle(centre, radius);
        p.fillPath(hole, QColor(22, 24, 25));
        Raster::innerShadow(p, hole, {0, 1.5}, 2.0, withAlpha(Qt::black, 0.9));
        bevel(p, circle(centre, radius + 1.2), 1.2, 0.9, false);
    };
    socket(kGearCentre, kGearSocketRadius);
    socket(kCloseCentre, kWindowControlRadius + 1.5);
    socket(kMinimiseCentre, kWindowControlRadius + 1.5);

    paintButton(p, false);

    // The annunciator: a black housing, a grille with sixteen lamp windows, and the display
    // window below it.
    {
        const QPainterPath housing = rounded(kHousing, 8);
        Raster::dropShadow(p, housing, {0, 3}, 4, withAlpha(Qt::black, 0.7));
        Raster::fillWith(p, housing, m_anodised);
        bevel(p, housing, 1.2, 1.0);
        unlitPipe(p, housingPipe());

        const QPainterPath grille = rounded(kLampPlate, 4);
        Raster::fillWith(p, grille, m_plate);
        p.fillPath(grille, withAlpha(Qt::black, 0.12));
        Raster::innerShadow(p, grille, {0, 1.5}, 2.0, withAlpha(Qt::black, 0.8));
        bevel(p, grille, 0.8, 0.8, false);

        for (int slot = 0; slot < kLampColumns * kLampRows; ++slot) {
            const QRectF frame = centredRect(lampCentre(slot), kLampFrame);
            const QPainterPath rim = rounded(frame, 3);
            p.fillPath(rim, QColor(17, 18, 19));
            bevel(p, rim, 0.8, 1.0, false);
            const QPainterPath glass = lampGlass(slot);
            const QRectF face = glass.boundingRect();
            QLinearGradient depth(face.topLeft(), face.bottomLeft());
            depth.setColorAt(0.0, QColor(9, 10, 11));
            depth.setColorAt(1.0, QColor(22, 24, 25));
            p.fillPath(glass, depth);
            // The diffuser's fine ribs and the reflection of the room on the glass.
            p.save();
            p.setClipPath(glass);
            for (double y = face.top() + 1.5; y < face.bottom(); y += 2.0)
                p.fillRect(QRectF(face.left(), y, face.width(), 0.6), withAlpha(Qt::white, 0.025));
            QLinearGradient sheen(face.topLeft(), face.bottomLeft());
            sheen.setColorAt(0.0, withAlpha(Qt::white, 0.07));
            sheen.setColorAt(0.4, withAlpha(Qt::white, 0.02));
            sheen.setColorAt(0.41, withAlpha(Qt::white, 0.0));
            p.fillRect(face, sheen);
            p.restore();
            Raster::innerShadow(p, glass, {0, 1}, 1.2, withAlpha(Qt::black, 0.9));
        }

        // The display sits in a frame of bare metal, so its glass ends where the frame begins.
        const QPainterPath bezel = rounded(kDisplayBezel, 5);
        Raster::fillWith(p, bezel, m_plate);
        p.fillPath(bezel, withAlpha(Qt::white, 0.04));
        bevel(p, bezel, 1.0, 1.0);
        const QPainterPath window = rounded(kDisplay, 2.5);
        QLinearGradient depth(kDisplay.topLeft(), kDisplay.bottomLeft());
        depth.setColorAt(0.0, QColor(14, 9, 5));
        depth.setColorAt(1.0, QColor(30, 19, 9));
        p.fillPath(window, depth);
        p.save();
        p.setClipPath(window);
        // A faint warm haze, as if the display's backlight leaked through, and scan lines.
        QRadialGradient haze(kDisplay.center(), kDisplay.width() * 0.6);
        haze.setColorAt(0.0, withAlpha(QColor(255, 150, 50), 0.07));
        haze.setColorAt(1.0, withAlpha(QColor(255, 150, 50), 0.0));
        p.fillRect(kDisplay, haze);
        for (double y = kDisplay.top() + 0.5; y < kDisplay.bottom(); y += 1.0)
            p.fillRect(QRectF(kDisplay.left(), y, kDisplay.width(), 0.5), withAlpha(Qt::black, 0.18));
        QLinearGradient sheen(kDisplay.topLeft(), kDisplay.bottomLeft());
        sheen.setColorAt(0.0, withAlpha(Qt::white, 0.06));
        sheen.setColorAt(0.45, withAlpha(Qt::white, 0.015));
        sheen.setColorAt(0.46, withAlpha(Qt::white, 0.0));
        p.fillRect(kDisplay, sheen);
        p.restore();
        Raster::innerShadow(p, window, {0, 1.5}, 1.5, withAlpha(Qt::black, 0.95));
    }

    // The scenario switches sit in a recessed tray.
    {
        const QPainterPath tray = rounded(kTray, 7);
        p.fillPath(tray, QColor(24, 26, 27));
        Raster::innerShadow(p, tray, {0, 2}, 3, withAlpha(Qt::black, 0.85));
        bevel(p, tray, 1.0, 1.0, false);
        for (int index = 0; index < kSwitchCount; ++index)
            paintSwitch(p, index, captions[std::size_t(index)], false);
    }

    // The footer: a dark strip that carries the engine line and the notices.
    {
        const QPainterPath strip = rounded(kFooterPlate, 4);
        Raster::fillWith(p, strip, m_anodised);
        p.fillPath(strip, withAlpha(Qt::black, 0.25));
        Raster::innerShadow(p, strip, {0, 1.5}, 2, withAlpha(Qt::black, 0.8));
        bevel(p, strip, 0.8, 0.9, false);
    }

    // None in the top-left corner: the window controls sit there, as the gear does on the right.
    screw(p, {13, 667}, -20);
    screw(p, {427, 667}, 65);
    screw(p, {427, 56}, 10);
    screw(p, {13, 56}, -45);
    return image;
}

void PanelArtist::paintButton(QPainter& p, bool pressed) const {
    const QPointF c = kButtonCentre;

    // The yellow legend ring, a raised plate around the button.
    const QPainterPath ring = circle(c, kRingOuter);
    Raster::dropShadow(p, ring, {0, 3}, 4, withAlpha(Qt::black, 0.65));
    Raster::fillWith(p, ring, m_yellow);
    {
        QRadialGradient shade(c + QPointF(-40, -60), 2 * kRingOuter);
        shade.setColorAt(0.0, withAlpha(Qt::white, 0.18));
        shade.setColorAt(0.6, withAlpha(Qt::white, 0.0));
        shade.setColorAt(1.0, withAlpha(Qt::black, 0.25));
        p.fillPath(ring, shade);
    }
    bevel(p, ring, 1.2, 1.1);
    p.save();
    p.setPen(QPen(withAlpha(QColor(20, 16, 6), 0.85), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, kRingOuter - 5, kRingOuter - 5);
    p.restore();
    const QColor ink(24, 20, 10);
    p.fillPath(
        arcText(QStringLiteral("ONE PRESS"), c, (kRingOuter + kRingInner) / 2 - 1.5, 0, 12.5, 0.2, false),
        withAlpha(ink, 0.9));
    p.fillPath(
        arcText(QStringLiteral("SAFE QUIT"), c, (kRingOuter + kRingInner) / 2 - 1.0, 180, 10.5, 0.22, true),
        withAlpha(ink, 0.85));
    // Small arrow heads at the sides, pointing at the button.
    for (double side : {-1.0, 1.0}) {
        QPainterPath arrow;
        const double x = c.x() + side * (kRingInner + 10.5);
        arrow.moveTo(x - side * 4.5, c.y());
        arrow.lineTo(x + side * 3.5, c.y() - 5.5);
        arrow.lineTo(x + side * 3.5, c.y() + 5.5);
        arrow.closeSubpath();
        p.fillPath(arrow, withAlpha(ink, 0.88));
    }

    // The bezel: a dark steel collar between the ring and the cap.
    const QPainterPath collar = circle(c, kRingInner);
    {
        QConicalGradient steel(c, 90);
        steel.setColorAt(0.00, QColor(120, 124, 128));
        steel.setColorAt(0.12, QColor(52, 55, 58));
        steel.setColorAt(0.30, QColor(150, 154, 158));
        steel.setColorAt(0.45, QColor(40, 42, 44));
        steel.setColorAt(0.62, QColor(92, 96, 99));
        steel.setColorAt(0.80, QColor(34, 36, 38));
        steel.setColorAt(1.00, QColor(120, 124, 128));
        p.fillPath(collar, steel);
        p.save();
        p.setPen(QPen(withAlpha(Qt::black, 0.7), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, kRingInner - 0.6, kRingInner - 0.6);
        p.setPen(QPen(withAlpha(Qt::white, 0.35), 0.8));
        p.drawArc(
            QRectF(c.x() - kRingInner + 2, c.y() - kRingInner + 2, 2 * kRingInner - 4, 2 * kRingInner - 4),
            40 * 16, 140 * 16);
        p.restore();
    }
    // A frosted light pipe runs round the collar; it lights up while the machine is thinking.
    unlitPipe(p, circle(c, kLightPipeRadius));
    // The well the cap sits in.
    const QPainterPath well = circle(c, kButtonRadius + 2.5);
    p.fillPath(well, QColor(12, 8, 8));

    const QPainterPath cap = circle(c, kButtonRadius);
    if (!pressed) {
        // Raised: it throws a shadow down and to the right onto the collar.
        p.save();
        p.setClipPath(circle(c, kRingInner));
        Raster::dropShadow(p, cap, {2.5, 6}, 5, withAlpha(Qt::black, 0.85));
        p.restore();
    }

    // The mushroom cap: a dome lit from the upper left, its rounded rim falling off into shade.
    {
        QRadialGradient dome(c + QPointF(0, 4), kButtonRadius, c + QPointF(-26, -32));
        if (!pressed) {
            dome.setColorAt(0.00, QColor(255, 112, 92));
            dome.setColorAt(0.30, QColor(246, 36, 28));
            dome.setColorAt(0.70, QColor(212, 14, 12));
            dome.setColorAt(0.88, QColor(150, 6, 6));
            dome.setColorAt(1.00, QColor(86, 2, 2));
        } else {
            dome.setColorAt(0.00, QColor(214, 60, 48));
            dome.setColorAt(0.35, QColor(196, 22, 18));
            dome.setColorAt(0.75, QColor(160, 10, 9));
            dome.setColorAt(0.92, QColor(110, 4, 4));
            dome.setColorAt(1.00, QColor(70, 2, 2));
        }
        p.fillPath(cap, dome);
    }
    // The flat top's edge: a soft step where the dome turns into the rim, shaded below and
    // catching the light above.
    Raster::paintBlurred(p, cap.boundingRect(), 2.5, pressed ? 0.6 : 1.0, [&](QPainter& layer) {
        layer.setBrush(Qt::NoBrush);
        layer.setPen(QPen(withAlpha(QColor(60, 0, 0), 0.45), 3.0));
        layer.drawArc(QRectF(c.x() - 73, c.y() - 72, 146, 146), 200 * 16, 160 * 16);
        layer.setPen(QPen(withAlpha(QColor(255, 170, 150), 0.35), 2.0));
        layer.drawArc(QRectF(c.x() - 74, c.y() - 75, 148, 148), 70 * 16, 110 * 16);
    });

    // The reflections: a soft window on the upper left, a bright line along the rim under it,
    // and the red light that bounces back up from the lower edge.
    Raster::paintBlurred(p, cap.boundingRect(), pressed ? 6 : 4, pressed ? 0.45 : 1.0, [&](QPainter& layer) {
        layer.save();
        layer.translate(c + QPointF(-30, -40));
        layer.rotate(-32);
        QRadialGradient window(QPointF(0, 0), 40);
        window.setColorAt(0.0, withAlpha(Qt::white, 0.70));
        window.setColorAt(0.55, withAlpha(Qt::white, 0.25));
        window.setColorAt(1.0, withAlpha(Qt::white, 0.0));
        layer.setBrush(window);
        layer.setPen(Qt::NoPen);
        layer.scale(1.0, 0.55);
        layer.drawEllipse(QPointF(0, 0), 40, 40);
        layer.restore();
    });
    p.save();
    p.setClipPath(cap);
    Raster::paintBlurred(p, cap.boundingRect(), 1.6, pressed ? 0.3 : 1.0, [&](QPainter& layer) {
        layer.setBrush(Qt::NoBrush);
        layer.setPen(QPen(withAlpha(Qt::white, 0.45), 2.5, Qt::SolidLine, Qt::RoundCap));
        layer.drawArc(QRectF(c.x() - 85, c.y() - 85, 170, 170), 105 * 16, 65 * 16);
        layer.setPen(QPen(withAlpha(QColor(255, 110, 90), 0.45), 6.0, Qt::SolidLine, Qt::RoundCap));
        layer.drawArc(QRectF(c.x() - 82, c.y() - 82, 164, 164), -95 * 16, 80 * 16);
    });
    p.restore();
    bevel(p, cap, 1.0, 0.9);

    if (pressed) {
        // Pushed in below the collar: the collar's edge shades the top of the cap.
        Raster::innerShadow(p, cap, {1.5, 5}, 5, withAlpha(Qt::black, 0.8));
    }
}

void PanelArtist::paintSwitch(QPainter& p, int index, const QString& caption, bool lit) const {
    const QRectF housing = switchHousing(index);
    const QPainterPath body = rounded(housing, 5);
    const QPainterPath face = switchFace(index);
    const QRectF faceRect = switchRect(index);
    const QPainterPath legend = switchLegend(index, caption);

    if (!lit) {
        Raster::dropShadow(p, body, {0, 2.5}, 2.5, withAlpha(Qt::black, 0.8));
        Raster::fillWith(p, body, m_plate);
        p.fillPath(body, withAlpha(Qt::white, 0.05));
        bevel(p, body, 1.0, 1.0);
        // Dark glass: a black face, the room's reflection on its upper part.
        QLinearGradient depth(faceRect.topLeft(), faceRect.bottomLeft());
        depth.setColorAt(0.0, QColor(20, 22, 23));
        depth.setColorAt(1.0, QColor(11, 12, 13));
        p.fillPath(face, depth);
        p.save();
        p.setClipPath(face);
        QLinearGradient sheen(faceRect.topLeft(), faceRect.bottomRight());
        sheen.setColorAt(0.0, withAlpha(Qt::white, 0.08));
        sheen.setColorAt(0.35, withAlpha(Qt::white, 0.02));
        sheen.setColorAt(0.36, withAlpha(Qt::white, 0.0));
        p.fillRect(faceRect, sheen);
        p.restore();
        p.fillPath(legend, withAlpha(kLegendPaint, 0.58));
        Raster::innerShadow(p, face, {0, 1.2}, 1.5, withAlpha(Qt::black, 0.9));
        return;
    }

    // Lit: light spills over the housing's rim, the face glows from behind, and the legend burns
    // brightest.
    Raster::paintBlurred(p, housing, 5, 0.55, [&](QPainter& layer) { layer.fillPath(face, kSwitchLight); });
    {
        QRadialGradient glow(faceRect.center() + QPointF(0, -4), faceRect.width() * 0.75);
        glow.setColorAt(0.0, QColor(34, 70, 44));
        glow.setColorAt(1.0, QColor(14, 30, 19));
        p.fillPath(face, glow);
    }
    Raster::paintBlurred(p, faceRect, 2.2, 0.95,
                         [&](QPainter& layer) { layer.fillPath(legend, kSwitchLight); });
    p.fillPath(legend, QColor(225, 255, 228));
    p.save();
    p.setClipPath(face);
    QLinearGradient sheen(faceRect.topLeft(), faceRect.bottomRight());
    sheen.setColorAt(0.0, withAlpha(Qt::white, 0.10));
    sheen.setColorAt(0.35, withAlpha(Qt::white, 0.03));
    sheen.setColorAt(0.36, withAlpha(Qt::white, 0.0));
    p.fillRect(faceRect, sheen);
    p.restore();
    Raster::innerShadow(p, face, {0, 1.2}, 1.5, withAlpha(Qt::black, 0.7));
}

QImage PanelArtist::mode(int index, const Captions& captions) const {
    QImage image = Raster::canvas(kPanel);
    QPainter p;
    Raster::beginPoints(p, image);
    paintSwitch(p, index, captions[std::size_t(index)], true);
    return image;
}

QImage PanelArtist::down() const {
    QImage image = Raster::canvas(kPanel);
    QPainter p;
    Raster::beginPoints(p, image);
    // Everything inside the yellow ring is drawn again, so the raised cap's shadow is gone; the
    // ring's own outer edge stays the base's.
    p.setClipPath(circle(kButtonCentre, kRingOuter - 1.5));
    paintButton(p, true);
    return image;
}

QImage PanelArtist::thinking() const {
    QImage image = Raster::canvas(kPanel);
    QPainter p;
    Raster::beginPoints(p, image);
    // The two light pipes lit: round the button, and round the annunciator as if the machine were
    // reading its lamps.
    const QColor light(140, 210, 255);
    const QColor core(225, 245, 255);
    litPipe(p, circle(kButtonCentre, kLightPipeRadius), light, core);
    litPipe(p, housingPipe(), light, core);
    return image;
}

QImage PanelArtist::fire() const {
    QImage image = Raster::canvas(kPanel);
    QPainter p;
    Raster::beginPoints(p, image);
    const QPointF c = kButtonCentre;
    const QColor flame(255, 52, 16);
    // A wide red halo on the dark plate round the ring ...
    const QRectF reach = circle(c, kRingOuter + 40).boundingRect();
    Raster::paintBlurred(p, reach, 14, 0.9, [&](QPainter& layer) {
        layer.setPen(QPen(flame, 16));
        layer.setBrush(Qt::NoBrush);
        layer.drawEllipse(c, kRingOuter + 4, kRingOuter + 4);
    });
    // ... a wash of red light over the ring and the collar ...
    QRadialGradient wash(c, kRingOuter + 10);
    wash.setColorAt(0.0, withAlpha(flame, 0.0));
    wash.setColorAt(double(kButtonRadius) / (kRingOuter + 10), withAlpha(QColor(255, 90, 40), 0.38));
    wash.setColorAt(double(kRingInner) / (kRingOuter + 10), withAlpha(QColor(255, 80, 30), 0.16));
    wash.setColorAt(1.0, withAlpha(flame, 0.0));
    p.fillPath(circle(c, kRingOuter + 10), wash);
    // ... a hot rim where the cap meets the collar ...
    Raster::paintBlurred(p, circle(c, kRingInner).boundingRect(), 3, 0.95, [&](QPainter& layer) {
        layer.setPen(QPen(QColor(255, 170, 110), 4));
        layer.setBrush(Qt::NoBrush);
        layer.drawEllipse(c, kButtonRadius + 1.5, kButtonRadius + 1.5);
    });
    // ... and the cap lit from inside, brightest in its middle.
    QRadialGradient inside(c + QPointF(0, 6), kButtonRadius);
    inside.setColorAt(0.0, withAlpha(QColor(255, 160, 90), 0.55));
    inside.setColorAt(0.55, withAlpha(QColor(255, 80, 40), 0.30));
    inside.setColorAt(1.0, withAlpha(QColor(255, 40, 20), 0.10));
    p.fillPath(circle(c, kButtonRadius), inside);
    return image;
}

QImage PanelArtist::lampFace() const {
    const QRectF face(QPointF(0, 0), kLampFace);
    QImage image = Raster::canvas(kLampFace);
    QPainter p;
    Raster::beginPoints(p, image);
    const QPainterPath shape = rounded(face, 2);
    // A frosted lens lit from behind: brightest in the middle, a little darker toward its rim,
    // with the diffuser's fine ribs showing through.
    QLinearGradient body(face.topLeft(), face.bottomLeft());
    body.setColorAt(0.0, QColor(255, 255, 255));
    body.setColorAt(0.5, QColor(244, 244, 244));
    body.setColorAt(1.0, QColor(222, 222, 222));
    p.fillPath(shape, body);
    p.save();
    p.setClipPath(shape);
    for (double y = 1.5; y < face.height(); y += 2.0)
        p.fillRect(QRectF(0, y, face.width(), 0.6), withAlpha(Qt::black, 0.035));
    QRadialGradient vignette(face.center(), face.width() * 0.62);
    vignette.setColorAt(0.6, withAlpha(Qt::black, 0.0));
    vignette.setColorAt(1.0, withAlpha(Qt::black, 0.14));
    p.fillRect(face, vignette);
    p.restore();
    Raster::innerShadow(p, shape, {0, 0.6}, 1.0, withAlpha(Qt::black, 0.25));
    return image;
}
