#pragma once

#include <QFont>

namespace marlek {

// The interface's fonts. Sizes are in the windows' own units (logical pixels), as every size of the
// panel, the wizard and the settings window is: a 13 is a 13-pixel font whatever the screen's
// dots per inch, so that texts keep their place in the fixed layouts. In a Chinese interface Noto
// Sans CJK TC (setup installs it) draws Chinese and Latin letters in one consistent face; in an
// English one the desktop's own font comes first and Noto Sans CJK TC draws what it lacks.
namespace Fonts {

// The interface font at `size` and `weight`.
QFont system(qreal size, QFont::Weight weight = QFont::Normal);
// The same with figures of one width, for numbers that change while they are shown.
QFont monospaced(qreal size, QFont::Weight weight = QFont::Normal);
// The desktop's text styles by name: the body of windows and forms (13) and the caption under a
// control (10).
QFont body();
QFont caption();
// Sets a widget's font to system(size, weight).
void apply(class QWidget* widget, qreal size, QFont::Weight weight = QFont::Normal);

} // namespace Fonts
} // namespace marlek
