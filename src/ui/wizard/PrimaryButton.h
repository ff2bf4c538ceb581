#pragma once

#include "ui/kit/FocusRingButton.h"

#include <QString>

class QShortcut;

namespace marlek {

// The wizard's forward button: a large red button whose title (14, semibold) is centred on the full
// width (add it to its layout without an alignment, which would shrink it to its title).
// It is its window's default button: Return (and the keypad's Enter) press it while its window is
// active — but only while it is enabled and shown, so a disabled button or one on a hidden page
// lets the key pass. Pressing it emits clicked().
//
// Only one enabled button of this kind should be shown in a window at a time: two would both claim
// Return, and Qt then presses neither.
class PrimaryButton : public FocusRingButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace marlek
