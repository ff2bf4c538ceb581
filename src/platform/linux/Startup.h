#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What the program settles about its process before the application object exists: which display
// it talks to, and that it outlives the terminal it was started from.
namespace marlek::Startup {

// The environment variables that decide how the program reaches a display; empty when unset.
struct DisplayEnvironment {
    QByteArray qpaPlatform;    // QT_QPA_PLATFORM
    QByteArray display;        // DISPLAY
    QByteArray waylandDisplay; // WAYLAND_DISPLAY

    static DisplayEnvironment current();
};

// What to do about the display before Qt starts.
struct DisplayPlan {
    // The Qt platform to put into QT_QPA_PLATFORM, or empty to leave the variable as it is.
    QByteArray platform;
    // The X display that must answer before Qt tries it, or empty when there is none to check.
    QByteArray displayToCheck;
    // Likewise the Wayland display (WAYLAND_DISPLAY's value), when the program goes on Wayland.
    QByteArray waylandDisplayToCheck;
    // Why the program cannot start, as one line for the terminal; empty when it can.
    QString problem;
};

// The program's windows run on X11 wherever there is an X display, also in a Wayland session
// (through XWayland): the panel's frameless window, its placing and the startup notification rely
// on it. A Wayland session without XWayland gets Qt's Wayland platform instead. A platform chosen
// in QT_QPA_PLATFORM is respected (the headless self-tests use "offscreen"); only an X11 one
// needs an X display.
DisplayPlan planDisplay(const DisplayEnvironment& environment);

// Why the X display cannot be opened, as one line for the terminal; none when it answers.
std::optional<QString> displayProblem(const QByteArray& display);
// Why the Wayland display cannot be reached, as one line for the terminal; none when a compositor
// answers. `display` is WAYLAND_DISPLAY's value: a socket's name in `runtimeFolder`
// (XDG_RUNTIME_DIR), or a full path.
std::optional<QString> waylandDisplayProblem(const QByteArray& display, const QByteArray& runtimeFolder);

// Plans from the process environment, sets QT_QPA_PLATFORM as planned and checks the display.
// Returns the line to print when the program cannot start. Qt itself would abort with a core dump
// and a message about platform plugins instead.
std::optional<QString> prepareDisplay();

// Lets the program outlive the terminal it was started from, which a quit run may close: the
// hang-up that follows ends nothing, the standard streams that were that terminal are let go of
// (so the terminal can close) and lead nowhere from then on, and writes to a pipe whose reader went
// with the terminal fail quietly instead of killing the process. The signals get handlers, not
// "ignore", so that programs started from here (reopened apps) get the default behaviour back
// when they are executed. Call first thing in main, before any thread starts.
void leaveTerminal();

} // namespace marlek::Startup
