#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

class QLocalServer;
class QLocalSocket;

namespace marlek {

// Keeps the program to one running instance per user and X display: a second start shows the
// first one's window instead, so that the program never becomes unreachable on a desktop without
// a tray.
//
// The first instance holds a lock file and listens on a local socket beside it, in the user's
// runtime folder, which only the user can reach; it answers only peers of the same user. A later
// start finds the lock taken, asks the instance over the socket to show itself and, once it has
// answered, leaves. The lock goes with the process that holds it, so a socket left behind by an
// instance that crashed is taken over by the next start. When the lock cannot be taken at all
// (something else stands at its path), the socket's name alone decides, and is never taken over.
//
// Main thread only; the instance answers through the event loop.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,       // this process is the instance and answers later starts from now on
        otherShown,  // another instance runs and has been asked to show itself: this one should end
        otherSilent, // another instance holds the lock but did not answer in time
        // The lock cannot be taken (lockProblem() says why) and no instance answered on the
        // socket, whose name is taken all the same: whether another instance runs cannot be told,
        // and this one should not start beside it.
        undecided,
    };

    // `socketPath`: where the instance listens; its lock is that path with ".lock" added. An empty
    // path (no private runtime folder) makes every claim `first`, with a warning.
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // What a later start asks of the running instance.
    enum class Request {
        show,   // show its window
        hotKey, // act as on a press of the hot key (HotKey::deliverPress)
    };
    // A start with the hot key's start argument hands on a press of the hot key; any other shows.
    static Request requestIn(const QStringList& arguments);

    // Becomes the instance, or asks the one that runs to show itself (or passes on a press of the
    // hot key). `activationToken` is this start's startup-notification id (DESKTOP_STARTUP_ID,
    // which Qt takes out of the environment when the application object is made: read it before);
    // it travels to the instance so that the window manager lets the shown window take the focus.
    QCoro::Task<Claim> claim(QString activationToken = {},
                             Request request = requestIn(QCoreApplication::arguments()));

    // How long a later start keeps trying to reach the instance that holds the lock (5 seconds).
    void setAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimeout = timeout; }

    QString socketPath() const { return m_socketPath; }
    // Why the lock could not be taken ("<lock path>: <reason>"); empty while it could.
    const QString& lockProblem() const { return m_lockProblem; }

    // The socket for the user's runtime folder and the X display named by DISPLAY; empty when the
    // runtime folder is not private to the user.
    static QString defaultSocketPath();
    // The socket in `runtimeFolder` for an X display name ("[host]:display[.screen]"): one per
    // display, whatever the screen.
    static QString socketPathFor(const QString& runtimeFolder, const QByteArray& display);

Q_SIGNALS:
    // A later start asked to see the program; `activationToken` is its startup-notification id,
    // empty when it had none.
    void showRequested(const QString& activationToken);

private:
    enum class Lock { taken, held, failed };
    Lock takeLock();
    void listen();
    // Listens on the socket unless its name is taken already; true when it does.
    bool listenWithoutTakingOver();
    void answerConnections();
    void answer(QLocalSocket* peer);
    QCoro::Task<bool> askToShow(const QByteArray& request, std::chrono::milliseconds limit);

    QString m_socketPath;
    std::chrono::milliseconds m_answerTimeout{5000};
    int m_lockFile = -1;
    QString m_lockProblem;
    QLocalServer* m_server = nullptr;
    bool m_boundWithoutLock = false;
};

} // namespace marlek
