#pragma once

#include "platform/linux/wayland/ToplevelSource.h"
#include "platform/linux/wayland/XWaylandCloseCheck.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>
#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace marlek {

// The top-level windows of a GNOME session, from the program's GNOME Shell extension
// (GnomeShellExtension), which serves them on the shell's own session-bus connection.
//
// Every call goes to the process that owns org.gnome.Shell, by its unique bus name, and only its
// answers and its signals count: another program on the bus cannot pose as the shell.
//
// XWayland windows are closed only when they take the close request: mutter kills the client of
// one that does not, which a close button must never do. They are looked at on `x11Display`.
class GnomeToplevelSource : public ToplevelSource {
    Q_OBJECT
public:
    explicit GnomeToplevelSource(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                 QByteArray x11Display = qgetenv("DISPLAY"), QObject* parent = nullptr);
    ~GnomeToplevelSource() override;

    // In a GNOME session: the source, after bringing the extension up to date and telling the user
    // once when it waits for the next login (only when `setUp`: a process beside the running
    // instance leaves the extension to it).
    static std::unique_ptr<GnomeToplevelSource>
    start(const QDBusConnection& bus = QDBusConnection::sessionBus(), bool setUp = true);

    bool isConnected() const override;
    QList<Toplevel> toplevels() override;
    bool close(const QString& handle) override;
    bool activate(const QString& handle) override;

    // The text the user is shown once when the extension waits for the next login.
    static QString logOutText();

private Q_SLOTS:
    void onChanged();

private:
    std::optional<QDBusMessage> call(const QString& method, const QVariantList& arguments,
                                     const QString& signature) const;
    void ownerChanged(const QString& owner);

    QDBusConnection m_bus;
    QString m_owner;
    QDBusServiceWatcher* m_watcher = nullptr;
    XWaylandCloseCheck m_closeCheck;
};

} // namespace marlek
