#pragma once

#include "platform/ProcessInfo.h"

#include <QElapsedTimer>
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
// no footprint.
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
    QElapsedTimer m_clock;
    // Asking is a const operation for the caller; the bookkeeping behind it is not.
    mutable QSet<qint32> m_wanted;
    mutable QHash<qint32, qint64> m_lastAsked; // on m_clock
    mutable bool m_measuring = false;
    mutable bool m_startScheduled = false;
    mutable QElapsedTimer m_sinceLast;
    QHash<qint32, quint64> m_footprints;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace marlek
