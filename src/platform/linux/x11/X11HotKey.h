#pragma once

#include "platform/HotKey.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <memory>
#include <xcb/xcb.h>

namespace marlek {

// Control+Alt+Super+S as a passive key grab on the root windows, made through Qt's own X connection
// so that the key events reach this process's event loop, where a native event filter takes them.
// (A connection of our own would need a reader of its own, and would take the events away from
// whoever reads the other.)
//
// The keyboard decides which modifier bits Alt and Super are (Super is not always Mod4) and which
// key code the S key has; the grab is made also with NumLock and CapsLock held, since X counts
// them as modifiers too, and made again whenever the keyboard's mapping changes. A grab another
// client holds already is refused by the server; that leaves the combination not held, and the
// next registration tries again. Without an X connection (offscreen, Wayland) nothing is ever held.
class X11HotKey : public HotKey, private QAbstractNativeEventFilter {
public:
    X11HotKey();
    ~X11HotKey() override;

    bool register_(std::function<void()> handler) override;
    std::optional<quint32> lastPressTime() const override { return m_lastPressTime; }

    bool isHeld() const { return !m_grabs.isEmpty(); }

private:
    struct Grab {
        xcb_window_t root;
        xcb_keycode_t keycode;
        uint16_t modifiers;
    };

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    bool grab();
    void ungrab();
    void keyboardChanged();

    xcb_connection_t* m_connection = nullptr;
    std::function<void()> m_handler;
    QList<Grab> m_grabs;
    QList<xcb_keycode_t> m_keycodes;
    uint16_t m_modifiers = 0; // Control, Alt and Super as this keyboard has them
    uint16_t m_locks = 0;     // NumLock and CapsLock: ignored in a key press
    uint8_t m_xkbFirstEvent = 0;
    bool m_regrabPending = false;
    std::optional<quint32> m_lastPressTime;
    // Calls posted to the main thread go through this object, so none outlives the hot key.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};

} // namespace marlek
