#include "ui/kit/Symbols.h"

#include "Rendering.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace marlek {
namespace {

QImage drawn(const QString& name, int side, const QColor& color = Qt::white) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Symbols::paint(painter, QRectF(0, 0, side, side), name, color);
    return image;
}

// Every name the windows use, with whether the glyph covers its centre: the marks cut out of the
// filled symbols (a stop square, a digit, a tick) and the empty middle of the outlines leave it
// open; a filled dot or bar covers it.
const struct {
    const char* name;
    bool centreInked;
} everySymbol[] = {
    {"stop.circle.fill", false},
    {"gearshape.fill", false},
    {"list.bullet.rectangle", true},
    {"sparkles", true},
    {"lock.fill", true},
    {"app", true},
    {"hand.raised.fill", true},
    {"lock.shield.fill", false},
    {"arrow.uturn.backward.circle.fill", true},
    {"cpu", true},
    {"apple.logo", false},
    {"largecircle.fill.circle", true},
    {"circle", false},
    {"checkmark.circle.fill", false},
    {"exclamationmark.triangle.fill", false},
    {"1.circle.fill", false},
    {"2.circle.fill", false},
    {"3.circle.fill", false},
    {"minus.circle", true},
    {"lock.shield", true},
    {"slider.horizontal.3", true},
};

TEST(SymbolsTest, EveryNameDrawsAGlyphWithinItsSquare) {
    QImage sheet(72 * 7, 72 * 3, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor::fromRgbF(0.11f, 0.11f, 0.11f));
    QPainter sheetPainter(&sheet);
    int index = 0;
    for (const auto& symbol : everySymbol) {
        const QString name = QString::fromLatin1(symbol.name);
        SCOPED_TRACE(symbol.name);
        ASSERT_TRUE(Symbols::contains(name));
        const QRectF bounds = Symbols::path(name).boundingRect();
        EXPECT_TRUE(QRectF(-0.01, -0.01, 24.02, 24.02).contains(bounds))
            << bounds.x() << "," << bounds.y() << " " << bounds.width() << "x" << bounds.height();
        // A glyph fills a fair part of its square, and the larger glyphs most of its width or height.
        EXPECT_GT(std::max(bounds.width(), bounds.height()), 14);
        const QImage image = drawn(name, 48);
        EXPECT_GT(test::inkShare(image), 0.08);
        EXPECT_LT(test::inkShare(image), 0.9);
        EXPECT_EQ(qAlpha(image.pixel(24, 24)) > 128, symbol.centreInked);
        Symbols::paint(sheetPainter, QRectF(72 * (index % 7) + 12, 72 * (index / 7) + 12, 48, 48), name,
                       Qt::white);
        ++index;
    }
    EXPECT_EQ(Symbols::names().size(), index);
    sheetPainter.end();
    test::keepRendering(sheet, QStringLiteral("symbols"));
}

TEST(SymbolsTest, AnUnknownNameDrawsNothing) {
    EXPECT_FALSE(Symbols::contains(QStringLiteral("moon.zzz.fill")));
    EXPECT_TRUE(Symbols::path(QStringLiteral("moon.zzz.fill")).isEmpty());
    EXPECT_EQ(test::inkShare(drawn(QStringLiteral("moon.zzz.fill"), 24)), 0);
}

TEST(SymbolsTest, IconsTakeTheirColourAndDimWhenDisabled) {
    const QColor red = QColor::fromRgbF(0.92f, 0.08f, 0.08f);
    const QIcon icon = Symbols::icon(QStringLiteral("largecircle.fill.circle"), red);
    // Asked again, the same icon comes back.
    EXPECT_EQ(icon.cacheKey(), Symbols::icon(QStringLiteral("largecircle.fill.circle"), red).cacheKey());
    EXPECT_NE(icon.cacheKey(),
              Symbols::icon(QStringLiteral("largecircle.fill.circle"), Qt::white).cacheKey());

    // A sharp image at twice the size on a scale-2 screen.
    const QPixmap normal = icon.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(normal.size(), QSize(32, 32));
    const QColor centre = normal.toImage().pixelColor(16, 16);
    EXPECT_EQ(centre.rgb(), red.rgb());
    EXPECT_EQ(centre.alpha(), 255);
    const QColor dimmed = icon.pixmap(QSize(16, 16), 2.0, QIcon::Disabled).toImage().pixelColor(16, 16);
    EXPECT_LT(dimmed.alpha(), 128);
}

} // namespace
} // namespace marlek
