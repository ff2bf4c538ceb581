#pragma once

#include "platform/Workspace.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/ProcFs.h"

#include <QHash>
#include <QSet>
#include <optional>

namespace marlek {

// Who one process is, worked out once from its desktop entry.
struct ProcessIdentity {
    quint64 startTime = 0;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;
    std::optional<QString> bundleLocation;
    std::optional<QString> category;

    static ProcessIdentity of(const DesktopEntry& entry, quint64 startTime);
    // The facts of the process with this identity, as of a process without windows (a caller
    // that sees windows sets the activation policy and the hidden state).
    RunningApplication facts(qint32 pid) const;
};

// The identities of the processes a workspace has seen, kept with their start times for as long as
// each process lives, windows or not, so that an application that closed its windows is still
// recognised and a newcomer under a reused id is not taken for it.
class ProcessIdentities {
public:
    // The identity of a listed process whose windows tell `windowClass`: the one learnt before
    // while it is the same process, else its desktop entry matched by the window class or the
    // program it runs, else nothing but the window class. `entries` is read on first need and
    // shared by the calls of one listing.
    const ProcessIdentity& identify(qint32 pid, const ProcFs::ProcessStat& stat,
                                    const WindowClass& windowClass, std::optional<DesktopEntries>& entries);

    // The identity learnt for a process, whether or not it still has windows.
    std::optional<ProcessIdentity> find(qint32 pid) const;
    void remember(qint32 pid, const ProcessIdentity& identity);
    // Forgets the identity of a process that ended (only of that very process).
    void forget(qint32 pid, quint64 startTime);
    // Forgets the identities of processes that are not `listed` and have ended.
    void forgetEnded(const QSet<qint32>& listed);

private:
    QHash<qint32, ProcessIdentity> m_identities;
};

} // namespace marlek
