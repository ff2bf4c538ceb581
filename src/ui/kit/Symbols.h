#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace marlek {

// The symbol images the interface names ("gearshape.fill", "lock.shield", ...), drawn by us as
// monochrome vector glyphs so that they take any colour and stay sharp at any scale. A symbol of
// size s fills an s × s square (a circle symbol is a circle of diameter about s), as a symbol font
// of size s would. "apple.logo" draws a neutral glyph (a computer screen): we draw no vendor's logo.
//
// Main thread. Each glyph is built on its first use and kept; later look-ups cost a hash look-up.
namespace Symbols {

// Every name there is a glyph for.
const QStringList& names();
bool contains(const QString& name);

// The glyph in a 24 × 24 box, to be filled with its own fill rule; empty for a name without a glyph (which
// is reported once as a warning).
const QPainterPath& path(const QString& name);

// Draws the glyph `name` in `color` into the largest square centred in `rect`.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// The glyph as an icon in `color` for buttons, tabs and menus; dimmed in the disabled mode. Icons
// are kept per name and colour.
QIcon icon(const QString& name, const QColor& color);

} // namespace Symbols
} // namespace marlek
