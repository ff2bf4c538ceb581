#pragma once

#include "platform/linux/wayland/ToplevelSource.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>
#include <optional>

namespace marlek {

// sway's windows through its IPC socket (the i3 IPC protocol: "i3-ipc", the payload's length and
// the message type in native byte order, then JSON). One connection asks (GET_TREE, RUN_COMMAND)
// and waits for each answer; another one is subscribed to window events and only says that
// something changed.
//
// sway knows each window's client process from its socket, and closes a window with "kill", which
// is what the window's close button does: the application is asked (an XWayland window without
// the close protocol is the exception: sway disconnects it). sway has no minimised windows; the
// ones put away in the scratchpad count as minimised.
class SwayToplevelSource : public ToplevelSource {
    Q_OBJECT
public:
    // Connects to `socketPath`, or to $SWAYSOCK when empty.
    explicit SwayToplevelSource(const QString& socketPath = {});
    ~SwayToplevelSource() override;

    bool isConnected() const override;
    QList<Toplevel> toplevels() override;
    bool close(const QString& handle) override;
    bool activate(const QString& handle) override;

    // The windows of a tree as GET_TREE answers it, oldest first.
    static QList<Toplevel> windowsOfTree(const QJsonObject& tree);

    // The message types of the protocol used here.
    enum MessageType : quint32 { runCommand = 0, subscribe = 2, getTree = 4 };
    // One message of the protocol.
    static QByteArray message(quint32 type, const QByteArray& payload);

private:
    struct Reply {
        quint32 type = 0;
        QByteArray payload;
    };
    // Takes one whole message off the front of `buffer`, if it holds one.
    static std::optional<Reply> takeMessage(QByteArray& buffer);

    bool connectCommands();
    void connectEvents();
    // Sends a request on the asking connection and waits briefly for its answer.
    std::optional<QByteArray> ask(quint32 type, const QByteArray& payload);
    bool runOnWindow(const QString& handle, const char* command);
    void readEvents();

    QString m_socketPath;
    QLocalSocket m_commands;
    QByteArray m_commandBuffer;
    QLocalSocket m_events;
    QByteArray m_eventBuffer;
    QTimer m_reconnect;
};

} // namespace marlek
