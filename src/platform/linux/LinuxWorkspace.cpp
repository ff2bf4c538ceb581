/*
 * Implements the Workspace operations that are the same on every Linux desktop. Processes are
 * checked and ended through ProcFs, always as a pid together with its start time, so an id the
 * kernel has given to a newcomer is never mistaken for the old process. Desktop-entry lookups go
 * through DesktopEntries, and icons and launches go through GIO. launch starts an entry's program,
 * and launchedApplication turns the pid it reports into RunningApplication facts, recording the
 * identity in ProcessIdentities while the process runs.
 */
#include "platform/linux/LinuxWorkspace.h"

#include "platform/linux/DesktopEntries.h"
#include "platform/linux/ProcFs.h"
#include "platform/linux/ProcessIdentities.h"

#include <QCollator>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <algorithm>
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

namespace marlek {

bool LinuxWorkspace::isTerminated(const RunningApplication& app) {
    // A pid that now runs with a different start time counts as terminated too, since it is no
    // longer the process that was listed.
    return !ProcFs::isAlive(app.processIdentifier, app.processStartTime);
}

bool LinuxWorkspace::forceTerminate(const RunningApplication& app) {
    // Refuses when the desktop cannot be seen, for a pid of 0 or less, and for this process's own
    // id.
    if (!isConnected() || app.processIdentifier <= 0 || app.processIdentifier == qint32(getpid()))
        return false;
    // The pidfd holds on to the process it was opened for, so once it is the same process no
    // newcomer can take the signal.
    const int pidfd = ProcFs::openPidfd(app.processIdentifier);
    if (pidfd < 0)
        return false;
    // The start time is compared only after the pidfd is open: if it matches then, the pidfd holds
    // that very process, so the kill cannot reach a process that takes the id afterwards.
    const bool accepted =
        ProcFs::isAlive(app.processIdentifier, app.processStartTime) && ProcFs::killThroughPidfd(pidfd);
    ::close(pidfd);
    return accepted;
}

QIcon LinuxWorkspace::iconForFile(const QString& path) {
    // Icons are drawn by the GUI; a process without one has no use for them.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    // GIO returns null for a path that does not hold a loadable desktop entry, which yields an
    // empty icon.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(QFile::encodeName(path).constData());
    if (!info)
        return {};
    QIcon icon;
    GIcon* gicon = g_app_info_get_icon(G_APP_INFO(info));
    // A file icon is loaded from its path; a themed icon tries its names in order until the theme
    // has one. Any other kind of icon leaves the result empty.
    if (gicon && G_IS_FILE_ICON(gicon)) {
        char* file = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(gicon)));
        if (file)
            icon = QIcon(QString::fromLocal8Bit(file));
        // The path from g_file_get_path belongs to the caller; g_free accepts null, so it is freed
        // whether or not it was set.
        g_free(file);
    } else if (gicon && G_IS_THEMED_ICON(gicon)) {
        for (const char* const* name = g_themed_icon_get_names(G_THEMED_ICON(gicon));
             name && *name && icon.isNull(); ++name)
            icon = QIcon::fromTheme(QString::fromUtf8(*name));
    }
    g_object_unref(info);
    return icon;
}

std::optional<QString>
LinuxWorkspace::urlForApplicationWithBundleIdentifier(const QString& bundleIdentifier) {
    const auto entry = DesktopEntries::byId(bundleIdentifier);
    return entry ? std::optional(entry->path) : std::nullopt;
}

std::optional<QString> LinuxWorkspace::bundleIdentifierAtLocation(const QString& path) {
    const auto entry = DesktopEntries::atPath(path);
    return entry ? std::optional(entry->id) : std::nullopt;
}

std::optional<QString> LinuxWorkspace::displayNameAtLocation(const QString& path) {
    const auto entry = DesktopEntries::atPath(path);
    return entry ? std::optional(entry->name) : std::nullopt;
}

QList<InstalledApplication> LinuxWorkspace::installedApplications() {
    QList<InstalledApplication> apps;
    QSet<QString> seen;
    const DesktopEntries installed = DesktopEntries::installed();
    for (const DesktopEntry& entry : installed.entries()) {
        // GIO lists an id once, from the folder that takes precedence.
        if (!entry.shown || entry.id.isEmpty() || entry.name.isEmpty() || seen.contains(entry.id))
            continue;
        // The first entry seen for an id is kept, and later ones with the same id are skipped.
        seen.insert(entry.id);
        apps.append({entry.id, entry.name, entry.path});
    }
    // Names are compared without regard to case and with digits taken as numbers, so "App 2" comes
    // before "App 10"; stable_sort keeps entries with equal names in GIO's order.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::stable_sort(apps.begin(), apps.end(),
                     [&](const InstalledApplication& a, const InstalledApplication& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    return apps;
}

bool LinuxWorkspace::openURL(const QUrl& url) {
    // QDesktopServices is only called when the running application is a QGuiApplication; otherwise
    // the URL is logged and false is returned.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qWarning("workspace: cannot open %s without the graphical application", qPrintable(url.toString()));
        return false;
    }
    return QDesktopServices::openUrl(url);
}

LinuxWorkspace::Launched LinuxWorkspace::launch(const QString& bundleLocation,
                                                const QList<std::pair<QByteArray, QByteArray>>& environment) {
    GDesktopAppInfo* info =
        g_desktop_app_info_new_from_filename(QFile::encodeName(bundleLocation).constData());
    if (!info)
        return {.error =
                    QStringLiteral("cannot open %1: not an application's desktop entry").arg(bundleLocation)};
    GAppLaunchContext* context = g_app_launch_context_new();
    // The two startup tokens are removed from the launch environment before the caller's pairs are
    // set.
    g_app_launch_context_unsetenv(context, "XDG_ACTIVATION_TOKEN");
    g_app_launch_context_unsetenv(context, "DESKTOP_STARTUP_ID");
    for (const auto& [name, value] : environment)
        g_app_launch_context_setenv(context, name.constData(), value.constData());
    // The pid stays 0 when GIO reports no spawned process, which launchedApplication treats as
    // D-Bus activation.
    GPid pid = 0;
    GError* error = nullptr;
    // The application gets standard streams of its own, as a desktop's launcher gives it: what it
    // prints (warnings, font errors) is not the program's output, and it must not read the
    // program's input.
    const int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The two nulls are the child-setup function and its data; the lambda is the pid callback,
    // which writes the spawned pid into pid. When /dev/null cannot be opened, nowhere is -1, which
    // GIO takes as inheriting this process's stream.
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
        info, nullptr, context, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid started, gpointer data) { *static_cast<GPid*>(data) = started; }, &pid,
        nowhere, nowhere, nowhere, &error);
    // The child has its own copies of the descriptor by now, so this process's copy is closed
    // whatever the outcome.
    if (nowhere >= 0)
        ::close(nowhere);
    g_object_unref(context);
    g_object_unref(info);
    if (!launched) {
        // A failed launch may come without a GError, so the message falls back to a fixed text.
        const QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
        g_clear_error(&error);
        return {.error = QStringLiteral("cannot open %1: %2").arg(bundleLocation, message)};
    }
    return {.pid = qint32(pid)};
}

OpenApplicationResult LinuxWorkspace::launchedApplication(const QString& bundleLocation, qint32 pid,
                                                          ProcessIdentities& identities) {
    if (pid <= 0)
        return {}; // started through D-Bus activation: no process of ours to name
    const auto stat = ProcFs::stat(pid);
    // When stat cannot be read, the start time is 0 and the identity stays unremembered.
    const quint64 startTime = stat ? stat->startTime : 0;
    const auto entry = DesktopEntries::atPath(bundleLocation);
    // Without a desktop entry, the identity carries only the start time, and every other field is
    // none.
    const ProcessIdentity identity =
        entry ? ProcessIdentity::of(*entry, startTime) : ProcessIdentity{.startTime = startTime};
    RunningApplication app = identity.facts(pid);
    // Only a process that /proc shows as still running is remembered; one already ended or
    // unreadable is reported as terminated, leaving no entry in identities.
    if (stat && !stat->hasEnded())
        identities.remember(pid, identity);
    else
        app.isTerminated = true;
    return {.application = app};
}

} // namespace marlek
