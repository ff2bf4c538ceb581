#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

// Where the panel's controls sit, in points of the 440 × 680 panel (origin top-left, y down).
// The artwork generator paints each control on exactly these shapes and the panel lays its
// invisible hit areas over them, so every painted control covers its shape and nothing else may
// look clickable there.
namespace marlek::PanelGeometry {

inline constexpr QSizeF kPanel{440, 680};
// The images are drawn at twice the point size.
inline constexpr int kPixelsPerPoint = 2;

// The red button: the whole circle takes the pointer.
inline constexpr QPointF kButtonCentre{220, 200};
inline constexpr double kButtonRadius = 90;

// The annunciator: 16 lamp slots, 4 columns by 4 rows.
inline constexpr int kLampColumns = 4;
inline constexpr int kLampRows = 4;
inline constexpr int kLampSlots = kLampColumns * kLampRows;
inline constexpr QSizeF kLampFrame{86, 24};
inline constexpr QSizeF kLampFace{82, 20};
inline constexpr QPointF lampCentre(int slot) {
    return {82.0 + 92.0 * (slot % kLampColumns), 375.0 + 30.0 * (slot / kLampColumns)};
}

// The one-line amber display.
inline constexpr QRectF kDisplay{39, 495, 362, 24};

// The five scenario switches, in the order of the scenarios.
inline constexpr int kSwitchCount = 5;
inline constexpr QSizeF kSwitchSize{62, 54};
inline constexpr double kSwitchCornerRadius = 3;
inline constexpr QPointF switchCentre(int index) {
    return {68.0 + 76.0 * index, 588.0};
}
inline constexpr QRectF switchRect(int index) {
    return {switchCentre(index).x() - kSwitchSize.width() / 2,
            switchCentre(index).y() - kSwitchSize.height() / 2, kSwitchSize.width(), kSwitchSize.height()};
}

// The footer's text column (engine line, reopen link, notice) and the settings gear in its socket.
inline constexpr QPointF kFooterCentre{220, 650};
inline constexpr double kFooterWidth = 360;
inline constexpr QPointF kGearCentre{414, 22};
inline constexpr double kGearSocketRadius = 12;

// The window has no title bar: its close and minimise controls are two small round caps in
// sockets at the left of the header, where a title bar keeps them.
inline constexpr QPointF kCloseCentre{26, 22};
inline constexpr QPointF kMinimiseCentre{45, 22};
inline constexpr double kWindowControlRadius = 6.5;
// Where the maker's mark begins, clear of the window controls.
inline constexpr double kMarkLeft = 62;

inline constexpr QRectF centredRect(QPointF centre, QSizeF size) {
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

} // namespace marlek::PanelGeometry
