#pragma once

#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace marlek::test {

// The widget drawn as it is on screen, at `scale` device pixels per pixel, on a transparent
// background: only what the widget and its children paint themselves.
QImage render(QWidget& widget, qreal scale = 2);

// Keeps a rendering for a person to look at: written as <name>.png into the folder named by
// VESK_UI_RENDER_DIR, on the dark grey of the interface, and not at all when that variable is
// not set.
void keepRendering(const QImage& image, const QString& name);

// The share of the image's pixels that are not fully transparent.
double inkShare(const QImage& image);

// Fails the test for every visible piece of `content` that is not whole inside `inner`, a rectangle
// in `window`'s coordinates: a piece that sticks out is cut off on screen. A piece in a scroll area
// moves up and down with it, so it is checked against the width of the area's view instead. A
// label squeezed smaller than its text (a layout gives less than the text's size when the window
// has no more room) cuts it too, and fails as well.
void expectEveryPieceInside(QWidget& window, QWidget& content, const QRect& inner);

} // namespace marlek::test
