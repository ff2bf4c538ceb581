#include "platform/linux/Startup.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace marlek::Startup {

namespace {

const QByteArray kX11Platform = QByteArrayLiteral("xcb");
const QByteArray kWaylandPlatform = QByteArrayLiteral("wayland");

// An X11 platform, possibly with options after a colon ("xcb:...").
bool isX11Platform(const QByteArray& platform) {
    return platform == kX11Platform || platform.startsWith(kX11Platform + ':');
}

// The standard streams (bit 0: input, 1: output, 2: error) that were a terminal at start-up.
volatile sig_atomic_t gTerminalStreams = 0;

void doNothing(int) {}

// The terminal hung up: the streams that were the terminal now lead nowhere. While the program
// holds the terminal open, a terminal emulator that waits for its last reader to let go (xterm)
// stays on screen after it was asked to close; and writes to it fail from now on anyway.
void letGoOfTerminal(int) {
    const int savedErrno = errno;
    const int nowhere = ::open("/dev/null", O_RDWR);
    if (nowhere >= 0) {
        for (int stream = 0; stream <= 2; ++stream) {
            if (gTerminalStreams & (1 << stream))
                ::dup2(nowhere, stream);
        }
        if (nowhere > 2)
            ::close(nowhere);
    }
    errno = savedErrno;
}

void survive(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Calls that the signal interrupts carry on as if nothing happened.
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

DisplayEnvironment DisplayEnvironment::current() {
    return DisplayEnvironment{
        .qpaPlatform = qgetenv("QT_QPA_PLATFORM"),
        .display = qgetenv("DISPLAY"),
        .waylandDisplay = qgetenv("WAYLAND_DISPLAY"),
    };
}

DisplayPlan planDisplay(const DisplayEnvironment& environment) {
    DisplayPlan plan;
    if (environment.qpaPlatform.isEmpty()) {
        if (environment.display.isEmpty() && !environment.waylandDisplay.isEmpty()) {
            // A Wayland session without XWayland: the program's own windows go on Wayland.
            plan.platform = kWaylandPlatform;
            plan.waylandDisplayToCheck = environment.waylandDisplay;
            return plan;
        }
        plan.platform = kX11Platform;
    } else if (!isX11Platform(environment.qpaPlatform)) {
        return plan;
    }

    if (!environment.display.isEmpty()) {
        plan.displayToCheck = environment.display;
    } else if (environment.qpaPlatform.isEmpty()) {
        plan.problem =
            QStringLiteral("MARLEK Vesk needs a desktop, and neither DISPLAY nor WAYLAND_DISPLAY is "
                           "set: start it from your desktop session.");
    } else {
        plan.problem =
            QStringLiteral("MARLEK Vesk was asked to run on X11 (QT_QPA_PLATFORM), and DISPLAY is not set.");
    }
    return plan;
}

std::optional<QString> waylandDisplayProblem(const QByteArray& display, const QByteArray& runtimeFolder) {
    // A relative name is a socket in the runtime folder, as the Wayland client library reads it.
    const bool absolute = display.startsWith('/');
    if (!absolute && runtimeFolder.isEmpty()) {
        return QStringLiteral(
                   "MARLEK Vesk cannot reach the Wayland display \"%1\": XDG_RUNTIME_DIR is not set.")
            .arg(QString::fromLocal8Bit(display));
    }
    const QByteArray path = absolute ? display : runtimeFolder + '/' + display;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof address.sun_path) {
        return QStringLiteral("MARLEK Vesk cannot reach the Wayland display \"%1\": its path is too long.")
            .arg(QString::fromLocal8Bit(display));
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answers =
        socket >= 0 && ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (socket >= 0)
        ::close(socket);
    if (answers)
        return std::nullopt;
    return QStringLiteral(
               "MARLEK Vesk cannot reach the Wayland display \"%1\": no compositor answers there, or it "
               "does not let this user in.")
        .arg(QString::fromLocal8Bit(display));
}

std::optional<QString> displayProblem(const QByteArray& display) {
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0)
        return std::nullopt;
    const QString name = QString::fromLocal8Bit(display);
    switch (error) {
    case XCB_CONN_CLOSED_PARSE_ERR:
        return QStringLiteral(
                   "MARLEK Vesk cannot open the X display \"%1\": DISPLAY does not name a display.")
            .arg(name);
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return QStringLiteral(
                   "MARLEK Vesk cannot open the X display \"%1\": the X server has no such screen.")
            .arg(name);
    default:
        return QStringLiteral(
                   "MARLEK Vesk cannot open the X display \"%1\": no X server answers there, or it "
                   "does not let this user in.")
            .arg(name);
    }
}

std::optional<QString> prepareDisplay() {
    const DisplayPlan plan = planDisplay(DisplayEnvironment::current());
    if (!plan.problem.isEmpty())
        return plan.problem;
    if (!plan.platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", plan.platform);
    if (!plan.displayToCheck.isEmpty())
        return displayProblem(plan.displayToCheck);
    if (!plan.waylandDisplayToCheck.isEmpty())
        return waylandDisplayProblem(plan.waylandDisplayToCheck, qgetenv("XDG_RUNTIME_DIR"));
    return std::nullopt;
}

void leaveTerminal() {
    int terminalStreams = 0;
    for (int stream = 0; stream <= 2; ++stream) {
        if (::isatty(stream))
            terminalStreams |= 1 << stream;
    }
    gTerminalStreams = terminalStreams;
    // The terminal's hang-up, and the terminal emulator's own SIGHUP to what it started.
    survive(SIGHUP, letGoOfTerminal);
    // A write to a pipe whose reader is gone (output piped through a program that ended with the
    // terminal) then fails with EPIPE instead of ending the program.
    survive(SIGPIPE, doNothing);
}

} // namespace marlek::Startup
