#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <memory>

namespace marlek {

// Which processes keep the machine from going to sleep (or the screen from going idle) right now.
// Main thread only. Answers at once from the last answer of the system's services, never waiting
// on them; a service that is missing or does not answer adds nothing.
class PowerAssertionSource {
public:
    virtual ~PowerAssertionSource() = default;

    // `listedApps`: the applications the caller lists, as process id and bundle identifier; a hold
    // that names its application only by identifier counts for the listed ones with it.
    virtual QSet<qint32> pidsPreventingSleep(const QHash<qint32, QString>& listedApps) = 0;

    // Whether the services have answered (or failed to) once: before that the source knows no
    // holds at all, which a snapshot must not take for none.
    virtual bool hasAnswered() const { return true; }

    // The process's source: the one installed last, else one that knows no holds.
    static PowerAssertionSource& current();
    static void setCurrent(std::shared_ptr<PowerAssertionSource> source);
};

// A fixed answer whatever the listed applications, for tests and for platforms without such facts
// (the default knows none).
class FixedPowerAssertionSource : public PowerAssertionSource {
public:
    explicit FixedPowerAssertionSource(QSet<qint32> pids = {})
        : m_pids(std::move(pids)) {}
    QSet<qint32> pidsPreventingSleep(const QHash<qint32, QString>&) override { return m_pids; }

private:
    QSet<qint32> m_pids;
};

} // namespace marlek
