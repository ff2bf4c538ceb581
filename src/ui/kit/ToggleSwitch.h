#pragma once

#include "ui/kit/FocusRingButton.h"

namespace marlek {

// An on/off switch with its label: the text on the left, the switch at the trailing edge of the
// width it is given, as a settings form lines them up. A label too long for the width wraps onto
// further lines (its height follows its width), the switch level with the label's middle. Checkable;
// clicked(bool) and toggled(bool) as for any button. The "on" colour is the palette's highlight (the red
// accent in the dark windows, the desktop's accent elsewhere).
class ToggleSwitch : public FocusRingButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The switch itself, in the widget's coordinates: the place a pointer must press to find it.
    QRect switchRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    // Where the label is drawn in a widget of this width and height.
    QRect labelRect(int width, int height) const;
};

} // namespace marlek
