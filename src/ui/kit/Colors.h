#pragma once

#include <QColor>

class QPalette;
class QWidget;

namespace marlek {

// The red accent of the wizard and the settings window: selected cards, radio marks, progress bars,
// the forward button.
const QColor& stopRed();
// The text and glow of the panel's one-line display.
const QColor& displayAmber();

// The desktop's semantic colours as the dark interface draws them. They are fixed rather than read
// from the desktop theme: the panel and the wizard are always dark, whatever the desktop is.
namespace SystemColors {
const QColor& red();
const QColor& orange();
const QColor& green();
// Text that is there to explain rather than to be read first (captions, keys of facts), in the
// dark windows.
const QColor& secondaryText();
// The same for a view that may stand on either palette (the settings window follows the
// desktop's): the palette's text colour, faded.
QColor secondaryText(const QPalette& palette);
} // namespace SystemColors

// Gives a widget's text (labels, buttons, check boxes) a colour of its own, opacity included.
void setTextColor(QWidget* widget, const QColor& color);

} // namespace marlek
