#pragma once

#include <QEvent>
#include <QFocusEvent>

namespace marlek {

// Whether a widget holds the focus because the user moved it there with the keyboard: only then
// does it show a focus ring, so that a window's first control does not look selected when the
// window opens. Feed it the widget's focus events.
class KeyboardFocus {
public:
    void track(const QFocusEvent* event) {
        m_shown = event->type() == QEvent::FocusIn &&
                  (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason);
    }
    bool shown() const { return m_shown; }

private:
    bool m_shown = false;
};

} // namespace marlek
