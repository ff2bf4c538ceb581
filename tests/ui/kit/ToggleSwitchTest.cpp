/*
 * Checks that ToggleSwitch flips on a click on either its switch or its label, and that clicked
 * carries the new state. When disabled it must ignore clicks. When on, its track is drawn in the
 * palette's highlight colour; when off, in a grey.
 */
#include "ui/kit/ToggleSwitch.h"

#include "Rendering.h"
#include "ui/kit/DarkPalette.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace marlek {
namespace {

TEST(ToggleSwitchTest, TheLabelAndTheSwitchBothFlipItUnlessDisabled) {
    ToggleSwitch toggle(QStringLiteral("開機時自動執行"));
    toggle.resize(360, toggle.sizeHint().height());
    DarkPalette::apply(&toggle);
    QSignalSpy flips(&toggle, &QAbstractButton::clicked);

    QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.switchRect().center());
    EXPECT_TRUE(toggle.isChecked());
    // A point near the left edge lies on the label, which flips the switch as well.
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(10, toggle.height() / 2));
    EXPECT_FALSE(toggle.isChecked());
    ASSERT_EQ(flips.size(), 2);
    EXPECT_TRUE(flips[0][0].toBool());
    EXPECT_FALSE(flips[1][0].toBool());
    // The switch sits at the trailing edge of the width given.
    EXPECT_EQ(toggle.switchRect().right(), toggle.width() - 2);

    // Once disabled, a click neither changes the state nor emits clicked, so the spy stays at two.
    toggle.setEnabled(false);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.switchRect().center());
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(flips.size(), 2);
}

TEST(ToggleSwitchTest, OnIsDrawnInTheAccentOffInGrey) {
    ToggleSwitch toggle(QStringLiteral("Open at login"));
    DarkPalette::apply(&toggle);
    toggle.resize(360, toggle.sizeHint().height());
    // Just inside the track's left end, clear of the knob when on.
    const QPoint leftEnd = toggle.switchRect().topLeft() + QPoint(4, toggle.switchRect().height() / 2);
    const QColor off = test::render(toggle, 1).pixelColor(leftEnd);
    toggle.setChecked(true);
    const QColor on = test::render(toggle, 1).pixelColor(leftEnd);
    // On, the track's colour is exactly the palette's Highlight.
    EXPECT_EQ(on.rgb(), DarkPalette::palette().color(QPalette::Highlight).rgb());
    EXPECT_LT(std::abs(off.red() - off.blue()), 10); // a grey
    test::keepRendering(test::render(toggle), QStringLiteral("toggle-switch-on"));
}

} // namespace
} // namespace marlek
