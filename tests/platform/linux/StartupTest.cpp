#include "platform/linux/Startup.h"

#include "support/Files.h"

#include <QDir>
#include <QScopeGuard>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace marlek;

TEST(StartupTest, RunsOnX11WhereThereIsAnXDisplayAndOnWaylandWhereThereIsNone) {
    struct Case {
        const char* name;
        Startup::DisplayEnvironment environment;
        QByteArray platform;
        QByteArray displayToCheck;
        QByteArray waylandDisplayToCheck;
        const char* problem; // a part of the line, or nullptr when the program can start
    };
    const Case cases[] = {
        {"an X11 session", {"", ":0", ""}, "xcb", ":0", "", nullptr},
        // Qt would choose its Wayland platform here, where the panel's frameless window could be
        // neither placed nor activated by a startup id.
        {"a Wayland session with XWayland", {"", ":1", "wayland-0"}, "xcb", ":1", "", nullptr},
        {"a Wayland session without XWayland", {"", "", "wayland-0"}, "wayland", "", "wayland-0", nullptr},
        {"no display at all", {"", "", ""}, "xcb", "", "", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"X11 asked for without a display", {"xcb", "", "wayland-0"}, "", "", "", "DISPLAY is not set"},
        {"X11 asked for", {"xcb", ":2", "wayland-0"}, "", ":2", "", nullptr},
        // The headless self-tests render offscreen; they need no display.
        {"offscreen", {"offscreen", "", ""}, "", "", "", nullptr},
        {"another platform asked for", {"wayland", ":0", "wayland-0"}, "", "", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Startup::DisplayPlan plan = Startup::planDisplay(c.environment);
        EXPECT_EQ(plan.platform, c.platform);
        EXPECT_EQ(plan.displayToCheck, c.displayToCheck);
        EXPECT_EQ(plan.waylandDisplayToCheck, c.waylandDisplayToCheck);
        if (c.problem) {
            EXPECT_TRUE(plan.problem.contains(QString::fromUtf8(c.problem))) << plan.problem.toStdString();
            EXPECT_FALSE(plan.problem.contains(u'\n'));
        } else {
            EXPECT_TRUE(plan.problem.isEmpty()) << plan.problem.toStdString();
        }
    }
}

TEST(StartupTest, NamesADisplayThatCannotBeOpened) {
    const auto unreachable = Startup::displayProblem(":4242");
    ASSERT_TRUE(unreachable);
    EXPECT_TRUE(unreachable->contains(QStringLiteral("\":4242\""))) << unreachable->toStdString();
    EXPECT_TRUE(unreachable->contains(QStringLiteral("no X server answers")));

    const auto malformed = Startup::displayProblem("no display here");
    ASSERT_TRUE(malformed);
    EXPECT_TRUE(malformed->contains(QStringLiteral("does not name a display"))) << malformed->toStdString();
}

TEST(StartupTest, NamesAWaylandDisplayThatCannotBeReached) {
    const QByteArray folder = test::runFolder().toLocal8Bit() + "/wayland-check";
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(folder)));
    // A listening socket stands in for a compositor.
    const int compositor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(compositor, 0);
    const QByteArray path = folder + "/wayland-7";
    // The socket goes with the stand-in, as a compositor's does: a run of the case before leaves none.
    const auto closeCompositor = qScopeGuard([compositor, path] {
        ::close(compositor);
        ::unlink(path.constData());
    });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(compositor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(compositor, 4), 0);

    EXPECT_EQ(Startup::waylandDisplayProblem("wayland-7", folder), std::nullopt);
    EXPECT_EQ(Startup::waylandDisplayProblem(folder + "/wayland-7", ""), std::nullopt);
    const struct {
        QByteArray display;
        QByteArray runtimeFolder;
        const char* problem;
    } cases[] = {
        {"wayland-8", folder, "no compositor answers"},
        {folder + "/wayland-8", folder, "no compositor answers"},
        {"wayland-7", "", "XDG_RUNTIME_DIR is not set"},
        {"wayland-7", folder + "/" + QByteArray(120, 'x'), "too long"},
    };
    for (const auto& c : cases) {
        const auto problem = Startup::waylandDisplayProblem(c.display, c.runtimeFolder);
        ASSERT_TRUE(problem) << c.display.constData();
        EXPECT_TRUE(problem->contains(QString::fromUtf8(c.problem))) << problem->toStdString();
        EXPECT_TRUE(problem->contains(u'"' + QString::fromLocal8Bit(c.display) + u'"'))
            << problem->toStdString();
    }
}

// The cases run in a child process of their own: they change how the process takes signals.
class LeaveTerminalTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LeaveTerminalTest, AHangUpAndALostReaderEndNothing) {
    EXPECT_EXIT(
        {
            Startup::leaveTerminal();
            raise(SIGHUP);
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0)
                _exit(2);
            close(pipeEnds[0]);
            const ssize_t written = write(pipeEnds[1], "x", 1);
            _exit(written == -1 && errno == EPIPE ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LeaveTerminalTest, OnAHangUpTheStreamsLetGoOfTheTerminal) {
    // A terminal emulator that waits for its last reader stays open while the program holds it.
    EXPECT_EXIT(
        {
            const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
                _exit(2);
            const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY);
            int pipeEnds[2];
            if (screen < 0 || pipe(pipeEnds) != 0)
                _exit(2);
            // Input and output are the terminal; errors go into a pipe.
            dup2(screen, STDIN_FILENO);
            dup2(screen, STDOUT_FILENO);
            dup2(pipeEnds[1], STDERR_FILENO);
            close(screen);
            Startup::leaveTerminal();
            raise(SIGHUP);

            char byte;
            const bool terminalLetGo = read(terminal, &byte, 1) == -1 && errno == EIO;
            const bool outputGoesNowhere = write(STDOUT_FILENO, "x", 1) == 1 && !isatty(STDOUT_FILENO);
            const bool errorsStillInThePipe =
                write(STDERR_FILENO, "y", 1) == 1 && read(pipeEnds[0], &byte, 1) == 1 && byte == 'y';
            _exit(terminalLetGo && outputGoesNowhere && errorsStillInThePipe ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LeaveTerminalTest, ProgramsStartedLaterStillEndOnAHangUp) {
    // A reopened app must not inherit the shelter: an ignored signal would stay ignored across its
    // exec, and the app would outlive its own terminal.
    EXPECT_EXIT(
        {
            Startup::leaveTerminal();
            const pid_t child = fork();
            if (child == 0) {
                execlp("sh", "sh", "-c", "kill -HUP $$; exit 0", static_cast<char*>(nullptr));
                _exit(4);
            }
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child)
                _exit(2);
            _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
