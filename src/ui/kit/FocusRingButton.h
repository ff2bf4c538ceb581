#pragma once

#include <QAbstractButton>

namespace marlek {

// A button that paints itself and shows its focus ring only when the user moved the focus there
// with the keyboard, so that a window's first control does not look selected when the window
// opens. It also knows whether the pointer is over it, for the buttons that ask for hover events
// (Qt::WA_Hover); each change repaints it.
class FocusRingButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

protected:
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }
    bool hovered() const { return m_hovered; }

    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool m_keyboardFocus = false;
    bool m_hovered = false;
};

} // namespace marlek
