#include "platform/linux/x11/X11HotKey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb_keysyms.h>

namespace marlek {

namespace {

// Keysyms of the keys involved.
constexpr xcb_keysym_t kS = 0x0073;
constexpr xcb_keysym_t kAltL = 0xffe9, kAltR = 0xffea;
constexpr xcb_keysym_t kSuperL = 0xffeb, kSuperR = 0xffec;
constexpr xcb_keysym_t kNumLock = 0xff7f;

// XKB's event kinds that change the keyboard's mapping.
constexpr uint8_t kXkbNewKeyboardNotify = 0;
constexpr uint8_t kXkbMapNotify = 1;

xcb_connection_t* qtConnection() {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The modifier bits that Alt, Super and NumLock are on this keyboard; 0 for a key no modifier has.
struct ModifierBits {
    uint16_t alt = 0;
    uint16_t super = 0;
    uint16_t numLock = 0;
};

ModifierBits readModifierBits(xcb_connection_t* connection, xcb_key_symbols_t* symbols) {
    ModifierBits bits;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (!reply)
        return bits;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    // Shift, Lock and Control are fixed; the others are Mod1 to Mod5. The first that has the key
    // stands for it.
    for (int modifier = 3; modifier < 8; ++modifier) {
        const uint16_t bit = uint16_t(1u << modifier);
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            if (keycode == 0)
                continue;
            for (int column = 0; column < 4; ++column) {
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, keycode, column);
                if ((sym == kAltL || sym == kAltR) && !bits.alt)
                    bits.alt = bit;
                else if ((sym == kSuperL || sym == kSuperR) && !bits.super)
                    bits.super = bit;
                else if (sym == kNumLock && !bits.numLock)
                    bits.numLock = bit;
            }
        }
    }
    std::free(reply);
    return bits;
}

uint8_t xkbFirstEvent(xcb_connection_t* connection) {
    const char name[] = "XKEYBOARD";
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(std::strlen(name)), name), nullptr);
    const uint8_t first = reply && reply->present ? reply->first_event : 0;
    std::free(reply);
    return first;
}

} // namespace

X11HotKey::X11HotKey() = default;

X11HotKey::~X11HotKey() {
    // At the end of the process the application, and its connection, may be gone already.
    if (!m_connection || !QCoreApplication::instance() || qtConnection() != m_connection)
        return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    ungrab();
}

bool X11HotKey::register_(std::function<void()> handler) {
    m_handler = std::move(handler);
    if (isHeld())
        return true;
    if (!m_connection) {
        m_connection = qtConnection();
        if (!m_connection)
            return false;
        m_xkbFirstEvent = xkbFirstEvent(m_connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    return grab();
}

bool X11HotKey::grab() {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
    if (!symbols)
        return false;
    const ModifierBits bits = readModifierBits(m_connection, symbols);
    m_keycodes.clear();
    if (xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols, kS)) {
        for (xcb_keycode_t* keycode = keycodes; *keycode != XCB_NO_SYMBOL; ++keycode)
            m_keycodes.append(*keycode);
        std::free(keycodes);
    }
    xcb_key_symbols_free(symbols);
    if (!bits.alt || !bits.super || m_keycodes.isEmpty())
        return false; // this keyboard cannot type the combination

    m_modifiers = XCB_MOD_MASK_CONTROL | bits.alt | bits.super;
    m_locks = XCB_MOD_MASK_LOCK | bits.numLock;
    QList<uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (bits.numLock)
        variants += {bits.numLock, uint16_t(bits.numLock | XCB_MOD_MASK_LOCK)};

    QList<std::pair<Grab, xcb_void_cookie_t>> requests;
    for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); screen.rem;
         xcb_screen_next(&screen)) {
        for (const xcb_keycode_t keycode : std::as_const(m_keycodes)) {
            for (const uint16_t variant : std::as_const(variants)) {
                const Grab grab{screen.data->root, keycode, uint16_t(m_modifiers | variant)};
                requests.append(
                    {grab, xcb_grab_key_checked(m_connection, 0, grab.root, grab.modifiers, grab.keycode,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
            }
        }
    }
    bool refused = false;
    for (const auto& [grab, cookie] : std::as_const(requests)) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            refused = true; // BadAccess: another client holds this combination
            std::free(error);
        } else {
            m_grabs.append(grab);
        }
    }
    // Half a combination would answer with NumLock on but not off: all of it or nothing.
    if (refused)
        ungrab();
    return !refused;
}

void X11HotKey::ungrab() {
    for (const Grab& grab : std::as_const(m_grabs))
        xcb_ungrab_key(m_connection, grab.keycode, grab.root, grab.modifiers);
    const bool held = !m_grabs.isEmpty();
    m_grabs.clear();
    if (!held)
        return;
    // A round trip: once this returns the server has let the keys go, so another program's grab
    // that comes after it cannot be refused on our account.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void X11HotKey::keyboardChanged() {
    m_regrabPending = false;
    if (!isHeld())
        return; // the next registration grabs with the new mapping
    ungrab();
    grab();
}

bool X11HotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        const uint16_t modifiers = key->state & 0xff & ~m_locks;
        if (!isHeld() || modifiers != m_modifiers || !m_keycodes.contains(key->detail))
            return false;
        // The handler runs after this event, and may register again meanwhile.
        if (kind == XCB_KEY_PRESS) {
            m_lastPressTime = key->time;
            QMetaObject::invokeMethod(
                m_context.get(),
                [this] {
                    if (m_handler)
                        m_handler();
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    const bool mappingChanged =
        (kind == XCB_MAPPING_NOTIFY &&
         reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER) ||
        (m_xkbFirstEvent && kind == m_xkbFirstEvent &&
         (event->pad0 == kXkbNewKeyboardNotify || event->pad0 == kXkbMapNotify));
    // A change comes in bursts of events; one grab after the burst will do, and it is not made
    // from inside the event's own delivery.
    if (mappingChanged && !m_regrabPending) {
        m_regrabPending = true;
        QTimer::singleShot(0, m_context.get(), [this] { keyboardChanged(); });
    }
    return false;
}

} // namespace marlek
