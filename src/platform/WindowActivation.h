#pragma once

#include <QString>
#include <memory>
#include <optional>

class QWindow;

namespace marlek {

// Brings one of the program's own windows to the front with the keyboard focus, past the window
// manager's focus-stealing prevention: the request carries the time of the user's action that asked
// for it, which the window manager compares with the user's latest action elsewhere. Main thread.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;

    // Asks for `window` (shown already) to become the active window. `userTime` is the display
    // server's time of the user's action (a key press, the start of a launch); without one the
    // request is dated now, which is right for every activation the user asked for a moment ago.
    virtual void activate(QWindow* window, std::optional<quint32> userTime) = 0;

    // Ends the launch feedback (a busy pointer, a spinning task-bar entry) of the launch that carried
    // this startup id, when the launched program handed its work to this one instead of showing a
    // window of its own.
    virtual void completeStartup(const QString& startupId) = 0;

    // The time of the user's action a startup id carries ("..._TIME<decimal>"), if any.
    static std::optional<quint32> timeOfStartupId(const QString& startupId);

    // The process's service: the one installed last, else Qt's own request.
    static WindowActivation& current();
    static void setCurrent(std::shared_ptr<WindowActivation> activation);
};

// Qt's own request, dated by the last event the application saw; no launch feedback to end.
class QtWindowActivation : public WindowActivation {
public:
    void activate(QWindow* window, std::optional<quint32> userTime) override;
    void completeStartup(const QString&) override {}
};

} // namespace marlek
