#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace marlek {

// One top-level window as a Wayland compositor reports it. XWayland windows are listed too, with
// their WM_CLASS as the application id.
struct Toplevel {
    // The compositor's own name for the window, stable for as long as the window lives.
    QString handle;
    // The Wayland application id (usually the desktop entry's id), or an XWayland window's class.
    QString appId;
    QString title;
    // The process the compositor says owns the window; 0 when it cannot tell.
    qint32 pid = 0;
    // Holds the keyboard focus; at most one window of a listing does.
    bool focused = false;
    bool minimized = false;
    // A dialog, or a window transient for another one (a save question is one of these).
    bool dialog = false;
    // The handle of the window it belongs to, when it is transient for one.
    QString parent;
    // A panel, dock, desktop or notification: not a window the user switches to.
    bool auxiliary = false;
    // The X window of an XWayland window, 0 for a Wayland one: services that name a window by its
    // X id (sleep inhibitors) are matched to the window's owner through it.
    quint32 x11Window = 0;
    // The application id is an XWayland window's class that the compositor lowered (KWin does), so
    // it is compared to the entries' StartupWMClass ignoring case.
    bool lowercasedClass = false;

    bool operator==(const Toplevel&) const = default;
};

// What a Wayland workspace needs of the compositor: the top-level windows, and the window actions
// a task bar has. Each desktop family has its own way to ask (a GNOME Shell extension, a KWin
// script, sway's IPC); the workspace above them is the same.
//
// Main thread only. Calls never block for long: a compositor that does not answer at once counts
// as not answering.
class ToplevelSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ToplevelSource() override = default;

    // Whether the compositor is reachable and answers.
    virtual bool isConnected() const = 0;

    // Whether the compositor has sent its first listing, or is known to send none: a source that
    // hears of the windows later than it is made knows none until then. A source that asks the
    // compositor at every call has always answered.
    virtual bool hasAnswered() const { return true; }

    // Every top-level window now, bottom of the stacking order first where the compositor knows
    // it, else oldest first. Empty when not connected.
    virtual QList<Toplevel> toplevels() = 0;

    // Asks the window to close exactly as its own close button does; the application may ask its
    // user first or refuse. False when the window is gone or the compositor refused the request.
    virtual bool close(const QString& handle) = 0;

    // Brings the window forward and gives it the focus, as a click in a task bar does.
    virtual bool activate(const QString& handle) = 0;

Q_SIGNALS:
    // A window appeared or went, or the focus moved: the next listing differs. Emitted on the main
    // thread, never inside a call of the source's user.
    void changed();
};

} // namespace marlek
