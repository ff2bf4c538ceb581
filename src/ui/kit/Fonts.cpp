#include "ui/kit/Fonts.h"

#include "core/Lang.h"

#include <QFontDatabase>
#include <QFontInfo>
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

// Chinese texts read best with the CJK face's own Latin letters; English texts need the desktop's
// Latin face first, since the CJK face draws quotes, dashes and ellipses full width.
QStringList families(const QString& cjk, const QString& latin) {
    return Lang::isEnglish() ? QStringList{latin, cjk} : QStringList{cjk, latin};
}

// The real family behind a font that may be named by a generic alias ("Sans Serif"): Qt resolves
// an alias only as the one family of a font, not within a list of families.
QString resolvedFamily(const QFont& font) {
    return QFontInfo(font).family();
}

} // namespace

QFont system(qreal size, QFont::Weight weight) {
    static const QString latin = resolvedFamily(QGuiApplication::font());
    QFont font = QGuiApplication::font();
    font.setFamilies(families(cjkFamily, latin));
    setSize(font, size);
    font.setWeight(weight);
    return font;
}

QFont monospaced(qreal size, QFont::Weight weight) {
    static const QString latin = resolvedFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies(families(cjkMonoFamily, latin));
    font.setStyleHint(QFont::Monospace);
    setSize(font, size);
    font.setWeight(weight);
    return font;
}

QFont body() {
    return system(13);
}

QFont caption() {
    return system(10);
}

void apply(QWidget* widget, qreal size, QFont::Weight weight) {
    widget->setFont(system(size, weight));
}

} // namespace marlek::Fonts
