#pragma once

#include "platform/linux/wayland/ToplevelSource.h"
#include "platform/linux/wayland/XWaylandCloseCheck.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QHash>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

namespace marlek {

class KWinScriptPeer;

// The top-level windows of a KDE Plasma session on Wayland, as KWin knows them.
//
// KWin lets no other program read its window list or act on a window, but it runs scripts: a small
// script of ours, loaded through KWin's scripting service, sends the whole list to an object of
// ours on the session bus whenever a window appears, goes, changes its title or minimised state,
// or takes the focus, and performs the closes and activations we hand it. It holds one call to us
// open at all times, which we answer with the next actions to perform (and, now and then, with
// none, so that the call never times out). Both Plasma 5 (clientList, activeClient...) and
// Plasma 6 (windowList, activeWindow...) are spoken.
//
// Only KWin's own connection is heard: a call from any other program is refused, or anyone on the
// bus could feed us a window list of its choice.
//
// The listing is a mirror of what the script last sent, so toplevels() asks nothing of KWin. The
// script is written into the user's data folder only until KWin has read it, and unloaded when the
// source goes. KWin knows a script by its name: a source replaces a script of its name that an
// earlier run left loaded (a crash leaves it behind), so the user's instance takes the shared name
// and a process beside it (a self-test) one of its own, which leaves the instance's script alone.
// A script that goes while the source still needs it (unloaded by someone else) is noticed within
// `scriptCheckInterval` and loaded again; meanwhile the source lists nothing and has not answered.
class KWinToplevelSource : public ToplevelSource {
    Q_OBJECT
public:
    // Loads the script into the KWin on `bus`; the source connects once the script's first listing
    // arrives (changed() tells). XWayland windows are looked at on `x11Display` before they are
    // closed.
    explicit KWinToplevelSource(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QByteArray x11Display = qgetenv("DISPLAY"), QString scriptName = pluginName(),
                                QObject* parent = nullptr);
    ~KWinToplevelSource() override;

    bool isConnected() const override;
    // The script's first listing arrived, or KWin will send none (failure() says why).
    bool hasAnswered() const override;
    QList<Toplevel> toplevels() override;
    bool close(const QString& handle) override;
    bool activate(const QString& handle) override;

    // Why the script could not be loaded or run; empty while all is well.
    QString failure() const { return m_failure; }

    // The name KWin gives the user's instance's script while it runs, and a name of this process's
    // own for a process beside the instance.
    static QString pluginName();
    static QString guestPluginName();
    // The name this source's script has.
    QString scriptName() const { return m_scriptName; }
    // How often the source makes sure its script is still loaded.
    static constexpr std::chrono::milliseconds scriptCheckInterval{3000};
    // Where on our bus connection the script calls us.
    QString objectPath() const { return m_objectPath; }

    // One window as the script describes it, and whether KWin would close it at all.
    struct Window {
        Toplevel toplevel;
        bool closeable = true;

        bool operator==(const Window&) const = default;
    };
    // The windows of a listing the script sent (JSON), in its order; nothing when it cannot be read.
    static std::optional<QList<Window>> readListing(const QString& listing);

private:
    friend class KWinScriptPeer;

    void load();
    void loaded(const QDBusMessage& reply);
    void runScript(int id, bool newerPath);
    void fail(const QString& why);
    void kwinOwnerChanged(const QString& owner);
    // What the script sent; ignored unless it came from KWin.
    void receiveListing(const QString& listing);
    bool isFromKWin(const QDBusMessage& message) const;
    bool send(const QString& action, const QString& handle);
    void removeScriptFile();
    // Asks KWin whether the script still runs, and loads it again when it does not.
    void checkScript();
    void scheduleCheck();

    QDBusConnection m_bus;
    // KWin would kill the client of an XWayland window that takes no close request (and signal its
    // process), which a close button must never do.
    XWaylandCloseCheck m_closeCheck;
    KWinScriptPeer* m_peer = nullptr;
    QDBusServiceWatcher* m_watcher = nullptr;
    QString m_objectPath;
    QString m_scriptName;
    QObject m_checkTimer; // the next check goes with it
    quint64 m_checks = 0; // the latest chain of checks
    QString m_scriptFile;
    // The unique bus name of the KWin the script runs in.
    QString m_kwin;
    bool m_connected = false;
    QString m_failure;
    QList<Window> m_windows;
};

} // namespace marlek
