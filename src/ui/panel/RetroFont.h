#pragma once

#include <QFont>
#include <QString>

namespace marlek {

// The stencil font of the panel's lamp labels, compiled into the library from the font package
// the build fetches. Main thread; needs the Qt GUI application to exist.
namespace RetroFont {

// The resource that holds the font file.
inline const QString resourcePath = QStringLiteral(":/fonts/StardosStencil-Bold.ttf");

// Makes the font available to this process. The first call registers it (Qt would register the
// same file again at every call); later calls cost nothing. Never fails: without the font file,
// or before the GUI application exists, nothing happens. (`register` itself is a C++ keyword.)
void register_();

// The family Qt reports for the registered font, or empty when the font is not available.
// Registers the font first.
QString family();

// The stencil font at `size` (logical pixels), bold, with Traditional Chinese and whatever the
// stencil face lacks drawn in Noto Sans CJK TC. Without the stencil font: the interface's font.
QFont font(qreal size);

} // namespace RetroFont
} // namespace marlek
