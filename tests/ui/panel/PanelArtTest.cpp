#include "ui/panel/PanelArt.h"

#include "support/Languages.h"

#include <QImage>
#include <QPainter>
#include <QtMath>
#include <gtest/gtest.h>
#include <vector>

// The artwork is checked against the panel's hit areas written out here on their own, in points of
// the 440 × 680 panel, so that a drawing that drifts from them shows up.

namespace marlek {
namespace {

constexpr QPointF kButtonCentre{220, 200};
constexpr double kButtonRadius = 90;
constexpr QRectF kDisplay{39, 495, 362, 24};

QPointF lampCentre(int slot) {
    return {82.0 + 92.0 * (slot % 4), 375.0 + 30.0 * (slot / 4)};
}

QRectF lampFace(int slot) {
    return {lampCentre(slot) - QPointF(41, 10), QSizeF(82, 20)};
}

QRectF switchFace(int index) {
    return {QPointF(68.0 + 76.0 * index - 31, 588 - 27), QSizeF(62, 54)};
}

QImage pixels(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// `overlay` drawn over `under`, as the panel stacks its layers.
QImage over(const QImage& under, const QImage& overlay) {
    QImage result = under.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.drawImage(0, 0, overlay);
    painter.end();
    return result.convertToFormat(QImage::Format_ARGB32);
}

QColor at(const QImage& image, QPointF point) {
    return image.pixelColor(int(point.x() * 2), int(point.y() * 2));
}

double luminance(const QColor& c) {
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

// The button's red, from its shaded rim to its orange-white highlight, but not the yellow ring,
// the grey metal or the black well.
bool isRed(const QColor& c) {
    const float hue = c.hsvHueF();
    return c.valueF() > 0.2f && c.hsvSaturationF() > 0.3f && (hue < 25.0f / 360 || hue > 340.0f / 360);
}

QString describe(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QPointF onCircle(double radius, double degrees) {
    const double angle = qDegreesToRadians(degrees);
    return kButtonCentre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
}

// Points just inside a rectangle: its corners and the middles of its edges, `inset` in.
std::vector<QPointF> innerRim(const QRectF& rect, double inset) {
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    return {r.topLeft(),
            r.topRight(),
            r.bottomLeft(),
            r.bottomRight(),
            QPointF(r.center().x(), r.top()),
            QPointF(r.center().x(), r.bottom()),
            QPointF(r.left(), r.center().y()),
            QPointF(r.right(), r.center().y())};
}

// The corners of a switch face and the middles of its sides, `inset` in: the glass around the
// legend.
std::vector<QPointF> glassAroundLegend(const QRectF& rect, double inset) {
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    return {r.topLeft(),
            r.topRight(),
            r.bottomLeft(),
            r.bottomRight(),
            QPointF(r.left(), r.center().y()),
            QPointF(r.right(), r.center().y())};
}

// Points just outside a rectangle, off the middles of its edges.
std::vector<QPointF> outerRim(const QRectF& rect, double outset) {
    const QPointF c = rect.center();
    return {QPointF(c.x(), rect.top() - outset), QPointF(c.x(), rect.bottom() + outset),
            QPointF(rect.left() - outset, c.y()), QPointF(rect.right() + outset, c.y())};
}

class PanelArtTest : public ::testing::Test {
protected:
    const PanelArt chinese{QString()};
    const PanelArt english{QStringLiteral("_en")};
};

TEST_F(PanelArtTest, EveryImageIsCompiledInAtTwiceThePanelsSize) {
    const QSize panel(880, 1360);
    const struct {
        QPixmap pixmap;
        QSize size;
        const char* name;
    } cases[] = {
        {chinese.base(), panel, "base"},   {english.base(), panel, "base_en"},
        {chinese.mode(0), panel, "mode0"}, {english.mode(0), panel, "mode0_en"},
        {chinese.mode(4), panel, "mode4"}, {english.mode(4), panel, "mode4_en"},
        {PanelArt::down(), panel, "down"}, {PanelArt::glow(), panel, "glow"},
        {PanelArt::fire(), panel, "fire"}, {PanelArt::tile(), QSize(164, 40), "tile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.pixmap.isNull());
        EXPECT_EQ(c.pixmap.size(), c.size);
        // Drawn without stretching, each image covers its frame in points.
        EXPECT_EQ(c.pixmap.deviceIndependentSize().toSize(), c.size / 2);
    }
    for (int index = 0; index < 5; ++index) {
        EXPECT_FALSE(chinese.mode(index).isNull()) << index;
        EXPECT_FALSE(english.mode(index).isNull()) << index;
        EXPECT_EQ(chinese.mode(kAllScenarios[std::size_t(index)]).cacheKey(), chinese.mode(index).cacheKey());
    }
    EXPECT_TRUE(chinese.mode(5).isNull());
    EXPECT_TRUE(PanelArt::named(QStringLiteral("panel_missing")).isNull());
}

TEST_F(PanelArtTest, TheLanguageOfTheInterfacePicksTheCaptions) {
    {
        test::English english;
        EXPECT_EQ(PanelArt::current().suffix(), QStringLiteral("_en"));
    }
    test::Chinese chinese;
    EXPECT_EQ(PanelArt::current().suffix(), QString());
}

TEST_F(PanelArtTest, TheRedButtonIsPaintedOnItsHitCircle) {
    const QImage base = pixels(chinese.base());
    const struct {
        QImage panel;
        // How far out from the centre the cap shows red all round: pressed in, its upper rim lies
        // in the collar's shadow.
        double redTo;
        const char* name;
    } cases[] = {
        {base, 86.5, "raised"},
        {over(base, pixels(PanelArt::down())), 80, "pressed"},
        {over(base, pixels(PanelArt::fire())), 86.5, "burning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (double degrees = 0; degrees < 360; degrees += 30) {
            for (double radius : {0.0, 45.0, c.redTo}) {
                const QColor shown = at(c.panel, onCircle(radius, degrees));
                EXPECT_TRUE(isRed(shown))
                    << radius << " at " << degrees << ": " << describe(shown).toStdString();
            }
            // Past the circle lie the collar, the yellow ring and the plate: nothing there looks
            // like the button (the fire's red light is the one exception, and burns only round it).
            if (std::string_view(c.name) == "burning")
                continue;
            for (double radius : {95.0, 115.0, 135.0}) {
                const QColor shown = at(c.panel, onCircle(radius, degrees));
                EXPECT_FALSE(isRed(shown))
                    << radius << " at " << degrees << ": " << describe(shown).toStdString();
            }
        }
    }
}

TEST_F(PanelArtTest, LampWindowsSitUnderTheLampSlots) {
    const QImage base = pixels(chinese.base());
    for (int slot = 0; slot < 16; ++slot) {
        SCOPED_TRACE(slot);
        double brightest = 0;
        std::vector<QPointF> inside = innerRim(lampFace(slot), 1.5);
        inside.push_back(lampCentre(slot));
        for (QPointF point : inside) {
            const double l = luminance(at(base, point));
            brightest = std::max(brightest, l);
        }
        // Black glass over the whole face, so that a lamp's colour and a dark lamp's grey name
        // both read on it.
        EXPECT_LT(brightest, 0.1);
        // Between the windows the grille shows, clearly lighter than the glass.
        const QPointF centre = lampCentre(slot);
        if (slot % 4 < 3) {
            EXPECT_GT(luminance(at(base, centre + QPointF(46, 0))), brightest + 0.06);
        }
        if (slot / 4 < 3) {
            EXPECT_GT(luminance(at(base, centre + QPointF(0, 15))), brightest + 0.06);
        }
    }
}

TEST_F(PanelArtTest, TheDisplayGlassFillsTheDisplayLine) {
    const QImage base = pixels(english.base());
    double brightest = 0;
    std::vector<QPointF> inside = innerRim(kDisplay, 2);
    inside.push_back(kDisplay.center());
    for (QPointF point : inside) {
        const QColor c = at(base, point);
        brightest = std::max(brightest, luminance(c));
        // Dark and warm: the amber text glows on it.
        EXPECT_LT(luminance(c), 0.12) << point.x() << "," << point.y();
        EXPECT_GE(c.red(), c.blue()) << point.x() << "," << point.y();
    }
    for (QPointF point : outerRim(kDisplay, 2.5))
        EXPECT_GT(luminance(at(base, point)), brightest + 0.08) << point.x() << "," << point.y();
}

TEST_F(PanelArtTest, EachSwitchFaceFillsItsHitAreaAndItsModeLightsIt) {
    for (const PanelArt* art : {&chinese, &english}) {
        SCOPED_TRACE(art->suffix().toStdString());
        const QImage base = pixels(art->base());
        for (int lit = 0; lit < 5; ++lit) {
            SCOPED_TRACE(lit);
            const QImage mode = pixels(art->mode(lit));
            const QImage panel = over(base, mode);
            for (int index = 0; index < 5; ++index) {
                const QRectF face = switchFace(index);
                double brightestRim = 0;
                for (QPointF point : glassAroundLegend(face, 3.5)) {
                    const QColor dark = at(base, point);
                    const QColor shown = at(panel, point);
                    brightestRim = std::max(brightestRim, luminance(dark));
                    EXPECT_LT(luminance(dark), 0.16) << index;
                    if (index == lit) {
                        // The lit face glows green all the way to its edges.
                        EXPECT_GT(shown.greenF(), shown.redF() + 0.05)
                            << index << ": " << describe(shown).toStdString();
                    } else {
                        EXPECT_EQ(at(mode, point).alpha(), 0) << index;
                    }
                }
                // The housing round the face is bare metal, lighter than the glass.
                for (QPointF point : outerRim(face, 2.5))
                    EXPECT_GT(luminance(at(base, point)), brightestRim + 0.06) << index;
            }
        }
    }
}

// The pixels where two images of the same size differ.
std::vector<QPoint> differences(const QImage& a, const QImage& b) {
    std::vector<QPoint> found;
    for (int y = 0; y < a.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (la[x] != lb[x])
                found.emplace_back(x, y);
        }
    }
    return found;
}

TEST_F(PanelArtTest, OnlyTheSwitchCaptionsChangeWithTheLanguage) {
    // Each pair of images differs only on the switch faces it draws, and on every one of them.
    struct Pair {
        QImage chinese;
        QImage english;
        std::vector<int> switches;
    };
    std::vector<Pair> pairs{{pixels(chinese.base()), pixels(english.base()), {0, 1, 2, 3, 4}}};
    for (int index = 0; index < 5; ++index)
        pairs.push_back({pixels(chinese.mode(index)), pixels(english.mode(index)), {index}});
    for (const Pair& pair : pairs) {
        std::vector<int> changedPerSwitch(5, 0);
        for (QPoint pixel : differences(pair.chinese, pair.english)) {
            const QPointF point(pixel.x() / 2.0, pixel.y() / 2.0);
            int owner = -1;
            for (int index : pair.switches) {
                // The lit legend's glow reaches a little past the face.
                if (switchFace(index).adjusted(-6, -6, 6, 6).contains(point))
                    owner = index;
            }
            ASSERT_GE(owner, 0) << "changed at " << point.x() << "," << point.y();
            ++changedPerSwitch[std::size_t(owner)];
        }
        for (int index : pair.switches)
            EXPECT_GT(changedPerSwitch[std::size_t(index)], 100) << index;
    }
}

TEST_F(PanelArtTest, OverlaysLightOnlyTheirOwnParts) {
    const QImage down = pixels(PanelArt::down());
    const QImage fire = pixels(PanelArt::fire());
    const QImage glow = pixels(PanelArt::glow());
    // None of them reaches the lamps, the display or the switches, whose live layers lie above.
    std::vector<QPointF> elsewhere{kDisplay.center(), QPointF(220, 650)};
    for (int slot = 0; slot < 16; ++slot)
        elsewhere.push_back(lampCentre(slot));
    for (int index = 0; index < 5; ++index)
        elsewhere.push_back(switchFace(index).center());
    for (QPointF point : elsewhere) {
        EXPECT_EQ(at(down, point).alpha(), 0) << point.x() << "," << point.y();
        EXPECT_EQ(at(fire, point).alpha(), 0) << point.x() << "," << point.y();
    }
    for (QPointF point : {kDisplay.center(), lampCentre(5), switchFace(2).center()})
        EXPECT_EQ(at(glow, point).alpha(), 0) << point.x() << "," << point.y();

    for (double degrees = 0; degrees < 360; degrees += 45) {
        // The pressed button covers the whole cap and collar.
        EXPECT_EQ(at(down, onCircle(60, degrees)).alpha(), 255) << degrees;
        EXPECT_EQ(at(down, onCircle(100, degrees)).alpha(), 255) << degrees;
        // The fire burns red round the button, out on the plate.
        const QColor flame = at(fire, onCircle(135, degrees));
        EXPECT_GT(flame.alpha(), 40) << degrees;
        EXPECT_TRUE(isRed(flame)) << degrees << ": " << describe(flame).toStdString();
        // The thinking light rings the button but leaves its cap clear.
        EXPECT_GT(at(glow, onCircle(98, degrees)).alpha(), 128) << degrees;
    }
    EXPECT_EQ(at(glow, kButtonCentre).alpha(), 0);
}

TEST_F(PanelArtTest, TheLampFaceIsANeutralWhiteLens) {
    const QImage tile = pixels(PanelArt::tile());
    // Multiplied by a lamp's colour, a neutral white face keeps that colour.
    for (QPoint point : {QPoint(82, 20), QPoint(20, 10), QPoint(144, 30)}) {
        const QColor c = tile.pixelColor(point);
        EXPECT_EQ(c.alpha(), 255);
        EXPECT_GT(c.redF(), 0.8);
        EXPECT_LE(std::abs(c.red() - c.green()) + std::abs(c.green() - c.blue()), 2)
            << describe(c).toStdString();
    }
    // Rounded corners.
    EXPECT_LT(tile.pixelColor(0, 0).alpha(), 128);
    EXPECT_LT(tile.pixelColor(163, 39).alpha(), 128);
}

// --- pieces: the artwork as the panel draws it --------------------------------------------------

// Each piece holds exactly the inked part of its whole image: drawn at its bounds onto a clear
// panel it gives back the whole image pixel for pixel, and nothing with ink lies outside it.
TEST_F(PanelArtTest, APieceDrawnAtItsBoundsGivesBackTheWholeImage) {
    const QStringList names{chinese.baseName(),   english.modeName(0),  chinese.modeName(Scenario::custom),
                            PanelArt::fireName(), PanelArt::downName(), PanelArt::glowName()};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const ArtPiece piece = PanelArt::piece(name);
        ASSERT_FALSE(piece.isNull());
        EXPECT_EQ(piece.image.size(), piece.bounds.size() * 2);
        EXPECT_EQ(piece.image.devicePixelRatio(), 2.0);
        EXPECT_TRUE(QRect(0, 0, 440, 680).contains(piece.bounds));

        QImage rebuilt(880, 1360, QImage::Format_ARGB32_Premultiplied);
        rebuilt.fill(Qt::transparent);
        rebuilt.setDevicePixelRatio(2);
        {
            QPainter painter(&rebuilt);
            painter.drawImage(QRectF(piece.bounds), piece.image);
        }
        const QImage whole =
            PanelArt::named(name).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        rebuilt.setDevicePixelRatio(whole.devicePixelRatio());
        EXPECT_TRUE(rebuilt == whole);
    }
    // Overlays are cropped: each is a small part of the panel.
    for (const QString& name : {PanelArt::downName(), chinese.modeName(0)})
        EXPECT_LT(PanelArt::piece(name).bounds.width() * PanelArt::piece(name).bounds.height(), 440 * 680 / 4)
            << name.toStdString();
    EXPECT_TRUE(PanelArt::piece(QStringLiteral("panel_missing")).isNull());
}

TEST_F(PanelArtTest, PiecesAreSharedUntilForgottenAndATakenOneIsTheCallersOwn) {
    const QString name = PanelArt::fireName();
    PanelArt::prefetch({name, PanelArt::glowName()});
    const ArtPiece first = PanelArt::piece(name);
    EXPECT_EQ(PanelArt::piece(name).image.cacheKey(), first.image.cacheKey());
    PanelArt::forget();
    const ArtPiece again = PanelArt::piece(name);
    EXPECT_NE(again.image.cacheKey(), first.image.cacheKey());
    EXPECT_TRUE(again.image == first.image);

    // Taken out, it may be painted on without touching what the next caller gets.
    ArtPiece taken = PanelArt::piece(name, false);
    taken.image.fill(Qt::black);
    EXPECT_TRUE(PanelArt::piece(name).image == first.image);
    PanelArt::forget();
}

TEST_F(PanelArtTest, InkBoundsRoundOutwardToWholeLogicalPixels) {
    const auto withInk = [](QSize size, const QList<QPoint>& inked) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (const QPoint& point : inked)
            image.setPixelColor(point, QColor(255, 0, 0, 1));
        return image;
    };
    QImage opaque(10, 6, QImage::Format_RGB32);
    opaque.fill(Qt::gray);
    const struct {
        QImage image;
        QRect bounds;
        const char* what;
    } cases[] = {
        {withInk(QSize(10, 6), {}), QRect(), "clear"},
        {withInk(QSize(10, 6), {QPoint(3, 1)}), QRect(1, 0, 1, 1), "one odd pixel"},
        {withInk(QSize(10, 6), {QPoint(3, 1), QPoint(6, 4)}), QRect(1, 0, 3, 3), "two corners"},
        {withInk(QSize(10, 6), {QPoint(0, 0), QPoint(9, 5)}), QRect(0, 0, 5, 3), "the whole"},
        {opaque, QRect(0, 0, 5, 3), "no alpha channel"},
        {QImage(), QRect(), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PanelArt::inkBounds(c.image, 2), c.bounds) << c.what;
}

} // namespace
} // namespace marlek
