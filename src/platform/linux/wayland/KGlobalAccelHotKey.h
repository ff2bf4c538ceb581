#pragma once

#include "platform/HotKey.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace marlek {

// Control+Alt+Super+S on KDE Plasma, where a Wayland program may not take keys for itself: the
// combination is registered with KDE's global-shortcut service (kglobalaccel) as the one action of
// a "MARLEK Vesk" component, which the desktop's keyboard settings list like any other program's
// shortcut, so the user sees it there and can change or remove it. The service tells us of each
// press with a signal; only the service itself is heard.
//
// A shortcut the user changed or removed in the settings stays as the user left it: registering
// again takes what the service keeps, and a removed shortcut counts as not held. A combination
// another program holds is not taken from it either.
class KGlobalAccelHotKey : public QObject, public HotKey {
    Q_OBJECT
public:
    explicit KGlobalAccelHotKey(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);

    bool register_(std::function<void()> handler) override;

    // How the service names our action: component, action, and their names for people.
    static QStringList actionId();
    // Control+Alt+Super+S as the service stores a key: Qt's key code with its modifier bits.
    static int combination();

private Q_SLOTS:
    void pressed(const QString& component, const QString& action, qlonglong timestamp);

private:
    bool listen();

    QDBusConnection m_bus;
    std::function<void()> m_handler;
    bool m_listening = false;
};

} // namespace marlek
