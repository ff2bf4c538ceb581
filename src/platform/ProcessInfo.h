#pragma once

#include <QHash>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace marlek {

// Facts about one process of the machine. Main thread only for the installed source, which answers
// at once: where a fact is slow to read it may answer from its last reading.
class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;

    // The physical memory the process accounts for, in bytes: its share of the pages it has in
    // memory (pages shared with other processes divided among them) plus its share of what was
    // swapped out. Nothing when it cannot be read: the process is gone, or belongs to another user,
    // or has not been measured yet.
    virtual std::optional<quint64> physicalFootprint(qint32 pid) const = 0;

    // The process's source: the one installed last, else one that knows nothing.
    static const ProcessInfo& current();
    static void setCurrent(std::shared_ptr<const ProcessInfo> info);
};

// Fixed footprints by process id, for tests and for platforms that cannot read any (the default
// knows none).
class FixedProcessInfo : public ProcessInfo {
public:
    explicit FixedProcessInfo(QHash<qint32, quint64> footprints = {})
        : m_footprints(std::move(footprints)) {}
    std::optional<quint64> physicalFootprint(qint32 pid) const override {
        const auto found = m_footprints.constFind(pid);
        return found == m_footprints.cend() ? std::nullopt : std::optional<quint64>(*found);
    }

private:
    QHash<qint32, quint64> m_footprints;
};

} // namespace marlek
