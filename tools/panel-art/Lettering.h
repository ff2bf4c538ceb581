#pragma once

#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

// Lettering as outlines: every text of the artwork becomes a path, so it can be filled, given a
// glow or an engraved edge, and sized in fractions of a point.
namespace Lettering {

// Registers the stencil font when its file is given and readable; without it the Latin
// lettering falls back to a condensed bold sans.
void useStencilFont(const QString& fontFile);
bool hasStencilFont();

enum class Face {
    stencil, // Latin legends, in the stencil font when present
    cjk,     // Chinese legends
};

// The face that can write the whole text: Chinese captions need the CJK font.
Face faceFor(const QString& text);

// The outline of one line of text at `size` points, with its origin on the baseline at the left
// edge of the first advance. `tracking` is extra space between letters, in em.
QPainterPath line(const QString& text, Face face, double size, double tracking = 0);

// The outline of `lines`, each centred horizontally on x = 0, the block centred vertically on
// y = 0 by the lines' ink.
QPainterPath block(const QStringList& lines, Face face, double size, double leading, double tracking = 0);

// A caption set to fit inside `box`: on one line at the largest size that fits, or broken into
// two balanced lines when that reads larger. Breaks fall at spaces, after a middle dot or slash,
// or between Chinese characters; no character is added or dropped.
struct Fitted {
    QStringList lines;
    double size = 0;
};
Fitted fit(const QString& text, Face face, QSizeF box, double largest, double smallest, double tracking = 0);

// The distance between the baselines of two lines set by fit() at `size`.
double leadingFor(double size);

} // namespace Lettering
