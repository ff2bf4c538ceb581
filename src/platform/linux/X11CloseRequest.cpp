#include "platform/linux/X11CloseRequest.h"

namespace marlek::X11CloseRequest {

QList<xcb_window_t> targets(const QList<X11ClientList::WindowState>& windows,
                            const QSet<xcb_window_t>& takingTheRequest) {
    QSet<xcb_window_t> own;
    for (const X11ClientList::WindowState& window : windows)
        own.insert(window.window);
    // A window transient for a window outside the application (the root window, a group leader
    // that is never shown) has no owner among its windows: it stands on its own.
    QList<X11ClientList::WindowState> topLevel;
    for (const X11ClientList::WindowState& window : windows) {
        const bool belongsToAnother =
            window.transientFor != window.window && own.contains(window.transientFor);
        if (!belongsToAnother && takingTheRequest.contains(window.window))
            topLevel.append(window);
    }
    QList<xcb_window_t> mains;
    QList<xcb_window_t> all;
    for (const X11ClientList::WindowState& window : topLevel) {
        all.append(window.window);
        if (!window.dialog)
            mains.append(window.window);
    }
    return mains.isEmpty() ? all : mains;
}

} // namespace marlek::X11CloseRequest
