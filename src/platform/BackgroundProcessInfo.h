#pragma once

#include "platform/Clock.h"
#include "platform/ProcessInfo.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <chrono>
#include <memory>

namespace marlek {

// Measures footprints on a worker thread and answers from the last measurements, so that asking
// never waits: reading one process's footprint can take milliseconds per hundred MiB it uses.
//
// Each question asks for the process to be measured again; the questions gathered while no
// measurement runs are answered together by the next one, started at once unless the last one
// ended less than `minimumInterval` ago. A process that has not been asked about for `forgetAfter`,
// or whose footprint could not be read at the last try, is forgotten. A process not yet measured has
// no footprint. Time is the current clock's (platform/Clock.h).
class BackgroundProcessInfo : public QObject, public ProcessInfo {
    Q_OBJECT
public:
    // `reader` reads footprints directly; it is called on a worker thread and must allow that.
    explicit BackgroundProcessInfo(std::shared_ptr<const ProcessInfo> reader,
                                   std::chrono::milliseconds minimumInterval = std::chrono::seconds(2),
                                   std::chrono::milliseconds forgetAfter = std::chrono::seconds(60));
    ~BackgroundProcessInfo() override;

    std::optional<quint64> physicalFootprint(qint32 pid) const override;

    bool isMeasuring() const { return m_measuring; }

Q_SIGNALS:
    // A measurement has ended and its results are the ones answered from now on.
    void measured();

private:
    void schedule() const;
    void start() const;
    void finish(const QHash<qint32, std::optional<quint64>>& results);

    std::shared_ptr<const ProcessInfo> m_reader;
    std::chrono::milliseconds m_minimumInterval;
    std::chrono::milliseconds m_forgetAfter;
    // Asking is a const operation for the caller; the bookkeeping behind it is not.
    mutable QSet<qint32> m_wanted;
    mutable QHash<qint32, Clock::TimePoint> m_lastAsked;
    mutable bool m_measuring = false;
    mutable bool m_startScheduled = false;
    std::optional<Clock::TimePoint> m_lastEnded;
    QHash<qint32, quint64> m_footprints;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace marlek
