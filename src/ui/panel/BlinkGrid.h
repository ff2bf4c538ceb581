#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <chrono>

namespace marlek {

// The one rhythm of every flashing lamp: 0.45 s lit, 0.45 s dim, on a grid of wall-clock time.
// The interval [k × 0.45 s, (k + 1) × 0.45 s) is lit when k is even, so all flashing lamps turn
// on and off together whenever each of them began to flash. (The grid is the same counted from
// 1970 or from 2001: the 978,307,200 s between them are an even number of intervals.)
//
// When the first lamp begins to flash the grid is lit until its next boundary, and from there on
// follows the phase of the grid. While at least one lamp flashes, the grid sleeps to its next
// boundary and announces the new phase there: no repeating timer, nothing at all while no lamp
// flashes. The boundaries are timed on the current Clock (tests move it by hand), taking the
// wall-clock time once when flashing begins. Main thread only.
class BlinkGrid : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds interval{450};

    // Whether the grid is lit at this wall-clock time, in milliseconds since 1970 UTC.
    static bool litAt(qint64 millisecondsSinceEpoch);

    explicit BlinkGrid(QObject* parent = nullptr);

    // The phase now; true while no lamp flashes.
    bool lit() const { return m_lit; }

    // A lamp begins or stops flashing. The grid runs while the count is above zero.
    void join();
    void leave();
    int flashing() const { return m_flashing; }

Q_SIGNALS:
    void phaseChanged(bool lit);

private:
    qint64 wallNow() const;
    void scheduleNext();
    void setLit(bool lit);

    int m_flashing = 0;
    bool m_lit = true;
    quint64 m_generation = 0; // a timer of an earlier run finds a newer generation and does nothing
    qint64 m_wallAnchor = 0;
    Clock::TimePoint m_clockAnchor;
};

} // namespace marlek
