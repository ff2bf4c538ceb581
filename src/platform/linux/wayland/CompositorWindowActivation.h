#pragma once

#include "platform/WindowActivation.h"
#include "platform/linux/wayland/ToplevelSource.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace marlek {

// Brings the program's own windows forward in a Wayland session, through the compositor.
//
// The program's windows are X11 windows on XWayland, and there the compositor decides who has the
// focus. An X11 activation request is dated by the X server's clock, which never saw the key press
// or the click that asked for the window (the desktop's shortcut service and tray heard them), and
// a compositor guarding against focus stealing leaves the window behind the one the user was in
// (sway only marks it urgent; KWin refuses it at its "high" and "extreme" levels). The compositor's own
// activation is asked instead, through the workspace's window source, which lists our windows as it lists
// everyone's. A window shown a moment ago may not be listed yet: the request then waits for the compositor to
// list it, a few seconds at most, and otherwise goes the fallback's way, as it does at once when the
// compositor does not answer. A newer request replaces one still waiting.
//
// Launch feedback is ended the fallback's way: the program's launches are announced on XWayland.
class CompositorWindowActivation : public WindowActivation {
public:
    // `source` belongs to the session's workspace and may go before this object.
    CompositorWindowActivation(ToplevelSource* source, std::shared_ptr<WindowActivation> fallback,
                               std::chrono::milliseconds patience = std::chrono::seconds(3));
    ~CompositorWindowActivation() override;

    void activate(QWindow* window, std::optional<quint32> userTime) override;
    void completeStartup(const QString& startupId) override;

    // Activates the XWayland window with this X id through the compositor once the compositor lists
    // it; `otherwise` runs instead when it does not list it in time, refuses, or does not answer.
    void activateX11Window(quint32 window, std::function<void()> otherwise);

private:
    // Asks the compositor for the waiting request's window if it lists it (giving up when it refuses);
    // whether the request is settled.
    bool settle();
    void giveUp();

    QPointer<ToplevelSource> m_source;
    std::shared_ptr<WindowActivation> m_fallback;
    std::chrono::milliseconds m_patience;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    QTimer* m_deadline = nullptr;
    quint32 m_waiting = 0; // the X id of the window a request waits for; 0 when none waits
    std::function<void()> m_otherwise;
};

} // namespace marlek
