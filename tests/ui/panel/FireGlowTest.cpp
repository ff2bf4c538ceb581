// The fire glow's timing: how it rises, breathes and fades at chosen moments, driven by setting the
// animations' time.
#include "ui/panel/FireGlow.h"

#include "PanelFixture.h"
#include "ui/panel/RedButton.h"

#include <QWidget>

namespace marlek::test {
namespace {

class FireGlowTest : public ::testing::Test {
protected:
    void SetUp() override { FireGlow::still = false; }
    void TearDown() override { FireGlow::still = false; }

    QWidget host;
    FireGlow glow{&host};
};

TEST_F(FireGlowTest, ItRisesIn025SecondsAndBreathesBetween38And100Percent) {
    glow.setOn(true);
    QTimeLine& fade = glow.fade();
    QTimeLine& breath = glow.breath();
    ASSERT_EQ(fade.duration(), 250);
    ASSERT_EQ(breath.duration(), 1250);
    EXPECT_EQ(breath.loopCount(), 0); // forever

    fade.setCurrentTime(0);
    EXPECT_EQ(glow.visibleOpacity(), 0.0);
    fade.setCurrentTime(125);
    // Ease-out: well past half-way at half the time.
    EXPECT_GT(glow.fadeOpacity(), 0.6);
    EXPECT_LT(glow.fadeOpacity(), 0.9);
    fade.setCurrentTime(250);
    EXPECT_EQ(glow.fadeOpacity(), 1.0);

    struct Sample {
        int ms;
        double breath;
    };
    // Lowest at the start of each breath, full at 35% of it (437.5 ms).
    for (const Sample& s :
         {Sample{0, 0.38}, Sample{437, 1.0}, Sample{438, 1.0}, Sample{1250, 0.38}, Sample{2500, 0.38}}) {
        breath.setCurrentTime(s.ms);
        EXPECT_NEAR(glow.breathOpacity(), s.breath, 0.002) << s.ms;
        EXPECT_NEAR(glow.visibleOpacity(), s.breath, 0.002) << s.ms;
    }
    // Rising with ease-out (fast, then slow), falling with ease-in-out.
    breath.setCurrentTime(219); // half of the rise
    EXPECT_GT(glow.breathOpacity(), 0.38 + 0.62 * 0.6);
    breath.setCurrentTime(844); // half of the fall
    EXPECT_NEAR(glow.breathOpacity(), 0.69, 0.01);
}

TEST_F(FireGlowTest, SwitchedOffItFadesIn09SecondsFromWhatItShowedAndThenStopsBreathing) {
    glow.setOn(true);
    glow.fade().setCurrentTime(125);
    const double shown = glow.fadeOpacity();
    glow.setOn(false);
    QTimeLine& fade = glow.fade();
    EXPECT_EQ(fade.duration(), 900);
    EXPECT_DOUBLE_EQ(glow.fadeFrom(), shown);
    fade.setCurrentTime(450);
    // Ease-in: slow at first.
    EXPECT_GT(glow.fadeOpacity(), shown * 0.5);
    EXPECT_EQ(glow.breath().state(), QTimeLine::Running);
    fade.setCurrentTime(900);
    EXPECT_EQ(glow.visibleOpacity(), 0.0);
    EXPECT_EQ(glow.breath().state(), QTimeLine::NotRunning);
}

TEST_F(FireGlowTest, SwitchedOnDuringAFadeOutItRisesFromThereWithAFreshBreathThatTheOldFadeDoesNotStop) {
    glow.setOn(true);
    glow.fade().setCurrentTime(250);
    glow.breath().setCurrentTime(600);
    glow.setOn(false);
    glow.fade().setCurrentTime(450);
    const double shown = glow.fadeOpacity();
    ASSERT_GT(shown, 0.0);
    ASSERT_LT(shown, 1.0);

    glow.setOn(true);
    EXPECT_DOUBLE_EQ(glow.fadeFrom(), shown);
    EXPECT_EQ(glow.fade().duration(), 250);
    EXPECT_NEAR(glow.breathOpacity(), 0.38, 1e-9);
    glow.fade().setCurrentTime(250);
    EXPECT_EQ(glow.breath().state(), QTimeLine::Running);
    EXPECT_EQ(glow.visibleOpacity(), glow.breathOpacity());
}

TEST_F(FireGlowTest, RepeatingTheStateChangesNothing) {
    glow.setOn(true);
    glow.fade().setCurrentTime(100);
    glow.breath().setCurrentTime(300);
    glow.setOn(true);
    EXPECT_EQ(glow.fade().currentTime(), 100);
    EXPECT_EQ(glow.breath().currentTime(), 300);
    glow.setOn(false);
    glow.fade().setCurrentTime(200);
    glow.setOn(false);
    EXPECT_EQ(glow.fade().currentTime(), 200);
    EXPECT_EQ(glow.fadeTo(), 0.0);
}

TEST_F(FireGlowTest, ForStillPicturesItIsThePictureAt92PercentWithoutAnimating) {
    FireGlow::still = true;
    FireGlow still(&host);
    EXPECT_EQ(still.visibleOpacity(), 0.0);
    still.setOn(true);
    EXPECT_EQ(still.visibleOpacity(), 0.92);
    EXPECT_EQ(still.fade().state(), QTimeLine::NotRunning);
    EXPECT_EQ(still.breath().state(), QTimeLine::NotRunning);
    still.setOn(false);
    EXPECT_EQ(still.visibleOpacity(), 0.0);
}

class FireGlowInThePanelTest : public PanelTest {};

TEST_F(FireGlowInThePanelTest, ItNeverTakesThePointer) {
    make();
    showPress(AppModel::Stage::preview, {madeUp(1, QStringLiteral("Firefox"), Verdict::quit)});
    ASSERT_TRUE(panel->fireGlow()->isOn());
    // Redrawn about thirty times a second.
    EXPECT_EQ(panel->fireGlow()->breath().updateInterval(), 33);
    // Under the glow: the red button, and bare panel (which moves the window) around it.
    EXPECT_EQ(panel->childAt(220, 200), panel->bigButton());
    EXPECT_EQ(panel->childAt(220, 60), nullptr);
    EXPECT_NE(panel->fireGlow()->inkBounds(), QRect());
    EXPECT_TRUE(panel->fireGlow()->inkBounds().contains(220, 60));
}

} // namespace
} // namespace marlek::test
