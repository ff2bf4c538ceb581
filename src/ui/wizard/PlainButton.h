#pragma once

#include "ui/KeyboardFocus.h"

#include <QAbstractButton>

namespace marlek {

// The dark windows' ordinary push button: its title (13) on a quiet rounded plate of white at a
// low opacity, lighter under the pointer and when pressed, dimmed when disabled. As wide as its
// title unless its layout stretches it. Pressing it emits clicked().
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlainButton(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    KeyboardFocus m_focus;
    bool m_hovered = false;
};

} // namespace marlek
