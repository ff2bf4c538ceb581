#pragma once

#include "platform/linux/x11/X11ClientList.h"

#include <QList>
#include <QSet>

namespace marlek::X11CloseRequest {

// The windows of one application that a polite quit asks to close (see CloseRequest), among those
// that take the close protocol (`takingTheRequest`).
QList<xcb_window_t> targets(const QList<X11ClientList::WindowState>& windows,
                            const QSet<xcb_window_t>& takingTheRequest);

} // namespace marlek::X11CloseRequest
