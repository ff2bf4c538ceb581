/*
 * Serves scripted HTTP/1.1 responses on loopback, over plain TCP or TLS, and makes the certificate
 * the TLS case presents. Each accepted socket goes to read(), which buffers until the blank line
 * that ends the request head, records the target and passes it to respond(). respond() writes the
 * status line, headers and as much of the body as the route asks for, then either closes the
 * connection or parks the socket with the rest of the body in m_held until release().
 * TrustLocalCertificate swaps the process-wide default SSL configuration for one that trusts that
 * certificate and puts the saved one back when it goes.
 */
#include "support/HubServer.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace marlek::test {

namespace {
// Statuses not listed still get a phrase, so the status line always has its three parts.
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

// Port 0 lets the system pick a free port, which endpoint() reads back. A failed listen is
// reported as a test failure rather than thrown, so the object is still built.
HubServer::HubServer(Scheme scheme)
    : m_scheme(scheme) {
    if (scheme == Scheme::https) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(TrustLocalCertificate::identity().certificate);
        configuration.setPrivateKey(TrustLocalCertificate::identity().key);
        server->setSslConfiguration(configuration);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &HubServer::accept);
    EXPECT_TRUE(m_server->listen(QHostAddress::LocalHost, 0)) << m_server->errorString().toStdString();
}

QString HubServer::endpoint() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_scheme == Scheme::https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_server->serverPort());
}

void HubServer::route(const QByteArray& target, Response response) {
    // A second route for the same target replaces the first.
    m_routes.insert(target, std::move(response));
}

void HubServer::redirect(const QByteArray& target, const QByteArray& location, int status) {
    // No body: with sendLength left on, the response carries Content-Length: 0 and the Location
    // header.
    route(target, {.status = status, .location = location});
}

void HubServer::release() {
    // std::exchange empties m_held before the loop, so a second release() sends nothing. A
    // QPointer that has gone null means the client already closed and the socket was deleted.
    for (const Held& held : std::exchange(m_held, {})) {
        if (!held.socket)
            continue;
        held.socket->write(held.rest);
        held.socket->disconnectFromHost();
    }
}

void HubServer::accept() {
    // One signal may cover several waiting connections, so the queue is drained until it returns
    // null.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The captured pointer is only used as a hash key after destruction and is never
        // dereferenced, so the socket's buffer does not outlive it.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void HubServer::read(QTcpSocket* socket) {
    // operator[] creates an empty buffer on the first read. Only the head matters; any request
    // body is ignored.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // Only the request line is parsed, split on spaces: "GET /a?b HTTP/1.1" gives the target
    // "/a?b". A line with fewer than two parts yields an empty target, which ends up in the 404
    // fallback unless it is routed.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.clear();
    const QByteArray target = requestLine.size() >= 2 ? requestLine.at(1) : QByteArray();
    m_requests.append(target);
    respond(socket, target);
}

void HubServer::respond(QTcpSocket* socket, const QByteArray& target) {
    // Targets without a route get a 404 whose body is "no such file".
    const Response response = m_routes.value(target, Response{.status = 404, .body = "no such file"});
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    if (response.sendLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!response.location.isEmpty())
        head += "Location: " + response.location + "\r\n";
    head += "Connection: close\r\n\r\n";
    // A negative firstBytes means the whole body. For a 10-byte body with firstBytes 4, the head
    // and 4 bytes go out now and 6 are held.
    const qint64 first = response.firstBytes < 0 ? response.body.size() : response.firstBytes;
    socket->write(head + response.body.left(first));
    // With truncate, the connection closes after the first part, so the announced Content-Length
    // is never reached.
    if (first >= response.body.size() || response.truncate) {
        socket->disconnectFromHost();
        return;
    }
    // The socket stays open, and the client keeps waiting, until release() sends these bytes.
    m_held.append({socket, response.body.mid(first)});
}

// Built once, on first use, by a function-local static. If the lambda throws, the static is left
// uninitialised and the next call tries again. The temporary folder is removed when the lambda
// returns, after both files have been read into memory.
const TrustLocalCertificate::Identity& TrustLocalCertificate::identity() {
    static const Identity made = [] {
        QTemporaryDir folder;
        QProcess openssl;
        // Merging stdout and stderr lets the exception carry whatever openssl printed.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                       "-keyout", folder.filePath("key.pem"), "-out", folder.filePath("cert.pem")});
        if (!openssl.waitForFinished(60'000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl could not make a certificate: " +
                                     openssl.readAll().toStdString());
        QFile cert(folder.filePath("cert.pem"));
        QFile key(folder.filePath("key.pem"));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            throw std::runtime_error("the certificate files cannot be read");
        return Identity{QSslCertificate(&cert, QSsl::Pem), QSslKey(&key, QSsl::Ec, QSsl::Pem)};
    }();
    return made;
}

// Copies the current default, adds the certificate as a CA and installs the result. The destructor
// restores that copy whatever was set in between, so nested scopes must end in reverse order.
TrustLocalCertificate::TrustLocalCertificate()
    : m_previous(QSslConfiguration::defaultConfiguration()) {
    QSslConfiguration trusting = m_previous;
    trusting.addCaCertificate(identity().certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

TrustLocalCertificate::~TrustLocalCertificate() {
    QSslConfiguration::setDefaultConfiguration(m_previous);
}

} // namespace marlek::test
