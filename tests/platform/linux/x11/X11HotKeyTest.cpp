/*
 * Checks that X11HotKey, run without the xcb platform, refuses every registration, holds nothing
 * and never runs the callback.
 */
#include "platform/linux/x11/X11HotKey.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace marlek;

TEST(X11HotKeyTest, WithoutAnXServerNothingIsHeldAndNothingFails) {
    // Under a real X server a registration could succeed, so the test stops there.
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    X11HotKey hotKey;
    bool ran = false;
    EXPECT_FALSE(hotKey.register_([&] { ran = true; }));
    EXPECT_FALSE(hotKey.register_([&] { ran = true; }));
    EXPECT_FALSE(hotKey.isHeld());
    EXPECT_FALSE(ran);
}
