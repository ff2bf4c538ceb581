#pragma once

#include "platform/ProcessInfo.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace marlek {

// Process facts from /proc. Every path is read below a root folder, so tests can describe
// processes with a tree of fixture files.
class LinuxProcessInfo : public ProcessInfo {
public:
    explicit LinuxProcessInfo(QString procRoot = QStringLiteral("/proc"));

    // `Pss` plus `SwapPss` of /proc/<pid>/smaps_rollup.
    std::optional<quint64> physicalFootprint(qint32 pid) const override;

    // The parent's id and the program name of a process, or nothing when no such process can be
    // read.
    struct Entry {
        qint32 parentPid = 0;
        QString name; // the kernel's short program name (at most 15 bytes)

        bool operator==(const Entry&) const = default;
    };
    std::optional<Entry> entry(qint32 pid) const;

private:
    std::optional<QByteArray> read(qint32 pid, const char* file) const;

    QByteArray m_root;
};

namespace LinuxProcess {

// The footprint in bytes from the text of a smaps_rollup file: its "Pss:" and "SwapPss:" lines
// (in kB; a kernel without swap accounting has no SwapPss). Nothing without a Pss line.
std::optional<quint64> parseSmapsRollup(const QByteArray& text);

// The parent and name from the text of a stat file; the name may hold spaces and parentheses.
// Nothing when the text is malformed.
std::optional<LinuxProcessInfo::Entry> parseStat(const QByteArray& text);

} // namespace LinuxProcess

} // namespace marlek
