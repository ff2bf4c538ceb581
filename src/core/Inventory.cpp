/*
 * Lists the running regular applications other than this process and records, for each one, what
 * it is doing at one moment. The workspace list is filtered by listedApplications and turned into
 * a process-id-to-bundle-identifier map. Audio use, sleep prevention, on-screen window counts and
 * the frontmost application are read once from that map. One AppSnapshot is then filled per listed
 * app, and the result is sorted by name.
 */
#include "core/Inventory.h"

#include "core/ActivityTracker.h"
#include "core/AudioActivity.h"
#include "core/PowerAssertions.h"
#include "platform/ProcessInfo.h"
#include "platform/Workspace.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <algorithm>

namespace marlek::Inventory {

namespace {

// Bytes per MiB (1024 × 1024): a footprint of 157286400 bytes gives 150.0.
constexpr double kBytesPerMiB = 1048576.0;

qint32 ownPid() {
    return qint32(QCoreApplication::applicationPid());
}

// Dereferences bundleIdentifier unchecked, so it expects the list from listedApplications, which
// drops apps without one; a repeated pid keeps the later app's identifier.
QHash<qint32, QString> byPID(const QList<RunningApplication>& listed) {
    QHash<qint32, QString> result;
    result.reserve(listed.size());
    for (const RunningApplication& app : listed)
        result.insert(app.processIdentifier, *app.bundleIdentifier);
    return result;
}

} // namespace

namespace detail {

QList<RunningApplication> listedApplications(const QList<RunningApplication>& running, qint32 ownPid) {
    QList<RunningApplication> listed;
    for (const RunningApplication& app : running) {
        // Accessory and background processes, terminated ones, this process and apps without a
        // bundle identifier are all skipped, keeping the workspace's order for the rest.
        if (app.activationPolicy != ActivationPolicy::regular || app.isTerminated ||
            app.processIdentifier == ownPid || !app.bundleIdentifier)
            continue;
        listed.append(app);
    }
    return listed;
}

QHash<qint32, QString> listedAppsByPID() {
    return byPID(listedApplications(Workspace::shared().runningApplications(), ownPid()));
}

} // namespace detail

QList<AppSnapshot> snapshot(const ActivityTracker* tracker) {
    Workspace& workspace = Workspace::shared();
    const QList<RunningApplication> listed =
        detail::listedApplications(workspace.runningApplications(), ownPid());

    // The system-wide facts, once for the whole snapshot.
    const QHash<qint32, QString> listedApps = byPID(listed);
    // These system-wide reads happen before the loop, so every entry reflects the same reading
    // rather than one query per app.
    const AudioActivity audio = AudioActivity::current(listedApps);
    const QSet<qint32> busy = PowerAssertions::pidsPreventingSleep(listedApps);
    const QHash<qint32, int> windows = windowCounts();
    const std::optional<RunningApplication> frontmost = workspace.frontmostApplication();

    QList<AppSnapshot> apps;
    apps.reserve(listed.size());
    for (const RunningApplication& running : listed) {
        AppSnapshot app;
        app.pid = running.processIdentifier;
        app.bundleID = *running.bundleIdentifier;
        // An app without a localized name is listed under its bundle identifier.
        app.name = running.localizedName.value_or(app.bundleID);
        app.bundlePath = running.bundleLocation;
        app.category = running.category;
        // With no frontmost application, every entry is false.
        app.isFrontmost = frontmost && frontmost->processIdentifier == app.pid;
        app.isHidden = running.isHidden;
        app.launchDate = running.launchDate;
        // Without a tracker, lastActive keeps AppSnapshot's default.
        if (tracker)
            app.lastActive = tracker->lastActive(app.bundleID);
        app.memoryMB = memoryMB(app.pid);
        const AudioActivity::State sound = audio.state(app.pid, app.bundleID);
        app.playingAudio = sound.output;
        app.recordingAudio = sound.input;
        // Processes with no on-screen window have no entry in the map, so they count 0.
        app.windowCount = windows.value(app.pid, 0);
        app.preventsSleep = busy.contains(app.pid);
        apps.append(std::move(app));
    }

    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The stable sort keeps the workspace's order for names the collator finds equal, such as
    // "Mail" and "mail".
    std::stable_sort(apps.begin(), apps.end(), [&collator](const AppSnapshot& a, const AppSnapshot& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return apps;
}

QHash<qint32, int> windowCounts() {
    return Workspace::shared().onScreenWindowCounts();
}

double memoryMB(qint32 pid) {
    const std::optional<quint64> bytes = ProcessInfo::current().physicalFootprint(pid);
    // An unreadable footprint yields 0.0 rather than failing the snapshot.
    return bytes ? double(*bytes) / kBytesPerMiB : 0.0;
}

} // namespace marlek::Inventory
