/*
 * Turns the environment variables that the session script sets into a skip reason and into command
 * lines. asUser wraps a program in setpriv and env -i, so it runs as the session's user with only
 * the variables it lists. startTestApp and startX11TestApp then split that list into program and
 * arguments for TestApp.
 */
#include "WaylandSession.h"

namespace marlek::test::WaylandSession {

// A non-empty VESK_SESSION_SKIP is returned as the reason, word for word. Otherwise the session
// counts as present only when both VESK_SESSION_UID and WAYLAND_DISPLAY are non-empty.
QString unavailable() {
    const QString skip = qEnvironmentVariable("VESK_SESSION_SKIP");
    if (!skip.isEmpty())
        return skip;
    if (qEnvironmentVariableIsEmpty("VESK_SESSION_UID") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("not started in a headless Wayland session (scripts/*-session.sh)");
    return {};
}

// setpriv switches to the session's uid and gid and drops supplementary groups. env -i then
// discards the test program's inherited environment, so only the variables below reach `program`.
// A variable the script left unset gives an empty value, such as "HOME=".
QStringList asUser(const QString& program, const QStringList& arguments) {
    const auto variable = [](const char* name) { return qEnvironmentVariable(name); };
    return QStringList{
               QStringLiteral("/usr/bin/setpriv"),
               QStringLiteral("--reuid=") + variable("VESK_SESSION_UID"),
               QStringLiteral("--regid=") + variable("VESK_SESSION_GID"),
               QStringLiteral("--clear-groups"),
               QStringLiteral("--"),
               QStringLiteral("/usr/bin/env"),
               QStringLiteral("-i"),
               QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"),
               QStringLiteral("LANG=C.UTF-8"),
               QStringLiteral("HOME=") + variable("VESK_SESSION_HOME"),
               QStringLiteral("XDG_RUNTIME_DIR=") + variable("VESK_SESSION_RUNTIME"),
               QStringLiteral("XDG_DATA_DIRS=/usr/local/share:/usr/share"),
               QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + variable("VESK_SESSION_BUS"),
               QStringLiteral("WAYLAND_DISPLAY=") + variable("WAYLAND_DISPLAY"),
               QStringLiteral("QT_QPA_PLATFORM=wayland"),
               QStringLiteral("GDK_BACKEND=wayland"),
               QStringLiteral("NO_AT_BRIDGE=1"),
               program,
           } +
           arguments;
}

QString testAppPath() {
    return QStringLiteral(VESK_WAYLAND_TEST_APP_PATH);
}

// takeFirst removes /usr/bin/setpriv, which becomes the program to start; every other element, the
// wrapped program included, is passed to TestApp as its arguments.
std::unique_ptr<TestApp> startTestApp(const QStringList& arguments) {
    QStringList command = asUser(testAppPath(), arguments);
    const QString program = command.takeFirst();
    return std::make_unique<TestApp>(command, program);
}

QString x11Display() {
    return qEnvironmentVariable("VESK_SESSION_X11_DISPLAY");
}

// A second env inside the first adds DISPLAY, giving setpriv … env -i … /usr/bin/env
// DISPLAY=<display> <X11 test app> <arguments>. The X11 app comes from marlek::test::testAppPath,
// not from this namespace's Wayland test app.
std::unique_ptr<TestApp> startX11TestApp(const QStringList& arguments) {
    QStringList command = asUser(
        QStringLiteral("/usr/bin/env"),
        QStringList{QStringLiteral("DISPLAY=") + x11Display(), marlek::test::testAppPath()} + arguments);
    const QString program = command.takeFirst();
    return std::make_unique<TestApp>(command, program);
}

} // namespace marlek::test::WaylandSession
