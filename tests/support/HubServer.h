#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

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
        // Without a Content-Length header the body simply ends where the connection closes.
        bool sendLength = true;
    };

    enum class Scheme { http, https };

    // An https server presents a certificate of its own for 127.0.0.1; clients trust it only inside
    // a TrustLocalCertificate scope.
    explicit HubServer(Scheme scheme = Scheme::http);

    // http://127.0.0.1:<port> or https://127.0.0.1:<port>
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

    Scheme m_scheme;
    std::unique_ptr<QTcpServer> m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QByteArray> m_requests;
    QList<Held> m_held;
};

// Makes the https servers' certificate trusted by every new request for as long as it lives, as a
// real Hub's certificate is. The certificate is made once per process with the openssl tool.
class TrustLocalCertificate {
public:
    TrustLocalCertificate();
    ~TrustLocalCertificate();
    TrustLocalCertificate(const TrustLocalCertificate&) = delete;
    TrustLocalCertificate& operator=(const TrustLocalCertificate&) = delete;

    struct Identity {
        QSslCertificate certificate;
        QSslKey key;
    };
    static const Identity& identity();

private:
    QSslConfiguration m_previous;
};

} // namespace marlek::test
