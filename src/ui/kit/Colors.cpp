/*
 * Each fixed colour is built once, on its first call, and handed out by reference. The
 * palette-based secondaryText builds a fresh colour on every call, and setTextColor writes one
 * colour into a copy of a widget's palette.
 */
#include "ui/kit/Colors.h"

#include <QPalette>
#include <QWidget>

namespace marlek {

const QColor& stopRed() {
    static const QColor color = QColor::fromRgbF(0.92f, 0.08f, 0.08f);
    return color;
}

const QColor& displayAmber() {
    static const QColor color = QColor::fromRgbF(1.0f, 0.64f, 0.24f);
    return color;
}

namespace SystemColors {

// The dark-appearance values of the desktop colours these names stand for.
const QColor& red() {
    static const QColor color = QColor::fromRgbF(1.0f, 0.271f, 0.227f);
    return color;
}

const QColor& orange() {
    static const QColor color = QColor::fromRgbF(1.0f, 0.624f, 0.039f);
    return color;
}

const QColor& green() {
    static const QColor color = QColor::fromRgbF(0.196f, 0.843f, 0.294f);
    return color;
}

const QColor& secondaryText() {
    static const QColor color = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.55f);
    return color;
}

// Fades the active window text to 60% of its own opacity. Opaque white gives alpha 0.6, and a text
// already at 0.88 gives about 0.53.
QColor secondaryText(const QPalette& palette) {
    QColor color = palette.color(QPalette::Active, QPalette::WindowText);
    color.setAlphaF(color.alphaF() * 0.6f);
    return color;
}

} // namespace SystemColors

void setTextColor(QWidget* widget, const QColor& color) {
    // Starting from the widget's current palette keeps its other roles; WindowText, Text and
    // ButtonText cover labels, fields and buttons.
    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, color);
    // Disabled text keeps its colour but fades, as the desktop dims a disabled control.
    QColor faded = color;
    // An opaque colour gives 0.45, and one at 0.55 gives about 0.25.
    faded.setAlphaF(color.alphaF() * 0.45f);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, faded);
    widget->setPalette(palette);
}

} // namespace marlek
