#pragma once

#include "ui/kit/FocusRingButton.h"

namespace marlek {

// The dark windows' ordinary push button: its title (13) on a quiet rounded plate of white at a
// low opacity, lighter under the pointer and when pressed, dimmed when disabled. As wide as its
// title unless its layout stretches it. Pressing it emits clicked().
class PlainButton : public FocusRingButton {
    Q_OBJECT
public:
    explicit PlainButton(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace marlek
