#pragma once

#include "platform/WindowActivation.h"
#include "platform/linux/x11/X11Connection.h"

#include <QObject>
#include <memory>

namespace marlek {

// Activation through the window manager's own protocol: a _NET_ACTIVE_WINDOW request that says it
// comes from the application and carries the time of the user's action, and the "remove" message
// of the startup-notification protocol. Uses a connection of its own, opened at the first request;
// without an X display it falls back to Qt's request.
class X11WindowActivation : public WindowActivation {
public:
    X11WindowActivation();
    ~X11WindowActivation() override;

    void activate(QWindow* window, std::optional<quint32> userTime) override;
    void completeStartup(const QString& startupId) override;

private:
    bool connect();

    std::unique_ptr<X11Connection> m_connection;
    bool m_tried = false;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};

} // namespace marlek
