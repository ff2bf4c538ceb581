#pragma once

#include <QByteArray>
#include <optional>

struct xcb_connection_t;

namespace marlek {

// The process that owns a window, as the X server knows it from the client's connection (the
// X-Resource extension), not as the window says about itself. The connection to the display is
// made at the first question.
class X11WindowOwner {
public:
    // `display`: the display to ask, $DISPLAY when empty.
    explicit X11WindowOwner(QByteArray display = {});
    ~X11WindowOwner();
    X11WindowOwner(const X11WindowOwner&) = delete;
    X11WindowOwner& operator=(const X11WindowOwner&) = delete;

    // Nothing when there is no display, the server lacks the extension or cannot tell.
    std::optional<qint32> pidOf(quint32 window);

private:
    bool connect();

    QByteArray m_display;
    xcb_connection_t* m_connection = nullptr;
    bool m_tried = false;
    bool m_usable = false;
};

} // namespace marlek
