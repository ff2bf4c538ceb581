#pragma once

#include <QPalette>

class QWidget;

namespace marlek {

// The dark appearance of the panel and the wizard, which are dark whatever the desktop's theme
// (Qt has no colour-scheme switch to ask for it): light text on near-black, the red accent for
// selections and focus.
namespace DarkPalette {

QPalette palette();
// Gives a widget, every child without a palette of its own, and every menu, dialog or other window
// opened from any of them (a text field's own context menu too), the dark palette. A window opened
// from a widget keeps the application's (light) palette otherwise, and a white menu would open
// from a dark window.
void apply(QWidget* widget);

} // namespace DarkPalette
} // namespace marlek
