#include "ui/panel/BlinkGrid.h"

#include <QDateTime>

namespace marlek {

namespace {

qint64 intervalIndex(qint64 milliseconds) {
    const qint64 length = BlinkGrid::interval.count();
    // Rounded toward minus infinity, so that a time before 1970 still falls on the grid.
    return milliseconds >= 0 ? milliseconds / length : -((-milliseconds + length - 1) / length);
}

} // namespace

bool BlinkGrid::litAt(qint64 millisecondsSinceEpoch) {
    return intervalIndex(millisecondsSinceEpoch) % 2 == 0;
}

BlinkGrid::BlinkGrid(QObject* parent)
    : QObject(parent) {}

void BlinkGrid::join() {
    if (m_flashing++ > 0)
        return;
    m_wallAnchor = QDateTime::currentMSecsSinceEpoch();
    m_clockAnchor = Clock::current().now();
    // Lit until the next boundary, whatever the grid's phase: a lamp that begins to flash shows
    // at once (and a picture taken then shows it lit); from that boundary on it keeps the grid.
    setLit(true);
    scheduleNext();
}

void BlinkGrid::leave() {
    if (m_flashing == 0)
        return;
    if (--m_flashing > 0)
        return;
    ++m_generation;
    setLit(true);
}

qint64 BlinkGrid::wallNow() const {
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().now() - m_clockAnchor);
    return m_wallAnchor + since.count();
}

void BlinkGrid::scheduleNext() {
    const qint64 now = wallNow();
    const qint64 next = intervalIndex(now) + 1;
    const auto delay = std::chrono::milliseconds(next * interval.count() - now);
    const quint64 generation = m_generation;
    Clock::current().singleShot(delay, this, [this, generation, next] {
        if (generation != m_generation)
            return;
        setLit(next % 2 == 0);
        scheduleNext();
    });
}

void BlinkGrid::setLit(bool lit) {
    if (lit == m_lit)
        return;
    m_lit = lit;
    Q_EMIT phaseChanged(lit);
}

} // namespace marlek
