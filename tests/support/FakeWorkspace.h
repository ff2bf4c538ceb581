#pragma once

#include "platform/Workspace.h"
#include "support/LateAnswers.h"

#include <QStringList>
#include <chrono>
#include <functional>
#include <vector>

namespace marlek::test {

// How a fake application answers the polite request to quit.
enum class FakeQuitBehaviour {
    quits,                      // its process ends `quitDelay` after the request
    staysOpen,                  // takes the request and keeps running (it asks about unsaved work)
    keepsRunningWithoutWindows, // closes its windows `quitDelay` after the request but its process
                                // lives on (a tray app): no longer listed, still running
    refuses,                    // the request cannot be delivered (no window takes it)
};

// One scripted application. A pid of 0 is replaced by a fresh one.
struct FakeApp {
    qint32 pid = 0;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;
    std::optional<QString> bundleLocation;
    std::optional<QString> category;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isHidden = false;
    std::optional<QDateTime> launchDate;
    int onScreenWindows = 1;
    FakeQuitBehaviour onTerminate = FakeQuitBehaviour::quits;
    std::chrono::milliseconds quitDelay{0}; // 0: at the next turn of the event loop
    bool acceptsForceTerminate = true;
};

// What was asked of the fake, in order.
struct FakeWorkspaceRequest {
    enum Kind { terminate, forceTerminate, activate };
    Kind kind = terminate;
    qint32 pid = 0;
    bool accepted = false; // what the call returned

    bool operator==(const FakeWorkspaceRequest&) const = default;
};

// A scriptable workspace for the logic tests: apps come and go as the test says, a process id can
// be reused by another program, requests to quit can be refused, taken and ignored, or followed by
// a late exit; every request is recorded, and the notifications fire like the real ones (process
// ends come at a later turn of the event loop, never inside the call that asked for them). Delays
// run on the current clock, so a test with a manual clock (support/ManualClock.h) moves them too.
class FakeWorkspace : public Workspace {
    Q_OBJECT
public:
    // --- scripting -------------------------------------------------------------------------------

    // An app that was already running: no notification.
    RunningApplication add(FakeApp app);
    // An app that starts now: emits didLaunchApplication.
    RunningApplication launch(FakeApp app);
    // The app's process ends now (a late exit, a crash): emits didTerminateApplication. Nothing
    // happens when no process with that id runs.
    void exit(qint32 pid);
    // The process with this id ends and an unrelated program starts under the same id; emits the
    // termination of the one and the launch of the other. Records of the old process stay ended.
    RunningApplication reusePid(qint32 pid, FakeApp newcomer);
    // Changes the facts of a running app (hidden, name, windows, behaviour...).
    void modify(qint32 pid, const std::function<void(FakeApp&)>& change);
    // The app becomes the active one (emits didActivateApplication when it was not), or none is.
    void setFrontmost(qint32 pid);
    void clearFrontmost();
    // What openApplication starts for a location; a location not installed fails to open. A delay
    // holds back the completion of every later open.
    void install(const QString& location, FakeApp app);
    void setOpenDelay(std::chrono::milliseconds delay) { m_openDelay = delay; }
    // The desktop's first window list: until it comes (see LateAnswer) no application is listed,
    // as with a compositor that reports its windows a moment after the program started.
    LateAnswer listing;

    // --- the record of requests ------------------------------------------------------------------

    const QList<FakeWorkspaceRequest>& requests() const { return m_requests; }
    QList<qint32> requested(FakeWorkspaceRequest::Kind kind) const; // the pids, in order
    const QStringList& openRequests() const { return m_openRequests; }
    const QList<QUrl>& openedURLs() const { return m_openedURLs; }

    // --- the workspace ---------------------------------------------------------------------------

    QList<RunningApplication> runningApplications() override;
    bool hasAnswered() const override { return listing.hasAnswered(); }
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> runningApplicationWithProcessIdentifier(qint32 pid) override;
    bool isTerminated(const RunningApplication& app) override;
    bool terminate(const RunningApplication& app) override;
    bool forceTerminate(const RunningApplication& app) override;
    bool activate(const RunningApplication& app) override;
    QCoro::Task<OpenApplicationResult> openApplication(QString bundleLocation) override;
    QHash<qint32, int> onScreenWindowCounts() override;
    QIcon iconForFile(const QString& path) override;
    std::optional<QString> urlForApplicationWithBundleIdentifier(const QString& bundleIdentifier) override;
    std::optional<QString> bundleIdentifierAtLocation(const QString& path) override;
    std::optional<QString> displayNameAtLocation(const QString& path) override; // the installed app's name
    // The installed apps that have an identifier and a name, by name.
    QList<InstalledApplication> installedApplications() override;
    bool openURL(const QUrl& url) override;

private:
    struct Process {
        FakeApp app;
        quint64 startTime = 0;
        bool listed = true;
    };

    RunningApplication start(FakeApp app);
    Process* find(qint32 pid);
    Process* same(const RunningApplication& app); // the live process of the record, if still the same
    RunningApplication facts(const Process& process, bool terminated = false) const;
    void later(std::chrono::milliseconds delay, const RunningApplication& app,
               std::function<void(Process&)> step);
    void record(FakeWorkspaceRequest::Kind kind, qint32 pid, bool accepted);

    std::vector<Process> m_processes; // in the workspace's order
    std::optional<qint32> m_frontmost;
    QHash<QString, FakeApp> m_installed;
    std::chrono::milliseconds m_openDelay{0};
    qint32 m_nextPid = 40000;
    quint64 m_nextStartTime = 1000;
    QList<FakeWorkspaceRequest> m_requests;
    QStringList m_openRequests;
    QList<QUrl> m_openedURLs;
};

} // namespace marlek::test
