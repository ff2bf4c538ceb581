/*
 * Implements the workspace on X11 with the connection, client list and event handler it holds. The
 * constructor routes the connection's events to the handler, notes the first listing and active
 * window, and only then starts announcing, so what runs at start is not reported as launched.
 * Every query lists the applications anew through scan(); frontmostApplication() and
 * runningApplicationWithProcessIdentifier() fall back to the client list's process ownership and
 * identity when the listing does not answer. Desktop entries and GIO answer the questions about
 * application files and icons.
 */
#include "platform/linux/X11Workspace.h"

#include "platform/linux/DesktopEntries.h"
#include "platform/linux/ProcFs.h"
#include "platform/linux/X11WorkspacePrivate.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <algorithm>
#include <gio/gdesktopappinfo.h>

namespace marlek {

X11Workspace::X11Workspace(const QByteArray& display)
    : d(std::make_unique<Private>(this)) {
    // When the display cannot be opened, nothing is noted and announcing never starts, so no
    // notification is ever emitted.
    if (!d->connection.open(display, this, [this] { d->events.handleEvents(); }))
        return;
    // Noted before startAnnouncing(), so the applications and the active one present at start are
    // recorded without being announced.
    d->events.noteActive(d->scan());
    d->events.startAnnouncing();
}

X11Workspace::~X11Workspace() = default;

std::optional<qint32> X11Workspace::processOwningWindow(quint32 window) {
    if (window == XCB_WINDOW_NONE || !d->connection.isConnected())
        return std::nullopt;
    const qint32 owner = d->clients.ownerOf(window);
    // An owner of zero or below counts as unknown.
    return owner > 0 ? std::optional<qint32>(owner) : std::nullopt;
}

bool X11Workspace::isConnected() const {
    return d->connection.isConnected();
}

QList<RunningApplication> X11Workspace::runningApplications() {
    QList<RunningApplication> apps;
    for (const X11ClientList::App& app : d->scan())
        apps.append(app.facts);
    return apps;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    const QList<X11ClientList::App> apps = d->scan();
    // With nothing listed there is no frontmost application, whatever window is active.
    if (apps.isEmpty())
        return std::nullopt;
    const xcb_window_t window = d->connection.activeWindow();
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;
    for (const X11ClientList::App& app : apps) {
        for (const X11ClientList::WindowState& state : app.windows) {
            if (state.window == window)
                return app.facts;
        }
    }
    // The active window may be one the window manager does not list, such as a transient menu.
    const qint32 owner = d->clients.ownerOf(window);
    // The first listed application whose process id is the window's owner is taken.
    for (const X11ClientList::App& app : apps) {
        if (app.facts.processIdentifier == owner)
            return app.facts;
    }
    return std::nullopt;
}

std::optional<RunningApplication> X11Workspace::runningApplicationWithProcessIdentifier(qint32 pid) {
    const QList<X11ClientList::App> apps = d->scan();
    for (const X11ClientList::App& app : apps) {
        if (app.facts.processIdentifier == pid)
            return app.facts;
    }
    if (!d->connection.isConnected())
        return std::nullopt;
    // An application that lives on without windows, as long as it is the same process.
    const auto identity = d->clients.identity(pid);
    // The start time must still match, so a reused id is not reported as the application that held
    // it before.
    if (!identity || !ProcFs::isAlive(pid, identity->startTime))
        return std::nullopt;
    return X11ClientList::facts(pid, *identity);
}

bool X11Workspace::isTerminated(const RunningApplication& app) {
    return !ProcFs::isAlive(app.processIdentifier, app.processStartTime);
}

QHash<qint32, int> X11Workspace::onScreenWindowCounts() {
    QHash<qint32, int> counts;
    for (const X11ClientList::App& app : d->scan()) {
        // Only applications with at least one on-screen window get an entry; the others are absent
        // rather than counted as zero.
        const auto shown = std::count_if(app.windows.begin(), app.windows.end(),
                                         [](const X11ClientList::WindowState& w) { return w.onScreen; });
        if (shown > 0)
            counts.insert(app.facts.processIdentifier, int(shown));
    }
    return counts;
}

QIcon X11Workspace::iconForFile(const QString& path) {
    // Icons are drawn by the GUI; a process without one has no use for them.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(QFile::encodeName(path).constData());
    if (!info)
        return {};
    QIcon icon;
    GIcon* gicon = g_app_info_get_icon(G_APP_INFO(info));
    // A file icon is loaded from its path; a themed icon tries its names in order until the
    // current theme knows one, and none leaves a null icon.
    if (gicon && G_IS_FILE_ICON(gicon)) {
        char* file = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(gicon)));
        if (file)
            icon = QIcon(QString::fromLocal8Bit(file));
        g_free(file);
    } else if (gicon && G_IS_THEMED_ICON(gicon)) {
        for (const char* const* name = g_themed_icon_get_names(G_THEMED_ICON(gicon));
             name && *name && icon.isNull(); ++name)
            icon = QIcon::fromTheme(QString::fromUtf8(*name));
    }
    // Only the app info is released; the icon taken from it is not owned here.
    g_object_unref(info);
    return icon;
}

std::optional<QString> X11Workspace::urlForApplicationWithBundleIdentifier(const QString& bundleIdentifier) {
    const auto entry = DesktopEntries::byId(bundleIdentifier);
    return entry ? std::optional(entry->path) : std::nullopt;
}

std::optional<QString> X11Workspace::bundleIdentifierAtLocation(const QString& path) {
    const auto entry = DesktopEntries::atPath(path);
    return entry ? std::optional(entry->id) : std::nullopt;
}

std::optional<QString> X11Workspace::displayNameAtLocation(const QString& path) {
    const auto entry = DesktopEntries::atPath(path);
    return entry ? std::optional(entry->name) : std::nullopt;
}

bool X11Workspace::openURL(const QUrl& url) {
    // Without the GUI application the URL is not opened, and a warning is logged instead.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qWarning("workspace: cannot open %s without the graphical application", qPrintable(url.toString()));
        return false;
    }
    return QDesktopServices::openUrl(url);
}

} // namespace marlek
