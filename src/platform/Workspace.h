#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace marlek {

// How an application presents itself: with ordinary windows the user switches between (regular),
// only with auxiliary windows such as panels, docks or notifications (accessory), or with no window
// at all (prohibited: a background process).
enum class ActivationPolicy { regular, accessory, prohibited };

// One running application, its facts read at the moment of the call that returned it. The record
// never changes afterwards; ask the workspace again for fresh facts.
//
// A process is known by its id together with its start time: once the process has ended, its id may
// be given to an unrelated program, and every action of the workspace compares both, so a record of
// an ended process never reaches the newcomer.
struct RunningApplication {
    qint32 processIdentifier = 0;
    quint64 processStartTime = 0; // opaque; only compared for equality
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;
    std::optional<QString> bundleLocation; // where the application is installed and reopened from
    std::optional<QString> category;       // its declared category, e.g. "public.app-category.games"
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isHidden = false;     // every window of it is minimised
    bool isTerminated = false; // its process had ended when the facts were read
    std::optional<QDateTime> launchDate;

    bool isSameProcess(const RunningApplication& other) const {
        return processIdentifier == other.processIdentifier && processStartTime == other.processStartTime;
    }
    bool operator==(const RunningApplication&) const = default;
};

// One application installed for the user, as the desktop's menus show it.
struct InstalledApplication {
    QString bundleIdentifier;
    QString name;     // in the system's language
    QString location; // where it is installed: its icon and name are read from here
    bool operator==(const InstalledApplication&) const = default;
};

// The outcome of starting an application: exactly one of the two is set, except that a launcher
// that starts the application without a process of its own (D-Bus activation) reports neither.
struct OpenApplicationResult {
    std::optional<RunningApplication> application;
    std::optional<QString> error;
};

// The running applications of the desktop and the few things the system does to them. Main thread
// only. Queries never throw and answer "none" or empty when they cannot tell; actions report with
// their return value whether they were carried out.
//
// The notifications are delivered on the main thread, one per launch, termination and activation
// of any application (this one included), carrying the application's facts at that moment.
class Workspace : public QObject {
    Q_OBJECT
public:
    // Every running application with at least one window, in the workspace's own order (the order
    // in which their first windows appeared). Accessory applications are included; applications
    // whose process lives on without windows are not.
    virtual QList<RunningApplication> runningApplications() = 0;

    // Whether the desktop has given its window list once (or is known to give none): before that
    // runningApplications() is empty because nothing is known yet, not because nothing runs. A
    // workspace that asks the desktop at every call has always answered.
    virtual bool hasAnswered() const { return true; }

    // The application that owns the active window, or none.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;

    // The application whose process has this id, while that process lives, with or without
    // windows; none when no such process runs.
    virtual std::optional<RunningApplication> runningApplicationWithProcessIdentifier(qint32 pid) = 0;

    // Whether the application's process has ended (or its id now belongs to another process), read
    // now.
    virtual bool isTerminated(const RunningApplication& app) = 0;

    // Asks the application to quit as its own close command does, so that it may still ask its user
    // about unsaved work. True when the request was delivered; false when the process is not the
    // same any more or the application takes no such request.
    virtual bool terminate(const RunningApplication& app) = 0;

    // Ends the application without asking. True when the process was the same and the request
    // was accepted; the process may end a moment later.
    virtual bool forceTerminate(const RunningApplication& app) = 0;

    // Brings the application forward. True when the request was made.
    virtual bool activate(const RunningApplication& app) = 0;

    // Starts the application installed at `bundleLocation` without bringing it forward and without
    // listing it as recently used. Completes once, when the process is started or has failed to
    // start.
    virtual QCoro::Task<OpenApplicationResult> openApplication(QString bundleLocation) = 0;

    // The number of windows each process shows on screen: mapped, not minimised, ordinary windows
    // and dialogs. Processes without such windows have no entry.
    virtual QHash<qint32, int> onScreenWindowCounts() = 0;

    // The icon of the application installed at a location; a null icon when it has none.
    virtual QIcon iconForFile(const QString& path) = 0;

    // Where the application with this bundle identifier is installed, or none.
    virtual std::optional<QString> urlForApplicationWithBundleIdentifier(const QString& bundleIdentifier) = 0;

    // The bundle identifier of the application installed at a location, or none when the location
    // holds no application.
    virtual std::optional<QString> bundleIdentifierAtLocation(const QString& path) = 0;

    // The name the user knows the application installed at a location by, in the system's
    // language; none when the location holds no application. Read afresh, for applications that
    // are not running too.
    virtual std::optional<QString> displayNameAtLocation(const QString& path) = 0;

    // Opens a file or address with its default application. True when it was handed over.
    virtual bool openURL(const QUrl& url) = 0;

    // The applications the desktop's menus offer this user now, one per bundle identifier, in the
    // order of their names; read afresh at every call. None where the desktop cannot tell.
    virtual QList<InstalledApplication> installedApplications() { return {}; }

    // The process's workspace: the one installed last, else one that sees nothing and can do
    // nothing. Install before anything connects to the notifications: connections stay with the
    // object they were made to.
    static Workspace& shared();
    static void setShared(std::shared_ptr<Workspace> workspace);

Q_SIGNALS:
    void didLaunchApplication(const marlek::RunningApplication& app);
    void didTerminateApplication(const marlek::RunningApplication& app);
    void didActivateApplication(const marlek::RunningApplication& app);
};

// A workspace with no desktop behind it: every query is empty and every action fails.
class NullWorkspace : public Workspace {
    Q_OBJECT
public:
    QList<RunningApplication> runningApplications() override { return {}; }
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    std::optional<RunningApplication> runningApplicationWithProcessIdentifier(qint32) override {
        return std::nullopt;
    }
    bool isTerminated(const RunningApplication&) override { return true; }
    bool terminate(const RunningApplication&) override { return false; }
    bool forceTerminate(const RunningApplication&) override { return false; }
    bool activate(const RunningApplication&) override { return false; }
    QCoro::Task<OpenApplicationResult> openApplication(QString bundleLocation) override;
    QHash<qint32, int> onScreenWindowCounts() override { return {}; }
    QIcon iconForFile(const QString&) override { return {}; }
    std::optional<QString> urlForApplicationWithBundleIdentifier(const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> bundleIdentifierAtLocation(const QString&) override { return std::nullopt; }
    std::optional<QString> displayNameAtLocation(const QString&) override { return std::nullopt; }
    bool openURL(const QUrl&) override { return false; }
};

} // namespace marlek
