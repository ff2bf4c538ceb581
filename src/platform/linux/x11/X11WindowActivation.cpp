#include "platform/linux/x11/X11WindowActivation.h"

#include "platform/linux/x11/X11StartupNotification.h"

#include <QGuiApplication>
#include <QWindow>

namespace marlek {

namespace {
// The source field of _NET_ACTIVE_WINDOW: the request comes from the application itself, which the
// window manager then judges by the time it carries.
constexpr uint32_t activationFromApplication = 1;
} // namespace

X11WindowActivation::X11WindowActivation() = default;
X11WindowActivation::~X11WindowActivation() = default;

bool X11WindowActivation::connect() {
    if (m_tried)
        return m_connection != nullptr;
    m_tried = true;
    if (QGuiApplication::platformName() != u"xcb")
        return false;
    auto connection = std::make_unique<X11Connection>();
    X11Connection* raw = connection.get();
    if (!connection->open(QByteArray(), m_context.get(), [raw] {
            for (xcb_generic_event_t* event : raw->takeEvents())
                std::free(event);
        }))
        return false;
    // Nothing on the root window is of interest here: only the answers this service asks for.
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection->raw(), connection->root(), XCB_CW_EVENT_MASK, &none);
    xcb_flush(connection->raw());
    m_connection = std::move(connection);
    return true;
}

void X11WindowActivation::activate(QWindow* window, std::optional<quint32> userTime) {
    if (!window)
        return;
    if (!connect()) {
        window->requestActivate();
        return;
    }
    // The window may have been shown a moment ago: its map request goes out on Qt's connection
    // before this request on ours, so that the window manager manages the window when it is asked.
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        xcb_flush(x11->connection());
    const xcb_timestamp_t time = userTime.value_or(m_connection->serverTime());
    const QWindow* focused = QGuiApplication::focusWindow();
    m_connection->sendClientMessage(
        m_connection->root(), xcb_window_t(window->winId()), m_connection->atom(NET_ACTIVE_WINDOW),
        {activationFromApplication, time, focused ? uint32_t(focused->winId()) : uint32_t(XCB_WINDOW_NONE)},
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, false);
    xcb_flush(m_connection->raw());
}

void X11WindowActivation::completeStartup(const QString& startupId) {
    if (startupId.isEmpty() || !connect())
        return;
    m_connection->sendStartupMessage(X11StartupNotification::message("remove", {{"ID", startupId}}));
}

} // namespace marlek
