#pragma once

#include "platform/Workspace.h"

#include <QByteArray>
#include <QList>
#include <utility>

namespace marlek {

class ProcessIdentities;

// What the workspaces of every Linux desktop share, whoever draws the windows: the installed
// applications read from their desktop entries, the end of a process told from /proc with its
// start time, force quitting through a pidfd, and starting an application the way desktop
// launchers do, through GIO.
class LinuxWorkspace : public Workspace {
    Q_OBJECT
public:
    // Whether the desktop's windows can be seen. Without them nothing is ended either.
    virtual bool isConnected() const = 0;

    bool isTerminated(const RunningApplication& app) override;
    // Never this process itself; never another process that took the id over.
    bool forceTerminate(const RunningApplication& app) override;
    QIcon iconForFile(const QString& path) override;
    std::optional<QString> urlForApplicationWithBundleIdentifier(const QString& bundleIdentifier) override;
    std::optional<QString> bundleIdentifierAtLocation(const QString& path) override;
    // The desktop entry's localized Name.
    std::optional<QString> displayNameAtLocation(const QString& path) override;
    bool openURL(const QUrl& url) override;
    // The desktop entries meant for menus here: not NoDisplay or Hidden, and shown on this desktop
    // by OnlyShowIn and NotShowIn.
    QList<InstalledApplication> installedApplications() override;

protected:
    // Starts the application of a desktop entry. A token this process was started with (an
    // activation token, a startup id) is never passed on; `environment` is set for the launch.
    // The outcome names the started process, or none when the launcher started the application
    // without a process of its own (D-Bus activation), or the error.
    struct Launched {
        qint32 pid = 0;
        std::optional<QString> error;
    };
    static Launched launch(const QString& bundleLocation,
                           const QList<std::pair<QByteArray, QByteArray>>& environment = {});

    // The facts of a process started from the entry at `bundleLocation`; its identity is kept in
    // `identities` while it lives, so that it is known before it shows a window.
    static OpenApplicationResult launchedApplication(const QString& bundleLocation, qint32 pid,
                                                     ProcessIdentities& identities);
};

} // namespace marlek
