#pragma once

#include "platform/linux/LinuxWorkspace.h"

#include <QByteArray>
#include <memory>

namespace marlek {

// The workspace of an X11 desktop with an EWMH window manager.
//
// An application is a process that owns managed top-level windows (_NET_CLIENT_LIST). The X server
// names the owner of a window (X-Resource extension); _NET_WM_PID, which a client sets about itself,
// counts only when the server cannot tell and the window says it comes from this machine. The
// application's identity comes from its desktop entry (see DesktopEntries), and its process start
// time from /proc guards every later action against a reused process id.
//
// Polite quitting sends WM_DELETE_WINDOW, as a window's close button does, to the windows whose
// close button would close the application (see X11CloseRequest): never to a question the
// application asks its user, which closing would cancel; never _NET_CLOSE_WINDOW (some window
// managers answer it with a forced kill for windows without the protocol) and never a signal.
//
// Reopening announces the launch with a startup id carrying the time of the user's action, as
// desktop launchers do, and gives the focus back where a window manager hands it to the new
// windows anyway (see X11FocusKeeper).
//
// Notifications: a launch when a new application's first window appears, a termination when its
// process ends (watched through a pidfd, whether or not its windows closed before), an activation
// when the active window passes to another application.
//
// Without a usable display every window query is empty and every action fails; the look-ups of
// installed applications (location, bundle identifier, icon) work from the desktop entries alone.
class X11Workspace : public LinuxWorkspace {
    Q_OBJECT
public:
    // Connects to `display`, or to $DISPLAY when empty.
    explicit X11Workspace(const QByteArray& display = {});
    ~X11Workspace() override;

    bool isConnected() const override;

    // The process that owns a top-level window, as the X server tells it; none when unknown.
    std::optional<qint32> processOwningWindow(quint32 window);

    QList<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> runningApplicationWithProcessIdentifier(qint32 pid) override;
    bool terminate(const RunningApplication& app) override;
    bool activate(const RunningApplication& app) override;
    QCoro::Task<OpenApplicationResult> openApplication(QString bundleLocation) override;
    QHash<qint32, int> onScreenWindowCounts() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace marlek
