#pragma once

#include "platform/linux/X11ClientList.h"

#include <QList>
#include <QSet>

namespace marlek::X11CloseRequest {

// The windows of one application that a polite quit asks to close: the ones whose title-bar close
// button would close the application, among those that take the request (`takingTheRequest`).
//
// A window transient for another of the application's windows belongs to that one and is never
// asked: closing a "save changes?" dialog means Cancel, so asking it would take away the user's
// protection against losing work, and asking again would bring it back in turns. Dialogs of their
// own are left alone as well while a main window takes the request; an application that shows
// nothing but dialogs is asked through them.
QList<xcb_window_t> targets(const QList<X11ClientList::WindowState>& windows,
                            const QSet<xcb_window_t>& takingTheRequest);

} // namespace marlek::X11CloseRequest
