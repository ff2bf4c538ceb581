/*
 * Tracks two flags from events for subclasses that paint themselves: whether focus arrived by Tab
 * or Backtab, and whether the pointer is over the button. Each hover change repaints.
 */
#include "ui/kit/FocusRingButton.h"

#include <QEvent>
#include <QFocusEvent>

namespace marlek {

namespace {
bool byKeyboard(const QFocusEvent* event) {
    return event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
}
} // namespace

void FocusRingButton::focusInEvent(QFocusEvent* event) {
    m_keyboardFocus = byKeyboard(event);
    QAbstractButton::focusInEvent(event);
}

void FocusRingButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

bool FocusRingButton::event(QEvent* event) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        m_hovered = event->type() == QEvent::HoverEnter;
        update();
    }
    // The base handler still runs, so hover events keep their usual effect.
    return QAbstractButton::event(event);
}

} // namespace marlek
