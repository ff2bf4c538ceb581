#pragma once

#include <QPalette>

class QWidget;

namespace marlek {

// The dark appearance of the panel and the wizard, which are dark whatever the desktop's theme
// (Qt has no colour-scheme switch to ask for it): light text on near-black, the red accent for
// selections and focus.
namespace DarkPalette {

QPalette palette();
// Gives a window (and so every child without a palette of its own) the dark palette.
void apply(QWidget* window);
// Makes a menu or dialog take the palette of the window it is opened from, now and whenever that
// window's changes: a top-level widget otherwise keeps the application's (light) palette, and a
// white menu would open from a dark window.
void followParent(QWidget* popup);

} // namespace DarkPalette
} // namespace marlek
