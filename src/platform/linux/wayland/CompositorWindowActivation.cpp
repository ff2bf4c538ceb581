/*
 * On an X11 (xcb) platform a request goes through the compositor's toplevel list; on any other
 * platform it goes straight to the fallback. A request records its X id and its `otherwise`
 * callback, settles at once if the window is listed, and otherwise arms the single-shot deadline.
 * Each `changed` signal retries while a request waits, and the deadline or the source's
 * destruction gives up and runs the callback. Only one request waits: a new one overwrites
 * `m_waiting` and `m_otherwise`, so the earlier callback is dropped without running.
 */
#include "platform/linux/wayland/CompositorWindowActivation.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <utility>

namespace marlek {

CompositorWindowActivation::CompositorWindowActivation(ToplevelSource* source,
                                                       std::shared_ptr<WindowActivation> fallback,
                                                       std::chrono::milliseconds patience)
    : m_source(source)
    , m_fallback(std::move(fallback))
    , m_patience(patience) {
    // The timer and every connection hang on `m_context`, which dies with this object, so no
    // lambda capturing `this` can fire afterwards.
    m_deadline = new QTimer(m_context.get());
    m_deadline->setSingleShot(true);
    QObject::connect(m_deadline, &QTimer::timeout, m_context.get(), [this] { giveUp(); });
    if (m_source) {
        QObject::connect(m_source, &ToplevelSource::changed, m_context.get(), [this] {
            if (m_waiting != 0)
                settle();
        });
        QObject::connect(m_source, &QObject::destroyed, m_context.get(), [this] { giveUp(); });
    }
}

CompositorWindowActivation::~CompositorWindowActivation() = default;

void CompositorWindowActivation::activate(QWindow* window, std::optional<quint32> userTime) {
    if (!window)
        return;
    if (QGuiApplication::platformName() != u"xcb") {
        m_fallback->activate(window, userTime);
        return;
    }
    activateX11Window(quint32(window->winId()),
                      [fallback = m_fallback, window = QPointer<QWindow>(window), userTime] {
                          if (window)
                              fallback->activate(window, userTime);
                      });
}

void CompositorWindowActivation::completeStartup(const QString& startupId) {
    m_fallback->completeStartup(startupId);
}

void CompositorWindowActivation::activateX11Window(quint32 window, std::function<void()> otherwise) {
    m_waiting = window;
    m_otherwise = std::move(otherwise);
    // 0 also means "nothing waits" in `m_waiting`, so it cannot be waited for; it, a gone source
    // and an unanswering one all take the fallback at once.
    if (window == 0 || !m_source || !m_source->isConnected()) {
        giveUp();
        return;
    }
    if (!settle())
        m_deadline->start(m_patience);
}

bool CompositorWindowActivation::settle() {
    if (!m_source)
        return false;
    for (const Toplevel& toplevel : m_source->toplevels()) {
        // X ids are unique on the display: the window is ours whoever the compositor says owns it.
        if (toplevel.x11Window != m_waiting)
            continue;
        if (m_source->activate(toplevel.handle)) {
            m_deadline->stop();
            m_waiting = 0;
            m_otherwise = nullptr;
        } else {
            // A refusal also counts as settled: the fallback has already run.
            giveUp();
        }
        return true;
    }
    return false;
}

void CompositorWindowActivation::giveUp() {
    m_deadline->stop();
    m_waiting = 0;
    // Taken out first: what it runs may ask for another activation.
    const std::function<void()> otherwise = std::exchange(m_otherwise, nullptr);
    if (otherwise)
        otherwise();
}

} // namespace marlek
