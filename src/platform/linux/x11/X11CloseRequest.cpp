/*
 * Turns one application's X11 window states into CloseRequest's generic window records and returns
 * the ids CloseRequest::targets picks. The records keep the dialog flag, the transient-for owner
 * as parent, and whether the window takes the close protocol.
 */
#include "platform/linux/x11/X11CloseRequest.h"

#include "platform/linux/CloseRequest.h"

namespace marlek::X11CloseRequest {

QList<xcb_window_t> targets(const QList<X11ClientList::WindowState>& windows,
                            const QSet<xcb_window_t>& takingTheRequest) {
    QList<CloseRequest::Window<xcb_window_t>> candidates;
    for (const X11ClientList::WindowState& window : windows)
        candidates.append({.id = window.window,
                           .dialog = window.dialog,
                           .parent = window.transientFor,
                           .takesTheRequest = takingTheRequest.contains(window.window)});
    return CloseRequest::targets(candidates);
}

} // namespace marlek::X11CloseRequest
