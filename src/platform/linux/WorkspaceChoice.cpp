#include "platform/linux/WorkspaceChoice.h"

#include <QList>
#include <utility>

namespace marlek::WorkspaceChoice {

Session Session::current() {
    return Session{
        .sessionType = qgetenv("XDG_SESSION_TYPE"),
        .currentDesktop = qgetenv("XDG_CURRENT_DESKTOP"),
        .waylandDisplay = qgetenv("WAYLAND_DISPLAY"),
        .swaySocket = qgetenv("SWAYSOCK"),
    };
}

Choice choose(const Session& session) {
    const QByteArray type = session.sessionType.toLower();
    // An X11 session names itself; a Wayland one either does or is told by its display (a session
    // started without a login manager sets no type).
    const bool wayland = type == "wayland" || (type != "x11" && !session.waylandDisplay.isEmpty());
    if (!wayland)
        return {};
    // The desktop's own names first, the first known one deciding; a socket left in the
    // environment by another session counts only when the desktop does not say who it is.
    static constexpr std::pair<const char*, Backend> known[] = {
        {"sway", Backend::sway},
        {"kde", Backend::kwin},
        {"gnome", Backend::gnome},
    };
    bool named = false;
    for (const QByteArray& name : session.currentDesktop.split(':')) {
        const QByteArray desktop = name.trimmed().toLower();
        named = named || !desktop.isEmpty();
        for (const auto& [knownName, backend] : known) {
            if (desktop == knownName)
                return {.backend = backend};
        }
    }
    if (!named && !session.swaySocket.isEmpty())
        return {.backend = Backend::sway};
    const QString desktop = session.currentDesktop.isEmpty() ? QStringLiteral("unknown")
                                                             : QString::fromUtf8(session.currentDesktop);
    return {.backend = Backend::x11,
            .warning = QStringLiteral("workspace: this Wayland desktop (%1) cannot be asked for its "
                                      "windows; only applications running through XWayland are seen")
                           .arg(desktop)};
}

} // namespace marlek::WorkspaceChoice
