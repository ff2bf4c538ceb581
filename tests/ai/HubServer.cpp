/*
 * Implements the scripted loopback HTTP server used by the AI tests. accept connects each new
 * socket to read, which buffers bytes until the blank line that ends the headers, records the
 * request target and hands it to respond. respond looks the target up in the routes and writes a
 * status line, Content-Length, an optional Location and Connection: close. It then either sends
 * the whole body and closes, closes early for a truncated response, or keeps the unsent rest in
 * m_held until release sends it. Each socket's buffer is removed when that socket is destroyed.
 */
#include "HubServer.h"

#include <QHostAddress>
#include <gtest/gtest.h>

namespace marlek::test {

namespace {
// Gives the reason phrase for the status line; any status not listed gets the word "Status".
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

HubServer::HubServer() {
    connect(&m_server, &QTcpServer::newConnection, this, &HubServer::accept);
    // Port 0 lets the system pick a free port, which endpoint() reads back.
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0)) << m_server.errorString().toStdString();
}

QString HubServer::endpoint() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void HubServer::route(const QByteArray& target, Response response) {
    m_routes.insert(target, std::move(response));
}

void HubServer::redirect(const QByteArray& target, const QByteArray& location, int status) {
    route(target, {.status = status, .location = location});
}

void HubServer::release() {
    // std::exchange empties m_held before the loop; a QPointer that has become null belongs to a
    // socket already destroyed, so it is skipped.
    for (const Held& held : std::exchange(m_held, {})) {
        if (!held.socket)
            continue;
        held.socket->write(held.rest);
        held.socket->disconnectFromHost();
    }
}

void HubServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void HubServer::read(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Waits for the full header block. Only the request line is used: "GET /a?b HTTP/1.1" gives
    // the target "/a?b". Anything after the headers is discarded with the buffer.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.clear();
    const QByteArray target = requestLine.size() >= 2 ? requestLine.at(1) : QByteArray();
    m_requests.append(target);
    respond(socket, target);
}

void HubServer::respond(QTcpSocket* socket, const QByteArray& target) {
    const Response response = m_routes.value(target, Response{.status = 404, .body = "no such file"});
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!response.location.isEmpty())
        head += "Location: " + response.location + "\r\n";
    head += "Connection: close\r\n\r\n";
    // firstBytes -1 means the whole body. For a 10-byte body with firstBytes 4, 4 bytes go out now
    // and 6 are held for release(), unless truncate is set, in which case the connection closes
    // after the 4.
    const qint64 first = response.firstBytes < 0 ? response.body.size() : response.firstBytes;
    socket->write(head + response.body.left(first));
    if (first >= response.body.size() || response.truncate) {
        socket->disconnectFromHost();
        return;
    }
    m_held.append({socket, response.body.mid(first)});
}

} // namespace marlek::test
