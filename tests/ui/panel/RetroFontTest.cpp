#include "ui/panel/RetroFont.h"

#include <QTextLayout>
#include <gtest/gtest.h>

namespace marlek {
namespace {

// The family of the font that draws each run of `text` in `font`, in order.
QStringList familiesDrawing(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns())
        families << run.rawFont().familyName();
    return families;
}

TEST(RetroFontTest, RegistersTheStencilFaceOnceAndDrawsLatinWithIt) {
    RetroFont::register_();
    RetroFont::register_();
    EXPECT_EQ(RetroFont::family(), QStringLiteral("Stardos Stencil"));
    const QFont font = RetroFont::font(12);
    EXPECT_TRUE(font.bold());
    EXPECT_EQ(familiesDrawing(QStringLiteral("SAFARI"), font),
              QStringList{QStringLiteral("Stardos Stencil")});
}

TEST(RetroFontTest, ChineseFallsBackToNotoCjk) {
    const QStringList families = familiesDrawing(QStringLiteral("LINE 訊息"), RetroFont::font(12));
    // Runs come grouped by font, not in text order.
    ASSERT_EQ(families.size(), 2) << families.join(u',').toStdString();
    EXPECT_TRUE(families.contains(QStringLiteral("Stardos Stencil")));
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Sans CJK TC"))) << families.join(u',').toStdString();
}

} // namespace
} // namespace marlek
