#include "ui/kit/Curves.h"

#include <QPointF>
#include <cmath>
#include <numbers>

namespace marlek::Curves {

namespace {

QEasingCurve bezier(QPointF first, QPointF second) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

// A critically damped spring released at rest one unit from its target is, after t seconds, at
// 1 - (1 + ωt)·e^(-ωt) of the way, with ω = 2π / response. Run for the time T at which ωT is the
// constant below, the path in terms of the run's progress p = t / T no longer depends on the
// response: 1 - (1 + c·p)·e^(-c·p) with c = ωT. That is what lets one plain function serve as the
// curve of every spring (Qt's custom curves take no parameters).
constexpr double settled = 9.2334; // (1 + c)·e^(-c) = 0.001: within 0.1% of the target

double criticallyDamped(double p) {
    if (p >= 1)
        return 1;
    const double x = 1 - (1 + settled * p) * std::exp(-settled * p);
    // Scaled so that the run ends exactly on its target rather than 0.1% short of it.
    return x / (1 - (1 + settled) * std::exp(-settled));
}

} // namespace

QEasingCurve easeOut() {
    return bezier({0, 0}, {0.58, 1});
}

QEasingCurve easeIn() {
    return bezier({0.42, 0}, {1, 1});
}

QEasingCurve easeInOut() {
    return bezier({0.42, 0}, {0.58, 1});
}

Spring spring(double response) {
    QEasingCurve curve;
    curve.setCustomType(criticallyDamped);
    const double omega = 2 * std::numbers::pi / response;
    return {curve, int(std::lround(settled / omega * 1000))};
}

} // namespace marlek::Curves
