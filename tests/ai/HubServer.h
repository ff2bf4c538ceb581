#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace marlek::test {

// A tiny HTTP/1.1 server on the loopback interface that stands in for the Hub: each request target
// (path and query exactly as the client sent them, escapes included) has a scripted response;
// unknown targets get 404. One request per connection. Main thread.
class HubServer : public QObject {
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray location; // sent as the Location header when set
        // How much of the body goes out at first; the rest follows on release() (held), or never,
        // the connection closing short of the announced length (truncated). All of it by default.
        qint64 firstBytes = -1;
        bool truncate = false;
    };

    HubServer();

    // http://127.0.0.1:<port>
    QString endpoint() const;
    void route(const QByteArray& target, Response response);
    void redirect(const QByteArray& target, const QByteArray& location, int status = 302);

    // Sends the rest of every held body and closes those connections.
    void release();

    // The request targets received so far, in order.
    const QList<QByteArray>& requests() const { return m_requests; }
    bool received(const QByteArray& target) const { return m_requests.contains(target); }

private:
    void accept();
    void read(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const QByteArray& target);

    struct Held {
        QPointer<QTcpSocket> socket;
        QByteArray rest;
    };

    QTcpServer m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QByteArray> m_requests;
    QList<Held> m_held;
};

} // namespace marlek::test
