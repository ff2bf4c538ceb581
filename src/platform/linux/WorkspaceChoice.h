#pragma once

#include <QByteArray>
#include <QString>

namespace marlek {

// Which workspace sees the desktop's applications, decided once at start-up from the session.
//
// The program's own windows run on X11 either way (through XWayland in a Wayland session); what is
// chosen here is who lists and closes the other applications: the X server in an X11 session, the
// compositor in a Wayland one. A Wayland desktop the program cannot ask keeps the X11 view, which
// sees only the applications that run through XWayland; the choice then says so.
namespace WorkspaceChoice {

enum class Backend {
    x11,   // X11Workspace on $DISPLAY
    sway,  // sway's IPC on $SWAYSOCK
    kwin,  // a KWin script of ours reporting over the session bus
    gnome, // a GNOME Shell extension of ours on the session bus
};

// The session's variables that decide it; empty when unset.
struct Session {
    QByteArray sessionType;    // XDG_SESSION_TYPE: "x11", "wayland", "tty"...
    QByteArray currentDesktop; // XDG_CURRENT_DESKTOP: colon-separated names, e.g. "ubuntu:GNOME"
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
    QByteArray swaySocket;     // SWAYSOCK

    static Session current();
};

struct Choice {
    Backend backend = Backend::x11;
    // What the user should know about the choice, one line for the log; empty when nothing.
    QString warning;

    bool operator==(const Choice&) const = default;
};

Choice choose(const Session& session);

} // namespace WorkspaceChoice

} // namespace marlek
