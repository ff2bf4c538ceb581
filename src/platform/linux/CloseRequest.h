#pragma once

#include <QList>
#include <QSet>

namespace marlek::CloseRequest {

// One window of an application, as far as a polite quit cares. `Id` is whatever names a window on
// the desktop (an X window, a compositor's handle); `parent` is the window it is transient for, or
// a value naming none of the application's windows.
template <typename Id>
struct Window {
    Id id{};
    bool dialog = false;
    Id parent{};
    bool takesTheRequest = true;
};

// The windows a polite quit asks to close: the ones whose title-bar close button would close the
// application, among those that take the request.
//
// A window transient for another of the application's windows belongs to that one and is never
// asked: closing a "save changes?" dialog means Cancel, so asking it would take away the user's
// protection against losing work, and asking again would bring it back in turns. Dialogs of their
// own are left alone as well while a main window takes the request; an application that shows
// nothing but dialogs is asked through them.
template <typename Id>
QList<Id> targets(const QList<Window<Id>>& windows) {
    QSet<Id> own;
    for (const Window<Id>& window : windows)
        own.insert(window.id);
    QList<Id> mains;
    QList<Id> all;
    for (const Window<Id>& window : windows) {
        // A window transient for a window outside the application (the root window, a group leader
        // that is never shown) has no owner among its windows: it stands on its own.
        const bool belongsToAnother = window.parent != window.id && own.contains(window.parent);
        if (belongsToAnother || !window.takesTheRequest)
            continue;
        all.append(window.id);
        if (!window.dialog)
            mains.append(window.id);
    }
    return mains.isEmpty() ? all : mains;
}

} // namespace marlek::CloseRequest
