#pragma once

#include <QEasingCurve>

namespace marlek {

// The named timing curves of the interface's animations. Qt's own OutQuad, InOutQuad and the like
// are other curves: these are the standard cubic Béziers the names stand for.
namespace Curves {

// Fast start, gentle stop: the Bézier (0, 0), (0.58, 1).
QEasingCurve easeOut();
// Gentle start, fast stop: the Bézier (0.42, 0), (1, 1).
QEasingCurve easeIn();
// Gentle at both ends: the Bézier (0.42, 0), (0.58, 1).
QEasingCurve easeInOut();

// A critically damped spring (damping fraction 1): it moves to its target without overshoot.
// `response` is the spring's period in seconds. The spring has no end of its own; it is run for
// `duration` milliseconds, by which it is within 0.1% of its target, and the curve maps that
// duration's progress onto its path, reaching exactly 1 at the end.
struct Spring {
    QEasingCurve curve;
    int duration = 0;
};
Spring spring(double response);

} // namespace Curves
} // namespace marlek
