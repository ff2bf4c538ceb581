/*
 * Turns text into outline paths. fontFor() picks a family per face at a fixed 200-pixel size,
 * line() scales that outline to the wanted point size, block() stacks lines and centres them by
 * their ink, and fit() walks sizes downward in quarter points looking for a one-line or two-line
 * setting within a box. The stencil family lives in a function-local static that useStencilFont()
 * fills, so it has to be called before outlines are taken for the registered font to be used.
 */
#include "Lettering.h"

#include <QFontDatabase>
#include <QTransform>
#include <algorithm>

namespace Lettering {

namespace {

// Outlines are taken at a large pixel size and scaled down, so sizes need not be whole numbers.
constexpr int kOutlineSize = 200;

// Empty until useStencilFont() registers a font; fontFor() and hasStencilFont() read it.
QString& stencilFamily() {
    static QString family;
    return family;
}

QFont fontFor(Face face, double tracking) {
    QFont font;
    switch (face) {
    case Face::stencil:
        if (!stencilFamily().isEmpty()) {
            font.setFamily(stencilFamily());
            font.setWeight(QFont::Bold);
        } else {
            font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
            font.setStretch(QFont::Condensed);
            font.setWeight(QFont::Bold);
        }
        break;
    case Face::cjk:
        font.setFamilies({QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans CJK HK"),
                          QStringLiteral("Noto Sans CJK SC")});
        font.setWeight(QFont::Bold);
        break;
    }
    font.setPixelSize(kOutlineSize);
    // Unhinted outlines keep their true shapes instead of being fitted to a pixel grid that the
    // later scaling would distort.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking * kOutlineSize);
    return font;
}

// Covers the CJK blocks, the fullwidth forms (including ／) and U+30FB (・), so breaks() sees the
// caption's dot and slash as Chinese characters.
bool isCjk(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF) ||
           u == 0x30FB;
}

struct Break {
    QString first;
    QString second;
    bool afterPunctuation = false;
};

// The ways to set a caption on two lines: at a space (which the break swallows), or between two
// Chinese characters, never before a middle dot or slash.
QList<Break> breaks(const QString& text) {
    QList<Break> found;
    // Starting at 1 keeps the first part non-empty.
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar before = text[i - 1];
        const QChar here = text[i];
        // A space only breaks when text follows it, e.g. "FREE MEMORY" gives "FREE" and "MEMORY"
        // with the space dropped. Between Chinese characters the break keeps every character,
        // never falls before ・ or ／, and is marked as coming after punctuation when the previous
        // character is one of them.
        if (here == u' ' && i + 1 < text.size())
            found.append({text.left(i), text.mid(i + 1), false});
        else if (isCjk(before) && isCjk(here) && here != u'・' && here != u'／')
            found.append({text.left(i), text.mid(i), before == u'・' || before == u'／'});
    }
    return found;
}

double inkWidth(const QString& text, Face face, double size, double tracking) {
    // Measures ink, not advance, so side bearings and trailing tracking do not count.
    return line(text, face, size, tracking).boundingRect().width();
}

} // namespace

void useStencilFont(const QString& fontFile) {
    if (fontFile.isEmpty())
        return;
    // A negative id means the font could not be loaded; the family then stays empty and fontFor()
    // falls back.
    const int id = QFontDatabase::addApplicationFont(fontFile);
    if (id < 0)
        return;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty())
        stencilFamily() = families.first();
}

bool hasStencilFont() {
    return !stencilFamily().isEmpty();
}

Face faceFor(const QString& text) {
    // A single CJK character is enough to need the CJK face.
    for (QChar c : text) {
        if (isCjk(c))
            return Face::cjk;
    }
    return Face::stencil;
}

QPainterPath line(const QString& text, Face face, double size, double tracking) {
    QPainterPath path;
    // Text added at (0, 0) puts the baseline on y = 0.
    path.addText(0, 0, fontFor(face, tracking), text);
    // Size 10 scales by 10/200 = 0.05.
    return QTransform::fromScale(size / kOutlineSize, size / kOutlineSize).map(path);
}

QPainterPath block(const QStringList& lines, Face face, double size, double leading, double tracking) {
    QPainterPath all;
    double baseline = 0;
    for (const QString& text : lines) {
        QPainterPath one = line(text, face, size, tracking);
        const QRectF ink = one.boundingRect();
        // Each line is centred by its own ink and moved `leading` further down than the line
        // before it.
        all.addPath(one.translated(-ink.center().x(), baseline));
        baseline += leading;
    }
    const QRectF ink = all.boundingRect();
    // Vertical centring uses the ink of the whole block, so descenders and accents move it.
    return all.translated(0, -ink.center().y());
}

Fitted fit(const QString& text, Face face, QSizeF box, double largest, double smallest, double tracking) {
    constexpr double kLeading = 1.2;
    const QList<Break> candidates = breaks(text);
    // The 1e-9 lets `smallest` itself be tried despite rounding; 10.5 down to 6.5 tries 17 sizes.
    for (double size = largest; size >= smallest - 1e-9; size -= 0.25) {
        // At each size one line is preferred, with the size itself as its height.
        if (size <= box.height() && inkWidth(text, face, size, tracking) <= box.width())
            return {{text}, size};
        // Two lines need 2.2 × size of height: a 24-point box allows up to about 10.9.
        if (size * (1.0 + kLeading) > box.height())
            continue;
        const Break* best = nullptr;
        double bestWidth = 0;
        for (const Break& candidate : candidates) {
            // A break is as wide as its wider line, so the smallest width is the most balanced.
            const double width = std::max(inkWidth(candidate.first, face, size, tracking),
                                          inkWidth(candidate.second, face, size, tracking));
            if (width > box.width())
                continue;
            // A break after the caption's own dot or slash wins over a more balanced one elsewhere.
            const bool better = !best || (candidate.afterPunctuation && !best->afterPunctuation) ||
                                (candidate.afterPunctuation == best->afterPunctuation && width < bestWidth);
            if (better) {
                best = &candidate;
                bestWidth = width;
            }
        }
        // Sizes descend, so the first size with a fitting break is the largest that works.
        if (best)
            return {{best->first, best->second}, size};
    }
    // If nothing fits, the caption stays on one line at `smallest` and may overflow the box.
    return {{text}, smallest};
}

double leadingFor(double size) {
    // Must match kLeading in fit(), whose height test assumes this spacing.
    return size * 1.2;
}

} // namespace Lettering
