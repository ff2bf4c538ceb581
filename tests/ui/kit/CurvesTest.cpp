#include "ui/kit/Curves.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace marlek {
namespace {

// The CSS-style timing function through (0,0), (x1,y1), (x2,y2), (1,1) at time x: the curve's
// parameter found by bisection, then its height.
double cubicBezier(double x1, double y1, double x2, double y2, double x) {
    const auto at = [](double a, double b, double t) {
        return 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t;
    };
    double low = 0, high = 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (at(x1, x2, mid) < x ? low : high) = mid;
    }
    return at(y1, y2, (low + high) / 2);
}

TEST(CurvesTest, NamedCurvesAreTheirCubicBeziers) {
    const struct {
        const char* name;
        QEasingCurve curve;
        double x1, y1, x2, y2;
    } cases[] = {
        {"easeOut", Curves::easeOut(), 0, 0, 0.58, 1},
        {"easeIn", Curves::easeIn(), 0.42, 0, 1, 1},
        {"easeInOut", Curves::easeInOut(), 0.42, 0, 0.58, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.curve.valueForProgress(0), 0);
        EXPECT_DOUBLE_EQ(c.curve.valueForProgress(1), 1);
        for (double x = 0.05; x < 1; x += 0.05)
            EXPECT_NEAR(c.curve.valueForProgress(x), cubicBezier(c.x1, c.y1, c.x2, c.y2, x), 2e-3) << x;
    }
    // Qt's curves of similar names are not these: a quarter of the way into an ease-out the
    // Bézier is at 0.38, Qt's OutQuad at 0.44.
    EXPECT_GT(std::abs(Curves::easeOut().valueForProgress(0.25) -
                       QEasingCurve(QEasingCurve::OutQuad).valueForProgress(0.25)),
              0.03);
}

TEST(CurvesTest, ACriticallyDampedSpringSettlesWithoutOvershoot) {
    const Curves::Spring spring = Curves::spring(0.5);
    // Within 0.1% of its target after about 1.47 of its periods.
    EXPECT_NEAR(spring.duration, 735, 1);
    EXPECT_NEAR(Curves::spring(1.0).duration, 1470, 1);

    double previous = 0;
    for (int i = 0; i <= 100; ++i) {
        const double value = spring.curve.valueForProgress(i / 100.0);
        EXPECT_GE(value, previous) << i;
        EXPECT_LE(value, 1.0) << i;
        previous = value;
    }
    EXPECT_DOUBLE_EQ(spring.curve.valueForProgress(0), 0);
    EXPECT_DOUBLE_EQ(spring.curve.valueForProgress(1), 1);
    // Half a period in (0.25 s), the spring has covered 1 - (1 + π)·e^(-π) of the way.
    const double expected = 1 - (1 + std::numbers::pi) * std::exp(-std::numbers::pi);
    EXPECT_NEAR(spring.curve.valueForProgress(250.0 / spring.duration), expected, 3e-3);
}

} // namespace
} // namespace marlek
