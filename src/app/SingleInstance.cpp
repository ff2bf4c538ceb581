#include "app/SingleInstance.h"

#include "core/CancelToken.h"
#include "core/Completion.h"
#include "platform/Clock.h"
#include "platform/HotKey.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace marlek {

namespace {

using namespace std::chrono_literals;

// A later start that finds the instance not answering yet (it is starting or ending) tries again
// after this pause.
constexpr auto kRetryPause = 100ms;
// How long the instance waits for a peer to finish its request before it drops the peer.
constexpr auto kRequestTime = 5000ms;
// The longest request line the instance reads, and the longest startup id it passes on.
constexpr qsizetype kLongestRequest = 512;
constexpr qsizetype kLongestToken = 256;

const QByteArray kShow = QByteArrayLiteral("show");
const QByteArray kHotKey = QByteArrayLiteral("hotkey");
const QByteArray kAnswered = QByteArrayLiteral("ok\n");

// A startup-notification id as the window manager expects it: printable ASCII without blanks.
// Anything else is dropped rather than passed on.
QByteArray validToken(const QByteArray& token) {
    if (token.isEmpty() || token.size() > kLongestToken)
        return {};
    const bool printable = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; });
    return printable ? token : QByteArray();
}

bool isPrivateFolder(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The folder is the user's own, but a socket can still be reached by root's processes and, where a
// folder is shared by mistake, by others: only the user's own peers are answered.
bool isFromThisUser(const QLocalSocket& peer) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(peer.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so that whoever takes the lock next finds no live socket.
    if (m_server) {
        m_server->close();
        delete m_server;
        // Without the lock, a socket file left behind would keep every later start out.
        if (m_boundWithoutLock)
            ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    if (m_lockFile >= 0)
        ::close(m_lockFile);
}

QString SingleInstance::defaultSocketPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || !isPrivateFolder(runtime))
        return {};
    return socketPathFor(runtime, qgetenv("DISPLAY"));
}

QString SingleInstance::socketPathFor(const QString& runtimeFolder, const QByteArray& display) {
    // "[host]:display[.screen]"; the screens of one display make one desktop.
    const qsizetype colon = display.lastIndexOf(':');
    const QByteArray host = colon >= 0 ? display.left(colon) : QByteArray();
    QByteArray number = colon >= 0 ? display.mid(colon + 1) : display;
    if (const qsizetype dot = number.indexOf('.'); dot >= 0)
        number.truncate(dot);
    QByteArray key = host.isEmpty() ? number : host + '_' + number;
    if (key.isEmpty())
        key = QByteArrayLiteral("none");
    for (char& c : key) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    }
    return runtimeFolder + QStringLiteral("/" VESK_BUNDLE_ID ".display-") + QString::fromLatin1(key);
}

SingleInstance::Lock SingleInstance::takeLock() {
    if (m_lockFile >= 0)
        return Lock::taken;
    const QString lockPath = m_socketPath + QStringLiteral(".lock");
    const QByteArray path = QFile::encodeName(lockPath);
    // Close-on-exec: an app this instance reopens must not hold the lock after the instance ended.
    // Whatever else stands there (a FIFO) is not waited on.
    const int file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (file < 0) {
        m_lockProblem = QStringLiteral("%1: %2").arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
        return Lock::failed;
    }
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        m_lockProblem = QStringLiteral("%1: not a regular file").arg(lockPath);
        return Lock::failed;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(file);
        if (error == EWOULDBLOCK)
            return Lock::held;
        m_lockProblem = QStringLiteral("%1: %2").arg(lockPath, QString::fromLocal8Bit(std::strerror(error)));
        return Lock::failed;
    }
    m_lockFile = file;
    return Lock::taken;
}

bool SingleInstance::listenWithoutTakingOver() {
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    // Unlike the lock, a name taken by another socket (or anything else) is never replaced.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, SOMAXCONN) != 0) {
        ::close(socket);
        return false;
    }
    m_server = new QLocalServer(this);
    if (!m_server->listen(socket)) {
        ::close(socket);
        ::unlink(path.constData());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_boundWithoutLock = true;
    answerConnections();
    return true;
}

void SingleInstance::listen() {
    // A socket file left by an instance that crashed: the lock says nobody answers on it.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qWarning("single instance: cannot listen on %s: %s; a second start will not find this one",
                 qPrintable(m_socketPath), qPrintable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return;
    }
    answerConnections();
}

void SingleInstance::answerConnections() {
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection())
            answer(peer);
    });
}

void SingleInstance::answer(QLocalSocket* peer) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    if (!isFromThisUser(*peer)) {
        peer->abort();
        return;
    }
    // A peer that never finishes its request is dropped.
    Clock::current().singleShot(kRequestTime, peer, [peer] { peer->abort(); });
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        // The request is one line; until it is complete it stays in the socket's buffer.
        if (!peer->canReadLine()) {
            if (peer->bytesAvailable() > kLongestRequest)
                peer->abort();
            return;
        }
        const QByteArray line = peer->readLine(kLongestRequest + 1).chopped(1);
        if (line == kHotKey) {
            peer->write(kAnswered);
            peer->disconnectFromServer();
            HotKey::shared().deliverPress();
            return;
        }
        if (line != kShow && !line.startsWith(kShow + ' ')) {
            peer->write("?\n");
            peer->disconnectFromServer();
            return;
        }
        // Answer first: the later start ends at once, whatever showing the window takes.
        peer->write(kAnswered);
        peer->disconnectFromServer();
        Q_EMIT showRequested(QString::fromLatin1(validToken(line.mid(kShow.size() + 1))));
    });
}

QCoro::Task<bool> SingleInstance::askToShow(const QByteArray& request, std::chrono::milliseconds limit) {
    QLocalSocket socket;
    Completion<bool> done;
    QByteArray reply;
    connect(&socket, &QLocalSocket::connected, &socket, [&socket, &request] { socket.write(request); });
    connect(&socket, &QLocalSocket::readyRead, &socket, [&socket, &reply, done]() mutable {
        reply += socket.readAll();
        if (reply.contains('\n') || reply.size() > kLongestRequest)
            done.set(reply == kAnswered);
    });
    // Refused (nobody listens), gone before answering, or too slow: not shown.
    connect(&socket, &QLocalSocket::errorOccurred, &socket, [done]() mutable { done.set(false); });
    connect(&socket, &QLocalSocket::disconnected, &socket, [done]() mutable { done.set(false); });
    Clock::current().singleShot(limit, &socket, [done]() mutable { done.set(false); });
    socket.connectToServer(m_socketPath);
    const bool shown = co_await done;
    co_return shown;
}

SingleInstance::Request SingleInstance::requestIn(const QStringList& arguments) {
    return arguments.mid(1).contains(HotKey::startArgument()) ? Request::hotKey : Request::show;
}

QCoro::Task<SingleInstance::Claim> SingleInstance::claim(QString activationToken, Request request) {
    if (m_socketPath.isEmpty()) {
        qWarning("single instance: the runtime folder is not private to this user; a second start will "
                 "not find this one");
        co_return Claim::first;
    }
    QByteArray line = request == Request::hotKey ? kHotKey : kShow;
    if (const QByteArray token = validToken(activationToken.toLatin1());
        request == Request::show && !token.isEmpty())
        line += ' ' + token;
    line += '\n';

    const Clock::TimePoint deadline = Clock::current().now() + m_answerTimeout;
    const auto timeLeft = [deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::current().now());
    };
    for (;;) {
        switch (takeLock()) {
        case Lock::taken:
            listen();
            co_return Claim::first;
        case Lock::failed: {
            // Two starts that both cannot lock must not both run: the socket's name is then what
            // they share, and binding it is as exclusive as the lock. The start that binds it is
            // the instance; a later one reaches it there.
            if (listenWithoutTakingOver()) {
                qWarning("single instance: cannot lock %s; a second start is kept out by the socket alone",
                         qPrintable(m_lockProblem));
                co_return Claim::first;
            }
            const bool shown = co_await askToShow(line, std::max(timeLeft(), 0ms));
            co_return shown ? Claim::otherShown : Claim::undecided;
        }
        case Lock::held:
            break;
        }
        const bool shown = co_await askToShow(line, std::max(timeLeft(), 0ms));
        if (shown)
            co_return Claim::otherShown;
        if (timeLeft() <= 0ms)
            co_return Claim::otherSilent;
        // The instance is starting and not listening yet, or ending and about to free the lock.
        co_await sleepFor(std::min(timeLeft(), std::chrono::milliseconds(kRetryPause)));
    }
}

} // namespace marlek
