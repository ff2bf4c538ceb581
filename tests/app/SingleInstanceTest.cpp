#include "app/SingleInstance.h"

#include "support/FakeHotKey.h"
#include "support/Fifo.h"
#include "support/Files.h"
#include "support/ManualClock.h"
#include "support/Messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace marlek;
using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;

namespace {

// Every case gets a runtime folder of its own and time that moves only by hand.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    QString socketPath() const { return m_folder.filePath(QStringLiteral("instance")); }

    Claim claim(SingleInstance& instance, const QString& token = {},
                SingleInstance::Request request = SingleInstance::Request::show) {
        return test::runToEnd(*m_clock, instance.claim(token, request));
    }

    // Holds the lock as another instance does, until the returned closer runs.
    std::shared_ptr<void> holdLock() {
        const int file = ::open(QFile::encodeName(socketPath() + QStringLiteral(".lock")).constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(file, 0);
        EXPECT_EQ(::flock(file, LOCK_EX | LOCK_NB), 0);
        return std::shared_ptr<void>(nullptr, [file](void*) { ::close(file); });
    }

    // A socket file at the instance's path that nobody listens on; its descriptor.
    int bindWithoutListening() {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_GE(socket, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath());
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return socket;
    }

    // A request as a peer sends it, and the instance's answer.
    QByteArray exchange(const QByteArray& request) {
        QLocalSocket peer;
        peer.connectToServer(socketPath());
        EXPECT_TRUE(peer.waitForConnected(5000));
        peer.write(request);
        peer.flush();
        QByteArray answer;
        for (int round = 0;
             round < 1000 && peer.state() == QLocalSocket::ConnectedState && !answer.contains('\n');
             ++round) {
            m_clock->settle();
            answer += peer.readAll();
        }
        return answer + peer.readAll();
    }

    test::ScopedManualClock m_clock;
    QTemporaryDir m_folder;
};

TEST_F(SingleInstanceTest, ASecondStartShowsTheFirstAndLeaves) {
    SingleInstance first(socketPath());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    ASSERT_EQ(claim(first), Claim::first);

    SingleInstance second(socketPath());
    QSignalSpy secondShown(&second, &SingleInstance::showRequested);
    EXPECT_EQ(claim(second, QStringLiteral("launcher-42_TIME1234")), Claim::otherShown);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).at(0).toString(), QStringLiteral("launcher-42_TIME1234"));

    SingleInstance third(socketPath());
    EXPECT_EQ(claim(third), Claim::otherShown);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(1).at(0).toString(), QString());
    EXPECT_TRUE(secondShown.isEmpty());
    // Nothing waited for the clock.
    EXPECT_EQ(m_clock->elapsed(), 0ms);
}

TEST_F(SingleInstanceTest, TheNextStartTakesOverOnceTheInstanceIsGone) {
    {
        SingleInstance gone(socketPath());
        ASSERT_EQ(claim(gone), Claim::first);
    }
    SingleInstance next(socketPath());
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    EXPECT_EQ(claim(next), Claim::first);
    SingleInstance later(socketPath());
    EXPECT_EQ(claim(later), Claim::otherShown);
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(SingleInstanceTest, TakesOverTheSocketLeftByAnInstanceThatCrashed) {
    // A socket file that nobody listens on any more, and no lock held: what a crash leaves.
    ::close(bindWithoutListening());
    ASSERT_TRUE(QFile::exists(socketPath()));

    SingleInstance next(socketPath());
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    EXPECT_EQ(claim(next), Claim::first);
    SingleInstance later(socketPath());
    EXPECT_EQ(claim(later), Claim::otherShown);
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(SingleInstanceTest, WaitsForAnInstanceThatIsStillStarting) {
    const auto lock = holdLock();
    // The other instance holds the lock and starts answering 300 ms later.
    QLocalServer starting;
    m_clock->singleShot(300ms, &starting, [&] {
        ASSERT_TRUE(starting.listen(socketPath()));
        QObject::connect(&starting, &QLocalServer::newConnection, [&] {
            QLocalSocket* peer = starting.nextPendingConnection();
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
                if (peer->canReadLine() && peer->readLine() == "show\n")
                    peer->write("ok\n");
            });
        });
    });

    SingleInstance second(socketPath());
    second.setAnswerTimeout(2000ms);
    EXPECT_EQ(claim(second), Claim::otherShown);
    EXPECT_EQ(m_clock->elapsed(), 300ms);
}

TEST_F(SingleInstanceTest, GivesUpOnAnInstanceThatDoesNotAnswer) {
    struct Case {
        const char* name;
        bool listens; // takes the connection but never answers, or is not there at all
    };
    for (const Case c : {Case{"a hung instance", true}, Case{"an instance that never listens", false}}) {
        SCOPED_TRACE(c.name);
        const auto lock = holdLock();
        QLocalServer hung;
        if (c.listens) {
            ASSERT_TRUE(hung.listen(socketPath()));
        }
        const auto start = m_clock->elapsed();

        SingleInstance second(socketPath());
        second.setAnswerTimeout(1000ms);
        EXPECT_EQ(claim(second), Claim::otherSilent);
        EXPECT_EQ(m_clock->elapsed() - start, 1000ms);
    }
}

// Something at the lock's path that cannot be locked (a folder, a FIFO, which is not waited on)
// must not let two starts both run: the socket's name then decides, and is never taken over.
TEST_F(SingleInstanceTest, WhenTheLockCannotBeTakenOnlyOneStartRuns) {
    const QString lockPath = socketPath() + QStringLiteral(".lock");
    struct Case {
        const char* name;
        std::function<void()> block;
    };
    std::unique_ptr<test::Fifo> fifo;
    const Case cases[] = {
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(lockPath + QStringLiteral("/inside"))); }},
        {"a FIFO", [&] { fifo = std::make_unique<test::Fifo>(lockPath); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::removeTree(lockPath));
        c.block();
        {
            test::CapturedWarnings warnings;
            SingleInstance first(socketPath());
            QSignalSpy shown(&first, &SingleInstance::showRequested);
            ASSERT_EQ(claim(first), Claim::first);
            EXPECT_TRUE(first.lockProblem().startsWith(lockPath + u':')) << first.lockProblem().toStdString();
            ASSERT_EQ(warnings.texts().size(), 1);
            EXPECT_TRUE(warnings.texts().first().contains(lockPath));

            SingleInstance second(socketPath());
            EXPECT_EQ(claim(second, QStringLiteral("launcher-1_TIME2")), Claim::otherShown);
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown.at(0).at(0).toString(), QStringLiteral("launcher-1_TIME2"));
        }
        // The instance took its socket with it: the next start is the instance.
        EXPECT_FALSE(QFileInfo::exists(socketPath()));
        {
            test::CapturedWarnings quiet;
            SingleInstance next(socketPath());
            EXPECT_EQ(claim(next), Claim::first);
        }
        if (fifo) {
            EXPECT_FALSE(fifo->wasWaitedOn());
            EXPECT_TRUE(fifo->isStillAFifo());
        }
        fifo.reset();
    }

    // A socket nobody answers on (what a crash leaves) is not taken over without the lock: whether
    // another instance runs cannot be told, and the start says why.
    ASSERT_TRUE(QDir().mkpath(lockPath));
    const int stale = bindWithoutListening();
    SingleInstance unsure(socketPath());
    EXPECT_EQ(claim(unsure), Claim::undecided);
    EXPECT_TRUE(unsure.lockProblem().startsWith(lockPath + u':')) << unsure.lockProblem().toStdString();
    EXPECT_TRUE(QFileInfo::exists(socketPath()));
    ::close(stale);
}

TEST_F(SingleInstanceTest, AStartFromTheDesktopsShortcutPressesTheHotKeyOfTheFirst) {
    const auto hotKey = std::make_shared<test::FakeHotKey>();
    HotKey::setShared(hotKey);
    int pressed = 0;
    ASSERT_TRUE(hotKey->register_([&] { ++pressed; }));
    SingleInstance first(socketPath());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    ASSERT_EQ(claim(first), Claim::first);

    const QStringList arguments{QStringLiteral("/usr/bin/marlek-vesk"), HotKey::startArgument()};
    ASSERT_EQ(SingleInstance::requestIn(arguments), SingleInstance::Request::hotKey);
    SingleInstance second(socketPath());
    // A startup id has nothing to do with a key press: it is not sent along.
    EXPECT_EQ(claim(second, QStringLiteral("launcher-42_TIME1234"), SingleInstance::Request::hotKey),
              Claim::otherShown);
    m_clock->settle();
    EXPECT_EQ(hotKey->deliveredPresses, 1);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(exchange("hotkey\n"), QByteArray("ok\n"));
    EXPECT_EQ(exchange("hotkey now\n"), QByteArray("?\n"));
    EXPECT_EQ(hotKey->deliveredPresses, 2);
    HotKey::setShared(nullptr);

    // Only the argument itself, never the program's own name, asks for it.
    EXPECT_EQ(SingleInstance::requestIn({QStringLiteral("/usr/bin/marlek-vesk")}),
              SingleInstance::Request::show);
    EXPECT_EQ(SingleInstance::requestIn({HotKey::startArgument()}), SingleInstance::Request::show);
    EXPECT_EQ(SingleInstance::requestIn({QStringLiteral("marlek-vesk"), QStringLiteral("--hot-keys")}),
              SingleInstance::Request::show);
}

TEST_F(SingleInstanceTest, AnswersOnlyAShowRequest) {
    SingleInstance first(socketPath());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    ASSERT_EQ(claim(first), Claim::first);

    EXPECT_EQ(exchange("quit\n"), QByteArray("?\n"));
    EXPECT_EQ(exchange("shown\n"), QByteArray("?\n"));
    // A request that never ends is cut off.
    EXPECT_EQ(exchange(QByteArray(2000, 's')), QByteArray());
    EXPECT_TRUE(shown.isEmpty());

    // Only a well-formed startup id is passed on; anything else shows the window without one.
    struct Case {
        QByteArray request;
        QString token;
    };
    const Case cases[] = {
        {"show\n", QString()},
        {"show xterm-77_TIME9\n", QStringLiteral("xterm-77_TIME9")},
        {"show two words\n", QString()},
        {"show caf\xc3\xa9\n", QString()},
        {"show " + QByteArray(300, 'x') + "\n", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        shown.clear();
        EXPECT_EQ(exchange(c.request), QByteArray("ok\n"));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.at(0).at(0).toString(), c.token);
    }
}

TEST_F(SingleInstanceTest, ASecondStartSendsNoMalformedStartupId) {
    SingleInstance first(socketPath());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    ASSERT_EQ(claim(first), Claim::first);
    SingleInstance second(socketPath());
    // A line break in the id would end the request early and start a second one.
    EXPECT_EQ(claim(second, QStringLiteral("id\nshow injected")), Claim::otherShown);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).at(0).toString(), QString());
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_previous(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedVariable() {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_previous;
};

TEST(SingleInstancePathTest, OneSocketPerDisplayInsideTheRuntimeFolder) {
    const QString folder = QStringLiteral("/run/user/1000");
    const auto path = [&](const char* display) { return SingleInstance::socketPathFor(folder, display); };
    EXPECT_EQ(path(":0"), path(":0.0"));
    EXPECT_EQ(path(":0"), path(":0.1"));
    EXPECT_NE(path(":0"), path(":1"));
    EXPECT_NE(path(":0"), path("otherhost:0"));
    EXPECT_NE(path(":0"), path(""));
    for (const char* display : {":0", "otherhost:10.0", "", "../../etc:0", "a/b:1"}) {
        SCOPED_TRACE(display);
        const QString socket = path(display);
        EXPECT_TRUE(socket.startsWith(folder + u'/'));
        EXPECT_FALSE(socket.mid(folder.size() + 1).contains(u'/')) << socket.toStdString();
    }
}

TEST(SingleInstancePathTest, LivesInTheUsersPrivateRuntimeFolder) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_TRUE(
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const ScopedVariable display("DISPLAY", ":7");
    const QString path = SingleInstance::defaultSocketPath();
    EXPECT_EQ(path, SingleInstance::socketPathFor(runtime.path(), ":7"));
}

} // namespace
