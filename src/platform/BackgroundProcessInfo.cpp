/*
 * Keeps a footprint cache that a worker thread refreshes. physicalFootprint marks the pid wanted,
 * and schedule arms at most one start timer; start hands the wanted pids to a QtConcurrent job,
 * and finish, run on the main thread through the watcher, updates the cache, drops stale pids and
 * emits measured. m_measuring and m_startScheduled keep at most one timer and one job outstanding.
 */
#include "platform/BackgroundProcessInfo.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace marlek {

// What a running measurement needs after its object may be gone: nothing but the reader.
struct BackgroundProcessInfo::Shared {
    std::shared_ptr<const ProcessInfo> reader;
};

BackgroundProcessInfo::BackgroundProcessInfo(std::shared_ptr<const ProcessInfo> reader,
                                             std::chrono::milliseconds minimumInterval,
                                             std::chrono::milliseconds forgetAfter)
    : m_reader(std::move(reader))
    , m_minimumInterval(minimumInterval)
    , m_forgetAfter(forgetAfter)
    , m_shared(std::make_shared<Shared>(Shared{m_reader})) {}

BackgroundProcessInfo::~BackgroundProcessInfo() = default;

std::optional<quint64> BackgroundProcessInfo::physicalFootprint(qint32 pid) const {
    // A pid of zero or below is only looked up, never measured.
    if (pid > 0) {
        m_wanted.insert(pid);
        m_lastAsked.insert(pid, Clock::current().now());
        schedule();
    }
    const auto found = m_footprints.constFind(pid);
    return found == m_footprints.cend() ? std::nullopt : std::optional<quint64>(*found);
}

void BackgroundProcessInfo::schedule() const {
    if (m_measuring || m_startScheduled)
        return;
    m_startScheduled = true;
    // At the next turn of the event loop, so that every question of one snapshot is gathered into
    // one measurement.
    const auto wait = m_lastEnded ? std::chrono::ceil<std::chrono::milliseconds>(
                                        *m_lastEnded + m_minimumInterval - Clock::current().now())
                                  : std::chrono::milliseconds(0);
    Clock::current().singleShot(std::max(wait, std::chrono::milliseconds(0)), this, [this] { start(); });
}

void BackgroundProcessInfo::start() const {
    m_startScheduled = false;
    if (m_measuring || m_wanted.isEmpty())
        return;
    m_measuring = true;
    const QList<qint32> pids(m_wanted.cbegin(), m_wanted.cend());
    // Cleared now, so pids asked about during this run wait for the next one.
    m_wanted.clear();
    auto* self = const_cast<BackgroundProcessInfo*>(this);
    auto* watcher = new QFutureWatcher<QHash<qint32, std::optional<quint64>>>(self);
    connect(watcher, &QFutureWatcherBase::finished, self, [self, watcher] {
        watcher->deleteLater();
        self->finish(watcher->result());
    });
    // Captures the shared reader, not this, so the job may outlive the object.
    watcher->setFuture(QtConcurrent::run([shared = m_shared, pids] {
        QHash<qint32, std::optional<quint64>> results;
        for (qint32 pid : pids)
            results.insert(pid, shared->reader->physicalFootprint(pid));
        return results;
    }));
}

void BackgroundProcessInfo::finish(const QHash<qint32, std::optional<quint64>>& results) {
    m_measuring = false;
    const Clock::TimePoint now = Clock::current().now();
    m_lastEnded = now;
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        // A failed read drops the old footprint rather than keep it.
        if (it.value())
            m_footprints.insert(it.key(), *it.value());
        else
            m_footprints.remove(it.key());
    }
    for (auto it = m_lastAsked.begin(); it != m_lastAsked.end();) {
        if (now - it.value() > m_forgetAfter) {
            m_footprints.remove(it.key());
            it = m_lastAsked.erase(it);
        } else {
            ++it;
        }
    }
    Q_EMIT measured();
    if (!m_wanted.isEmpty())
        schedule();
}

} // namespace marlek
