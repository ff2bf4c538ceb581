/*
 * Scripts a workspace for tests. Running processes are kept in a vector in start order, and each
 * gets a start time from a counter, so a pid and start time together name one process even after
 * its pid is reused. add, launch and reusePid all go through start, and launch also emits the
 * launch notification. Requests from the code under test match their record to a live process with
 * same() and log themselves with record(). They put process ends off through later(), which checks
 * the record again when its timer fires. The frontmost pid is kept apart and cleared when its
 * process exits or drops its windows.
 */
#include "support/FakeWorkspace.h"

#include "core/CancelToken.h"
#include "platform/Clock.h"

#include <algorithm>
#include <tuple>

namespace marlek::test {

RunningApplication FakeWorkspace::start(FakeApp app) {
    // A pid of 0 asks for a fresh one. m_nextPid steps past every pid in use: with 40000 taken by
    // an explicit add, the next fresh pid is 40001.
    if (app.pid == 0) {
        while (find(m_nextPid))
            ++m_nextPid;
        app.pid = m_nextPid++;
    }
    // A duplicate explicit pid aborts the test, since find would only ever see the first process
    // with it.
    if (find(app.pid))
        qFatal("FakeWorkspace: a process with pid %d is already running", app.pid);
    // Start times only grow and are never reused, so a record taken before reusePid no longer
    // matches the newcomer.
    m_processes.push_back(Process{.app = std::move(app), .startTime = m_nextStartTime++});
    return facts(m_processes.back());
}

RunningApplication FakeWorkspace::add(FakeApp app) {
    return start(std::move(app));
}

RunningApplication FakeWorkspace::launch(FakeApp app) {
    const RunningApplication started = start(std::move(app));
    Q_EMIT didLaunchApplication(started);
    return started;
}

void FakeWorkspace::exit(qint32 pid) {
    const auto it = std::find_if(m_processes.begin(), m_processes.end(),
                                 [pid](const Process& process) { return process.app.pid == pid; });
    if (it == m_processes.end())
        return;
    // The facts are taken before the erase, marked terminated, because the notification outlives
    // the process.
    const RunningApplication ended = facts(*it, true);
    m_processes.erase(it);
    // Without this reset, a newcomer started under the same pid by reusePid would come out as
    // frontmost.
    if (m_frontmost == pid)
        m_frontmost.reset();
    Q_EMIT didTerminateApplication(ended);
}

RunningApplication FakeWorkspace::reusePid(qint32 pid, FakeApp newcomer) {
    // The old process goes first so that start's duplicate check passes; exit does nothing when no
    // process has this pid.
    exit(pid);
    newcomer.pid = pid;
    return launch(std::move(newcomer));
}

void FakeWorkspace::modify(qint32 pid, const std::function<void(FakeApp&)>& change) {
    Process* process = find(pid);
    if (!process)
        qFatal("FakeWorkspace: no process with pid %d to modify", pid);
    change(process->app);
    // The pid is put back after the change, so a change cannot move the process to another id.
    process->app.pid = pid;
}

void FakeWorkspace::setFrontmost(qint32 pid) {
    Process* process = find(pid);
    if (!process)
        qFatal("FakeWorkspace: no process with pid %d to activate", pid);
    // Activating the frontmost app again emits nothing.
    if (m_frontmost == pid)
        return;
    m_frontmost = pid;
    Q_EMIT didActivateApplication(facts(*process));
}

void FakeWorkspace::clearFrontmost() {
    m_frontmost.reset();
}

QList<InstalledApplication> FakeWorkspace::installedApplications() {
    QList<InstalledApplication> apps;
    for (auto it = m_installed.cbegin(); it != m_installed.cend(); ++it) {
        // Installed apps lacking an identifier or a name are left out.
        if (it->bundleIdentifier && it->localizedName)
            apps.append({*it->bundleIdentifier, *it->localizedName, it.key()});
    }
    // QHash order is unspecified, so the list is sorted by name and then by identifier to give
    // tests a fixed order.
    std::sort(apps.begin(), apps.end(), [](const InstalledApplication& a, const InstalledApplication& b) {
        return std::tie(a.name, a.bundleIdentifier) < std::tie(b.name, b.bundleIdentifier);
    });
    return apps;
}

void FakeWorkspace::install(const QString& location, FakeApp app) {
    m_installed.insert(location, std::move(app));
}

QList<qint32> FakeWorkspace::requested(FakeWorkspaceRequest::Kind kind) const {
    QList<qint32> pids;
    for (const FakeWorkspaceRequest& request : m_requests) {
        if (request.kind == kind)
            pids.append(request.pid);
    }
    return pids;
}

QList<RunningApplication> FakeWorkspace::runningApplications() {
    QList<RunningApplication> apps;
    // Until the listing has answered, the list is empty even while processes run.
    if (!listing.hasAnswered())
        return apps;
    for (const Process& process : m_processes) {
        // Only the keepsRunningWithoutWindows step clears listed; such a process is still found by
        // pid.
        if (process.listed)
            apps.append(facts(process));
    }
    return apps;
}

std::optional<RunningApplication> FakeWorkspace::frontmostApplication() {
    if (!m_frontmost)
        return std::nullopt;
    const Process* process = find(*m_frontmost);
    return process ? std::optional(facts(*process)) : std::nullopt;
}

std::optional<RunningApplication> FakeWorkspace::runningApplicationWithProcessIdentifier(qint32 pid) {
    const Process* process = find(pid);
    return process ? std::optional(facts(*process)) : std::nullopt;
}

bool FakeWorkspace::isTerminated(const RunningApplication& app) {
    // A record counts as terminated when its pid no longer runs, or runs a process with another
    // start time.
    return same(app) == nullptr;
}

bool FakeWorkspace::terminate(const RunningApplication& app) {
    Process* process = same(app);
    // A stale record or a refusing app is not accepted; the request is recorded either way, with
    // the record's pid.
    const bool accepted = process && process->app.onTerminate != FakeQuitBehaviour::refuses;
    record(FakeWorkspaceRequest::terminate, app.processIdentifier, accepted);
    if (!accepted)
        return false;
    // staysOpen is accepted and changes nothing.
    switch (process->app.onTerminate) {
    case FakeQuitBehaviour::quits:
        // The exit is scheduled through later, so it never happens inside this call and is skipped
        // if the record has gone stale by then.
        later(process->app.quitDelay, app, [this](Process& p) { exit(p.app.pid); });
        break;
    case FakeQuitBehaviour::keepsRunningWithoutWindows:
        // The process keeps running but drops out of runningApplications, the window counts and
        // the frontmost slot.
        later(process->app.quitDelay, app, [this](Process& p) {
            p.listed = false;
            p.app.onScreenWindows = 0;
            p.app.activationPolicy = ActivationPolicy::prohibited;
            if (m_frontmost == p.app.pid)
                m_frontmost.reset();
        });
        break;
    case FakeQuitBehaviour::staysOpen:
    case FakeQuitBehaviour::refuses:
        break;
    }
    return true;
}

bool FakeWorkspace::forceTerminate(const RunningApplication& app) {
    Process* process = same(app);
    const bool accepted = process && process->app.acceptsForceTerminate;
    record(FakeWorkspaceRequest::forceTerminate, app.processIdentifier, accepted);
    if (accepted)
        later(std::chrono::milliseconds(0), app, [this](Process& p) { exit(p.app.pid); });
    return accepted;
}

bool FakeWorkspace::activate(const RunningApplication& app) {
    Process* process = same(app);
    // Accepted exactly when the record still matches a live process.
    record(FakeWorkspaceRequest::activate, app.processIdentifier, process != nullptr);
    if (!process)
        return false;
    setFrontmost(process->app.pid);
    return true;
}

QCoro::Task<OpenApplicationResult> FakeWorkspace::openApplication(QString bundleLocation) {
    // Every request is noted before the delay and the lookup, failed ones included.
    m_openRequests.append(bundleLocation);
    if (m_openDelay.count() > 0)
        co_await sleepFor(m_openDelay);
    const auto it = m_installed.constFind(bundleLocation);
    if (it == m_installed.cend())
        co_return OpenApplicationResult{.error = QStringLiteral("no application at %1").arg(bundleLocation)};
    // A copy with pid 0, so each open launches a fresh process: opening one location twice gives
    // two processes.
    FakeApp app = *it;
    app.pid = 0;
    co_return OpenApplicationResult{.application = launch(std::move(app))};
}

QHash<qint32, int> FakeWorkspace::onScreenWindowCounts() {
    QHash<qint32, int> counts;
    for (const Process& process : m_processes) {
        // Processes without on-screen windows are absent from the hash rather than mapped to 0.
        if (process.app.onScreenWindows > 0)
            counts.insert(process.app.pid, process.app.onScreenWindows);
    }
    return counts;
}

QIcon FakeWorkspace::iconForFile(const QString&) {
    return {};
}

std::optional<QString> FakeWorkspace::urlForApplicationWithBundleIdentifier(const QString& bundleIdentifier) {
    for (auto it = m_installed.cbegin(); it != m_installed.cend(); ++it) {
        // The first match in QHash order; an installed app with no identifier never matches.
        if (it->bundleIdentifier == bundleIdentifier)
            return it.key();
    }
    return std::nullopt;
}

std::optional<QString> FakeWorkspace::bundleIdentifierAtLocation(const QString& path) {
    const auto it = m_installed.constFind(path);
    // An installed app without an identifier gives nullopt, as an unknown path does.
    return it == m_installed.cend() ? std::nullopt : it->bundleIdentifier;
}

std::optional<QString> FakeWorkspace::displayNameAtLocation(const QString& path) {
    const auto it = m_installed.constFind(path);
    return it == m_installed.cend() ? std::nullopt : it->localizedName;
}

bool FakeWorkspace::openURL(const QUrl& url) {
    m_openedURLs.append(url);
    return true;
}

FakeWorkspace::Process* FakeWorkspace::find(qint32 pid) {
    const auto it = std::find_if(m_processes.begin(), m_processes.end(),
                                 [pid](const Process& process) { return process.app.pid == pid; });
    // The pointer goes into the vector and is invalidated by any later push_back or erase.
    return it == m_processes.end() ? nullptr : &*it;
}

FakeWorkspace::Process* FakeWorkspace::same(const RunningApplication& app) {
    Process* process = find(app.processIdentifier);
    // A pid match alone is not enough: the start time must match too.
    return process && process->startTime == app.processStartTime ? process : nullptr;
}

RunningApplication FakeWorkspace::facts(const Process& process, bool terminated) const {
    const FakeApp& app = process.app;
    return RunningApplication{
        .processIdentifier = app.pid,
        .processStartTime = process.startTime,
        .bundleIdentifier = app.bundleIdentifier,
        .localizedName = app.localizedName,
        .bundleLocation = app.bundleLocation,
        .category = app.category,
        .activationPolicy = app.activationPolicy,
        .isHidden = app.isHidden,
        .isTerminated = terminated,
        .launchDate = app.launchDate,
    };
}

void FakeWorkspace::later(std::chrono::milliseconds delay, const RunningApplication& app,
                          std::function<void(Process&)> step) {
    // The record is captured by value and looked up again when the timer fires.
    Clock::current().singleShot(delay, this, [this, app, step = std::move(step)] {
        // The process may have ended, or its id been reused, in the meantime.
        if (Process* process = same(app))
            step(*process);
    });
}

void FakeWorkspace::record(FakeWorkspaceRequest::Kind kind, qint32 pid, bool accepted) {
    // accepted holds what the calling method returns.
    m_requests.append(FakeWorkspaceRequest{.kind = kind, .pid = pid, .accepted = accepted});
}

} // namespace marlek::test
