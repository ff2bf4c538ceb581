// The hot key on the private X desktop: key presses typed through the XTest extension, as a user's
// keyboard would send them.
#include "platform/linux/x11/X11HotKey.h"
#include "support/Waits.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

using namespace marlek;

namespace {

constexpr xcb_keysym_t kControlL = 0xffe3, kAltL = 0xffe9, kSuperL = 0xffeb, kSuperR = 0xffec;
constexpr xcb_keysym_t kNumLock = 0xff7f, kCapsLock = 0xffe5, kS = 0x0073;

// Modifier rows of the server's modifier map.
constexpr int kMod3Row = 5, kMod4Row = 6;
constexpr uint16_t kMod1 = XCB_MOD_MASK_1, kMod2 = XCB_MOD_MASK_2, kMod4 = XCB_MOD_MASK_4;

// Another client of the desktop: the user's keyboard, or a program that wants the same keys.
class Client {
public:
    Client()
        : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~Client() { xcb_disconnect(m_connection); }

    bool ok() const { return !xcb_connection_has_error(m_connection); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }

    xcb_keycode_t keycode(xcb_keysym_t sym) const {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        return code;
    }

    // Presses the keys in order and lets them go in the reverse order.
    void type(std::initializer_list<xcb_keysym_t> keys) {
        QList<xcb_keycode_t> codes;
        for (const xcb_keysym_t key : keys)
            codes.append(keycode(key));
        typeCodes(codes);
    }
    void typeCodes(const QList<xcb_keycode_t>& codes) {
        for (const xcb_keycode_t code : codes)
            xcb_test_fake_input(m_connection, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto code = codes.crbegin(); code != codes.crend(); ++code)
            xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

    // The modifier bits held or locked now (NumLock and CapsLock show here while they are on).
    uint16_t modifierState() {
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root()), nullptr);
        const uint16_t mask = reply ? reply->mask & 0xff : 0;
        std::free(reply);
        return mask;
    }

    // A passive grab of the key with exactly these modifiers; false when the server refused it.
    bool grab(xcb_keysym_t key, uint16_t modifiers) {
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 0, root(), modifiers, keycode(key),
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return !error;
    }
    void ungrab(xcb_keysym_t key, uint16_t modifiers) {
        xcb_ungrab_key(m_connection, keycode(key), root(), modifiers);
        sync();
    }

    // Moves the Super keys from Mod4 to Mod3, as some keyboard layouts have them.
    bool moveSuperToMod3() {
        xcb_get_modifier_mapping_reply_t* reply =
            xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr);
        if (!reply)
            return false;
        const int per = reply->keycodes_per_modifier;
        QList<xcb_keycode_t> map(xcb_get_modifier_mapping_keycodes(reply),
                                 xcb_get_modifier_mapping_keycodes(reply) + 8 * per);
        std::free(reply);
        const QList<xcb_keycode_t> supers{keycode(kSuperL), keycode(kSuperR)};
        for (int i = 0; i < per; ++i) {
            if (supers.contains(map[kMod4Row * per + i]))
                map[kMod4Row * per + i] = 0;
        }
        int slot = 0;
        for (const xcb_keycode_t super : supers) {
            while (slot < per && map[kMod3Row * per + slot] != 0)
                ++slot;
            if (super == 0 || slot == per)
                return false;
            map[kMod3Row * per + slot] = super;
        }
        xcb_set_modifier_mapping_reply_t* set = xcb_set_modifier_mapping_reply(
            m_connection, xcb_set_modifier_mapping(m_connection, uint8_t(per), map.constData()), nullptr);
        const bool done = set && set->status == XCB_MAPPING_STATUS_SUCCESS;
        std::free(set);
        return done;
    }

    // Moves the S key's symbols to a key code that had none; returns that key code, 0 when none is
    // free.
    xcb_keycode_t moveSToAFreeKey() {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const xcb_keycode_t first = setup->min_keycode;
        const int count = setup->max_keycode - first + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, first, uint8_t(count)), nullptr);
        if (!reply)
            return 0;
        const int per = reply->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const xcb_keycode_t old = keycode(kS);
        xcb_keycode_t free = 0;
        for (int i = count - 1; i >= 0 && !free; --i) {
            if (std::all_of(syms + i * per, syms + (i + 1) * per, [](xcb_keysym_t sym) { return sym == 0; }))
                free = xcb_keycode_t(first + i);
        }
        QList<xcb_keysym_t> moved(syms + (old - first) * per, syms + (old - first + 1) * per);
        std::free(reply);
        if (!free || !old)
            return 0;
        const QList<xcb_keysym_t> none(per, 0);
        xcb_change_keyboard_mapping(m_connection, 1, free, uint8_t(per), moved.constData());
        xcb_change_keyboard_mapping(m_connection, 1, old, uint8_t(per), none.constData());
        sync();
        return free;
    }

private:
    void sync() {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection;
};

// Every key press that reaches this process's X connection, before the hot key's filter sees it.
class KeyPresses : public QAbstractNativeEventFilter {
public:
    KeyPresses() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~KeyPresses() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    QList<std::pair<xcb_keycode_t, uint16_t>> seen; // key code and modifier state

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
            const auto* key = static_cast<const xcb_key_press_event_t*>(message);
            seen.append({key->detail, uint16_t(key->state & 0xff)});
        }
        return false;
    }
};

class X11HotKeyIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "not on the session's X server";
        ASSERT_TRUE(user.ok());
    }

    std::function<void()> counter() {
        return [this] {
            ++runs;
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    bool waitForRuns(int count) {
        return test::waitUntil([&] { return runs >= count; });
    }

    Client user;
    int runs = 0;
    bool onMainThread = true;
};

} // namespace

TEST_F(X11HotKeyIntegrationTest, TheCombinationRunsTheHandlerAlsoWithNumLockAndCapsLockOn) {
    X11HotKey hotKey;
    ASSERT_TRUE(hotKey.register_(counter()));

    user.type({kControlL, kAltL, kSuperL, kS});
    ASSERT_TRUE(waitForRuns(1));

    user.type({kNumLock});
    ASSERT_EQ(user.modifierState() & kMod2, kMod2) << "NumLock did not turn on";
    user.type({kControlL, kAltL, kSuperL, kS});
    ASSERT_TRUE(waitForRuns(2));

    user.type({kCapsLock});
    ASSERT_EQ(user.modifierState() & XCB_MOD_MASK_LOCK, XCB_MOD_MASK_LOCK) << "CapsLock did not turn on";
    user.type({kControlL, kAltL, kSuperL, kS});
    ASSERT_TRUE(waitForRuns(3));
    EXPECT_TRUE(onMainThread);
}

TEST_F(X11HotKeyIntegrationTest, ControlAltSWithoutSuperRunsNothing) {
    X11HotKey hotKey;
    ASSERT_TRUE(hotKey.register_(counter()));
    KeyPresses presses;
    const xcb_keycode_t s = user.keycode(kS);

    user.type({kControlL, kAltL, kS});
    user.type({kControlL, kAltL, kSuperL, kS});
    // Once the full combination has reached this process, so has everything typed before it, and
    // the handler calls it caused have been posted in the same order.
    ASSERT_TRUE(test::waitUntil([&] {
        return std::any_of(presses.seen.cbegin(), presses.seen.cend(),
                           [&](const auto& press) { return press.first == s && (press.second & kMod4); });
    }));
    ASSERT_TRUE(waitForRuns(1));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(runs, 1);
}

TEST_F(X11HotKeyIntegrationTest, AGrabAnotherClientHoldsIsReportedAndTriedAgainAtTheNextRegistration) {
    Client other;
    ASSERT_TRUE(other.grab(kS, XCB_MOD_MASK_CONTROL | kMod1 | kMod4));

    X11HotKey hotKey;
    EXPECT_FALSE(hotKey.register_(counter()));
    EXPECT_FALSE(hotKey.isHeld());
    // Refused in part, it let go of the rest too: the variant with NumLock is free for others.
    ASSERT_TRUE(other.grab(kS, XCB_MOD_MASK_CONTROL | kMod1 | kMod4 | kMod2));
    other.ungrab(kS, XCB_MOD_MASK_CONTROL | kMod1 | kMod4 | kMod2);
    EXPECT_FALSE(hotKey.register_(counter()));

    other.ungrab(kS, XCB_MOD_MASK_CONTROL | kMod1 | kMod4);
    ASSERT_TRUE(hotKey.register_(counter()));
    user.type({kControlL, kAltL, kSuperL, kS});
    EXPECT_TRUE(waitForRuns(1));
}

TEST_F(X11HotKeyIntegrationTest, FollowsTheKeyboardsOwnModifiersAndItsMappingChanges) {
    // Super on Mod3 rather than Mod4, before the key is taken.
    ASSERT_TRUE(user.moveSuperToMod3());
    X11HotKey hotKey;
    ASSERT_TRUE(hotKey.register_(counter()));
    user.type({kControlL, kAltL, kSuperL, kS});
    ASSERT_TRUE(waitForRuns(1));

    // The S key moves to another key code while the key is held: it is taken again there. The new
    // grab follows the mapping change, so the first few presses may come before it.
    const xcb_keycode_t moved = user.moveSToAFreeKey();
    ASSERT_NE(moved, 0);
    const QList<xcb_keycode_t> combination{user.keycode(kControlL), user.keycode(kAltL),
                                           user.keycode(kSuperL), moved};
    constexpr int retypeMs = 500;
    for (int attempt = 0; attempt < test::patience.count() / retypeMs && runs < 2; ++attempt) {
        user.typeCodes(combination);
        (void)QTest::qWaitFor([&] { return runs >= 2; }, retypeMs);
    }
    EXPECT_EQ(runs, 2);
}

TEST_F(X11HotKeyIntegrationTest, ALaterRegistrationOnlyReplacesTheHandler) {
    X11HotKey hotKey;
    int firstRuns = 0;
    ASSERT_TRUE(hotKey.register_([&] { ++firstRuns; }));
    ASSERT_TRUE(hotKey.register_(counter()));
    user.type({kControlL, kAltL, kSuperL, kS});
    ASSERT_TRUE(waitForRuns(1));
    EXPECT_EQ(firstRuns, 0);
}
