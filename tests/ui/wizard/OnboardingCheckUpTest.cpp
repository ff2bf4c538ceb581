// The wizard's frame, step marks and transitions, the welcome and the machine check-up.
#include "Rendering.h"
#include "WizardFixture.h"
#include "core/Lang.h"
#include "support/Languages.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Curves.h"
#include "ui/kit/LinearProgress.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/CheckUpStep.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/ScoreRing.h"
#include "ui/wizard/SpecRow.h"
#include "ui/wizard/StepIndicator.h"
#include "ui/wizard/StepStack.h"
#include "ui/wizard/WelcomeStep.h"

#include <QLabel>
#include <cmath>
#include <numbers>

namespace marlek {
namespace {

using namespace std::chrono_literals;
using test::WizardTest;

// Adds to WizardTest a reader of the check-up's fact rows as key and value text pairs, in display
// order.
class OnboardingCheckUpTest : public WizardTest {
protected:
    QList<std::pair<QString, QString>> facts() {
        QList<std::pair<QString, QString>> shown;
        for (SpecRow* row : page<CheckUpStep>().factRows())
            shown.append({row->keyLabel()->text(), row->valueLabel()->text()});
        return shown;
    }
};

// The caption changes every five ticks; each pair below checks both ends of a span, 0 and 4, 5 and
// 9, and so on, while the ring, button and hardware facts stay hidden.
TEST_F(OnboardingCheckUpTest, TheReportAppearsAllAtOnceWhenTheBarIsFull) {
    make();
    page<WelcomeStep>().button()->click();
    settle();
    ASSERT_EQ(view->step(), 1);
    CheckUpStep& checkUp = page<CheckUpStep>();
    // The machine was read at once, yet nothing of it shows before the twentieth tick.
    const std::pair<int, const char*> captions[] = {
        {0, "讀取晶片…"},
        {4, "讀取晶片…"},
        {5, "測量記憶體…"},
        {9, "測量記憶體…"},
        {10, "檢查硬碟空間…"},
        {14, "檢查硬碟空間…"},
        {15, "確認 Apple Intelligence…"},
        {19, "確認 Apple Intelligence…"},
    };
    // tick holds the last time advanced to, so the clock moves only by the gap; from 5 to 9 it
    // advances four scanTicks.
    int tick = 0;
    for (const auto& [at, caption] : captions) {
        SCOPED_TRACE(at);
        clock->advance(test::WizardTiming::scanTick * (at - tick));
        tick = at;
        // Progress is at divided by scanTicks, and the view and the bar report the same value.
        EXPECT_DOUBLE_EQ(view->scanProgress(), double(at) / test::WizardTiming::scanTicks);
        EXPECT_DOUBLE_EQ(checkUp.bar()->value(), double(at) / test::WizardTiming::scanTicks);
        EXPECT_EQ(checkUp.caption()->text(), QString::fromUtf8(caption));
        EXPECT_TRUE(checkUp.bar()->isVisible());
        EXPECT_FALSE(view->hw().has_value());
        EXPECT_EQ(checkUp.ring(), nullptr);
        EXPECT_EQ(checkUp.button(), nullptr);
    }
    // One millisecond short of the final tick there is still no ring; the last millisecond
    // completes the scan, so the report appears exactly on the tick boundary.
    clock->advance(test::WizardTiming::scanTick - 1ms);
    EXPECT_EQ(checkUp.ring(), nullptr);
    clock->advance(1ms);
    // ASSERT because the ring is dereferenced just below.
    ASSERT_TRUE(view->scanDone());
    ASSERT_NE(checkUp.ring(), nullptr);
    EXPECT_TRUE(checkUp.ring()->isVisible());
    EXPECT_TRUE(checkUp.facts()->isVisible());
    EXPECT_TRUE(checkUp.button()->isVisible());
    // Once the report shows, the bar and its caption give way to it.
    EXPECT_FALSE(checkUp.bar()->isVisible());
    EXPECT_FALSE(checkUp.caption()->isVisible());
}

TEST_F(OnboardingCheckUpTest, AFastProcessorIsMeasuredWhileTheBarFillsAndTheReportWaitsForIt) {
    // This estimate does not finish until release() is called; calls() shows the welcome click
    // started it exactly once.
    test::FakePressEstimate& estimate = setPressSeconds(test::slowPCSeconds(), true);
    make();
    page<WelcomeStep>().button()->click();
    EXPECT_EQ(estimate.calls(), 1);
    // The full scan time passes, so only the unfinished measurement holds back the report.
    clock->advance(OnboardingView::scanTick * OnboardingView::scanTicks);
    settle();
    // The bar is full, the measurement is not done: no report yet.
    EXPECT_DOUBLE_EQ(view->scanProgress(), 1.0);
    EXPECT_FALSE(view->scanDone());
    EXPECT_EQ(page<CheckUpStep>().ring(), nullptr);
    estimate.release();
    // The measurement ends asynchronously after release, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return view->scanDone(); }));
    EXPECT_NE(page<CheckUpStep>().ring(), nullptr);
    EXPECT_EQ(view->pressSeconds(), test::slowPCSeconds());
    // Still one call: finishing the report did not measure again.
    EXPECT_EQ(estimate.calls(), 1);
    view.reset();

    // Without fast kernels no model is recommended: nothing is measured.
    setMachine(test::machine(false, 32));
    // Held only to confirm it is never called on a machine with the first flag cleared.
    test::FakePressEstimate& unused = setPressSeconds(test::slowPCSeconds());
    make();
    runCheckUp();
    EXPECT_TRUE(view->scanDone());
    EXPECT_EQ(unused.calls(), 0);
    EXPECT_TRUE(view->pressSeconds().isEmpty());
}

// The first case, with no GPU cores and the default language, has no GPU row; the second, with 10
// cores and in English, places that row between CPU cores and free space.
TEST_F(OnboardingCheckUpTest, ListsTheMachineFactsWithTheGpuRowOnlyForAMachineWithGpuCores) {
    struct Case {
        int gpuCores;
        bool english;
        QList<std::pair<QString, QString>> expected;
    };
    const QList<Case> cases{
        {0,
         false,
         {{"晶片", "AMD Ryzen 7 7840U"},
          {"記憶體", "16 GB"},
          {"CPU 核心", "8 效能 + 0 節能"},
          {"可用空間", "200 GB"},
          {"系統", "Debian GNU/Linux 12 (bookworm)"},
          {"Apple Intelligence", "這台電腦不支援"}}},
        {10,
         true,
         {{"Chip", "AMD Ryzen 7 7840U"},
          {"Memory", "16 GB"},
          {"CPU cores", "8 performance + 0 efficiency"},
          {"GPU cores", "10"},
          {"Free space", "200 GB"},
          {"System", "Debian GNU/Linux 12 (bookworm)"},
          {"Apple Intelligence", "Not supported on this computer"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gpuCores);
        // The language switch lives in an optional so it exists only for the case that asks for it
        // and is destroyed at the end of that iteration.
        std::optional<test::English> english;
        if (c.english)
            english.emplace();
        // 16 GB of memory and 200 GB free, matching the memory and free-space rows expected below.
        setMachine(test::machine(true, 16, 200, c.gpuCores));
        make();
        runCheckUp();
        EXPECT_EQ(facts(), c.expected);
        view.reset();
    }
}

TEST_F(OnboardingCheckUpTest, AMachineTheModelsDoNotSuitScoresTwentyFiveAndFallsBackByTheSystemModel) {
    setMachine(test::machine(false, 32));
    // The system model's availability changes only the fallback choice, not the score of 25 or the
    // rules tier line.
    for (const bool available : {false, true}) {
        SCOPED_TRACE(available);
        setSystemModelAvailable(available);
        make();
        runCheckUp();
        EXPECT_EQ(page<CheckUpStep>().ring()->score(), 25);
        EXPECT_EQ(page<CheckUpStep>().ring()->tierLine(), QStringLiteral("等級：規則模式"));
        page<CheckUpStep>().button()->click();
        EXPECT_FALSE(view->pickedModel().has_value());
        // With nothing picked, the present system model is chosen, else the rules.
        EXPECT_EQ(view->choice(), available ? EngineChoice::apple : EngineChoice::rulesOnly);
        view.reset();
    }
}

TEST_F(OnboardingCheckUpTest, TheSystemModelRowShowsTheStatusOfTheMomentItIsDrawn) {
    make();
    runCheckUp();
    ASSERT_EQ(facts().last().second, QStringLiteral("這台電腦不支援"));
    // The status changes after the check; a hide and show redraws the row with the new status
    // while hw() still holds the value the check found.
    setSystemModelAvailable(true);
    view->hide();
    view->show();
    EXPECT_EQ(facts().last().second, QStringLiteral("可用"));
    // The report keeps what the check found.
    EXPECT_FALSE(view->hw()->appleIntelligence);
}

TEST(ScoreRingTest, FillsTheScoreShareFromTheTopClockwise) {
    // Points on the ring's line, by the share of the way round from the top, clockwise.
    const auto red = [](const QImage& image, double share) {
        const double angle = share * 2 * std::numbers::pi;
        // The ring is drawn inside an overhang margin, so its centre sits at overhang plus half
        // the diameter on both axes.
        const double centre = ScoreRing::overhang + ScoreRing::diameter / 2.0;
        const double radius = ScoreRing::diameter / 2.0;
        const QColor pixel =
            image.pixelColor(int(centre + radius * std::sin(angle)), int(centre - radius * std::cos(angle)));
        return pixel.red() > 150 && pixel.green() < 80 && pixel.alpha() > 200;
    };
    struct Case {
        int score;
        QList<std::pair<double, bool>> points;
    };
    // A score of 30 fills 30% of the turn: points up to 0.29 are red, 0.34 and on are not; 100
    // fills the whole turn and 0 fills nothing.
    const QList<Case> cases{
        {30,
         {{0.02, true},
          {0.25, true},
          {0.29, true},
          {0.34, false},
          {0.5, false},
          {0.75, false},
          {0.97, false}}},
        {100, {{0.02, true}, {0.25, true}, {0.5, true}, {0.75, true}, {0.98, true}}},
        {0, {{0.1, false}, {0.5, false}}},
    };
    for (const Case& c : cases) {
        ScoreRing ring(c.score, QStringLiteral("等級：標準"));
        ring.show();
        const QImage image = test::render(ring, 1);
        for (const auto& [share, filled] : c.points)
            EXPECT_EQ(red(image, share), filled) << "score " << c.score << " at " << share;
    }
}

TEST_F(OnboardingCheckUpTest, TheStepMarksMoveWithTheSpringAndStayCentred) {
    make();
    StepIndicator* marks = view->indicator();
    // The span from the first mark's left edge to the sixth mark's right edge, used to check the
    // row neither grows nor shifts while the marks resize.
    const auto total = [&] { return marks->capsuleRect(5).right() - marks->capsuleRect(0).left(); };
    const double restingWidth = total();
    // At rest the current mark is a 22-wide red capsule and the others are 8 wide in 15% white.
    EXPECT_DOUBLE_EQ(marks->capsuleRect(0).width(), 22);
    EXPECT_EQ(marks->capsuleColor(0), stopRed());
    EXPECT_DOUBLE_EQ(marks->capsuleRect(1).width(), 8);
    EXPECT_EQ(marks->capsuleColor(1), QColor::fromRgbF(1, 1, 1, 0.15f));

    page<WelcomeStep>().button()->click();
    QVariantAnimation& spring = marks->animation();
    EXPECT_EQ(spring.duration(), Curves::spring(test::WizardTiming::marksSpringResponse).duration);
    // Starts at 8, the resting width of mark 1, which must only grow.
    double previous = 8;
    for (const int ms : {0, 50, 150, 300, 500, spring.duration()}) {
        SCOPED_TRACE(ms);
        spring.setCurrentTime(ms);
        const double width = marks->capsuleRect(1).width();
        EXPECT_GE(width, previous);
        previous = width;
        // The total span stays at its resting width, and equal margins on both sides keep the row
        // centred at every sampled moment.
        EXPECT_NEAR(total(), restingWidth, 1e-9);
        EXPECT_NEAR(marks->capsuleRect(0).left() - 0, marks->width() - marks->capsuleRect(5).right(), 1e-9);
    }
    EXPECT_DOUBLE_EQ(marks->capsuleRect(1).width(), 22);
    // After the move mark 1 is the wide one, mark 0 shrinks back to 8 yet stays red, and the marks
    // ahead stay grey.
    EXPECT_DOUBLE_EQ(marks->capsuleRect(0).width(), 8);
    EXPECT_EQ(marks->capsuleColor(0), stopRed());
    EXPECT_EQ(marks->capsuleColor(1), stopRed());
    EXPECT_EQ(marks->capsuleColor(2), QColor::fromRgbF(1, 1, 1, 0.15f));
}

TEST_F(OnboardingCheckUpTest, TheNewStepComesInFromTheTrailingEdgeAsTheOldFadesOut) {
    make();
    page<WelcomeStep>().button()->click();
    StepStack* stack = view->stack();
    QVariantAnimation& motion = stack->transition();
    ASSERT_TRUE(stack->isMoving());
    EXPECT_EQ(motion.duration(), test::WizardTiming::stepMilliseconds);
    EXPECT_EQ(motion.easingCurve(), Curves::easeInOut());
    // At the start the incoming page sits a full width to the right and is transparent while the
    // outgoing one is opaque.
    motion.setCurrentTime(0);
    EXPECT_DOUBLE_EQ(stack->incomingOffset(), stack->width());
    EXPECT_DOUBLE_EQ(stack->incomingOpacity(), 0);
    EXPECT_DOUBLE_EQ(stack->outgoingOpacity(), 1);
    // The curve is symmetric: half the time, half the way.
    motion.setCurrentTime(test::WizardTiming::stepMilliseconds / 2);
    // Half a pixel of tolerance for the eased offset.
    EXPECT_NEAR(stack->incomingOffset(), stack->width() / 2.0, 0.5);
    EXPECT_NEAR(stack->outgoingOpacity(), 0.5, 0.01);
    // Until it stands in its place the new page is only a picture.
    EXPECT_FALSE(view->page()->isVisible());
    motion.setCurrentTime(test::WizardTiming::stepMilliseconds);
    EXPECT_FALSE(stack->isMoving());
    EXPECT_TRUE(view->page()->isVisible());
    // Once the motion ends the real page is shown and fills the stack exactly.
    EXPECT_EQ(view->page()->geometry(), stack->rect());
}

} // namespace
} // namespace marlek
