#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QWidget>
#include <cmath>

namespace marlek::Fonts {

namespace {

const QString cjkFamily = QStringLiteral("Noto Sans CJK TC");
const QString cjkMonoFamily = QStringLiteral("Noto Sans Mono CJK TC");

// Qt's pixel sizes are whole; a half size is kept by giving it as points at the logical 96 dots
// per inch that Qt uses for the windows' units.
void setSize(QFont& font, qreal size) {
    if (std::abs(size - std::round(size)) < 0.01)
        font.setPixelSize(std::max(1, int(std::lround(size))));
    else
        font.setPointSizeF(size * 72.0 / 96.0);
}

} // namespace

QFont system(qreal size, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setFamilies({cjkFamily, QGuiApplication::font().family()});
    setSize(font, size);
    font.setWeight(weight);
    return font;
}

QFont monospaced(qreal size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({cjkMonoFamily, font.family()});
    font.setStyleHint(QFont::Monospace);
    setSize(font, size);
    font.setWeight(weight);
    return font;
}

void apply(QWidget* widget, qreal size, QFont::Weight weight) {
    widget->setFont(system(size, weight));
}

} // namespace marlek::Fonts
