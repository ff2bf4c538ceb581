#pragma once

#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/ProcessIdentities.h"
#include "platform/linux/WorkspaceEvents.h"
#include "platform/linux/wayland/ToplevelSource.h"

#include <chrono>
#include <memory>

namespace marlek {

// The workspace of a Wayland desktop, over the compositor's list of top-level windows (see
// ToplevelSource; XWayland windows are in it too).
//
// An application is a process that owns top-level windows, as the compositor names the owner. Its
// identity comes from its desktop entry, matched by the window's application id (which Wayland
// clients set to their entry's id, and XWayland windows to their class) or by the program the
// process runs, and its process start time from /proc guards every later action against a reused
// process id.
//
// Polite quitting asks the compositor to close the windows whose close button would close the
// application (see CloseRequest), exactly as that button does: never a question the application
// asks its user, which closing would cancel; never a signal.
//
// Reopening starts the application without an activation token, and gives the focus back where a
// compositor hands it to the new windows anyway: when a window of the launch takes the focus from
// the window that held it at the launch, the focus goes back there, until the user moves it
// elsewhere or the launch has settled (a few seconds after its first window; half a minute when
// none comes).
//
// Notifications: a launch when a new application's first window appears, a termination when its
// process ends (watched through a pidfd, whether or not its windows closed before), an activation
// when the focus passes to a window of another application.
//
// While the compositor does not answer, every window query is empty and every action fails; the
// look-ups of installed applications work from the desktop entries alone.
class CompositorWorkspace : public LinuxWorkspace {
    Q_OBJECT
public:
    explicit CompositorWorkspace(std::unique_ptr<ToplevelSource> source);
    ~CompositorWorkspace() override;

    bool isConnected() const override;
    bool hasAnswered() const override { return m_source->hasAnswered(); }
    ToplevelSource& source() const { return *m_source; }

    // The process that owns the XWayland window with this X id, as the compositor tells it; none
    // when unknown.
    std::optional<qint32> processOwningWindow(quint32 x11Window);

    QList<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> runningApplicationWithProcessIdentifier(qint32 pid) override;
    bool terminate(const RunningApplication& app) override;
    bool activate(const RunningApplication& app) override;
    QCoro::Task<OpenApplicationResult> openApplication(QString bundleLocation) override;
    QHash<qint32, int> onScreenWindowCounts() override;

private:
    // One application of a listing: its facts and its windows in the source's order.
    struct App {
        RunningApplication facts;
        QList<Toplevel> windows;
    };
    struct Listing {
        QList<App> apps;
        std::optional<RunningApplication> focused; // the owner of the focused window
    };

    // Lists the applications, watching each from then on.
    Listing scan();
    // The application as listed now, while it is the same process and has windows.
    std::optional<App> listed(const RunningApplication& app);
    // The compositor said something changed: list again, announcing what is new.
    void sourceChanged();
    // Gives the focus back from the windows of a reopened application (see above).
    void keepFocus(const QList<Toplevel>& windows);

    using Clock = std::chrono::steady_clock;
    struct Launch {
        qint32 pid = 0;
        quint64 startTime = 0;
        QString keep; // the window that had the focus at the launch
        Clock::time_point begun;
        std::optional<Clock::time_point> firstWindow;
    };

    std::unique_ptr<ToplevelSource> m_source;
    ProcessIdentities m_identities;
    // When each window was first seen, so that applications keep the order of their first windows.
    QHash<QString, quint64> m_firstSeen;
    quint64 m_seen = 0;
    WorkspaceEvents m_events;
    bool m_rescanScheduled = false;
    QList<Launch> m_launches;
};

} // namespace marlek
