#include "platform/linux/DesktopEntries.h"
#include "platform/linux/x11/X11CloseRequest.h"
#include "platform/linux/x11/X11WorkspacePrivate.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>

// What the workspace does to other applications: ask them to close, end them, bring them forward
// and start them again.

namespace marlek {

namespace {

// The source indication of an activation request that comes from a pager or task bar: window
// managers honour it without their focus-stealing prevention, as they do a click in the task bar.
constexpr uint32_t activationFromPager = 2;

} // namespace

bool X11Workspace::terminate(const RunningApplication& app) {
    const auto running = d->listed(app);
    if (!running)
        return false;
    std::vector<std::pair<xcb_window_t, xcb_get_property_cookie_t>> asked;
    for (const X11ClientList::WindowState& window : running->windows)
        asked.emplace_back(
            window.window,
            d->connection.askProperty(window.window, d->connection.atom(WM_PROTOCOLS), XCB_ATOM_ATOM));
    QSet<xcb_window_t> takingTheRequest;
    for (const auto& [window, cookie] : asked) {
        const auto protocols = cardinals(d->connection.property(cookie).get());
        if (std::find(protocols.begin(), protocols.end(), d->connection.atom(WM_DELETE_WINDOW)) !=
            protocols.end())
            takingTheRequest.insert(window);
    }
    int delivered = 0;
    for (const xcb_window_t window : X11CloseRequest::targets(running->windows, takingTheRequest)) {
        // Exactly what a window's close button sends.
        if (d->connection.sendClientMessage(window, window, d->connection.atom(WM_PROTOCOLS),
                                            {d->connection.atom(WM_DELETE_WINDOW), XCB_CURRENT_TIME},
                                            XCB_EVENT_MASK_NO_EVENT, true))
            ++delivered;
    }
    xcb_flush(d->connection.raw());
    d->connection.collectQueuedEvents();
    return delivered > 0;
}

bool X11Workspace::activate(const RunningApplication& app) {
    const auto running = d->listed(app);
    if (!running)
        return false;
    // Its most recent window: the highest in the stacking order, an ordinary one when it has any.
    const std::vector<xcb_window_t> stacking = d->connection.windowList(NET_CLIENT_LIST_STACKING);
    std::optional<xcb_window_t> chosen;
    for (const bool ordinaryOnly : {true, false}) {
        for (auto it = stacking.rbegin(); it != stacking.rend() && !chosen; ++it) {
            for (const X11ClientList::WindowState& window : running->windows) {
                if (window.window == *it && (!ordinaryOnly || !window.auxiliary))
                    chosen = window.window;
            }
        }
    }
    if (!chosen)
        chosen = running->windows.back().window;
    d->connection.sendClientMessage(d->connection.root(), *chosen, d->connection.atom(NET_ACTIVE_WINDOW),
                                    {activationFromPager, XCB_CURRENT_TIME, d->connection.activeWindow()},
                                    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                    false);
    xcb_flush(d->connection.raw());
    d->connection.collectQueuedEvents();
    return true;
}

QCoro::Task<OpenApplicationResult> X11Workspace::openApplication(QString bundleLocation) {
    if (!d->connection.isConnected())
        co_return OpenApplicationResult{
            .error = QStringLiteral("cannot open %1: no X display").arg(bundleLocation)};
    const auto entry = DesktopEntries::atPath(bundleLocation);
    if (!entry)
        co_return OpenApplicationResult{
            .error =
                QStringLiteral("cannot open %1: not an application's desktop entry").arg(bundleLocation)};

    // The launch is announced as desktop launchers announce theirs, with the time of the user's
    // action, so that the window manager's focus-stealing prevention applies to the new windows; the
    // focus keeper gives the focus back where a window manager hands it to them anyway.
    const QString program =
        !entry->executable.isEmpty() ? entry->executable : QFileInfo(bundleLocation).completeBaseName();
    const QString startupId = d->keeper.begin(program, entry->name, bundleLocation, entry->startupWMClass);
    const Launched launched = launch(bundleLocation, {{"DESKTOP_STARTUP_ID", startupId.toUtf8()}});
    if (launched.error) {
        d->keeper.failed(startupId);
        co_return OpenApplicationResult{.error = launched.error};
    }
    const OpenApplicationResult result =
        launchedApplication(bundleLocation, launched.pid, d->clients.identities());
    d->keeper.started(startupId, launched.pid, result.application ? result.application->processStartTime : 0);
    co_return result;
}

} // namespace marlek
