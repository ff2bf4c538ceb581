/*
 * Builds ProcessIdentity values from desktop entries and caches one per pid, checked against the
 * start time so that a reused id gets a fresh identity. Window listings call identify, which fills
 * the cache lazily. Launches call remember, and forget and forgetEnded drop processes that have
 * ended. facts turns an identity into RunningApplication facts for a process without windows.
 */
#include "platform/linux/ProcessIdentities.h"

namespace marlek {

ProcessIdentity ProcessIdentity::of(const DesktopEntry& entry, quint64 startTime) {
    return ProcessIdentity{.startTime = startTime,
                           .bundleIdentifier = entry.id,
                           .localizedName = entry.name.isEmpty() ? std::nullopt : std::optional(entry.name),
                           .bundleLocation = entry.path,
                           .category = entry.category()};
}

RunningApplication ProcessIdentity::facts(qint32 pid) const {
    return RunningApplication{
        .processIdentifier = pid,
        .processStartTime = startTime,
        .bundleIdentifier = bundleIdentifier,
        .localizedName = localizedName,
        .bundleLocation = bundleLocation,
        .category = category,
        .activationPolicy = ActivationPolicy::prohibited,
        .isHidden = false,
        .isTerminated = false,
        .launchDate = ProcFs::launchDate(startTime),
    };
}

const ProcessIdentity& ProcessIdentities::identify(qint32 pid, const ProcFs::ProcessStat& stat,
                                                   const WindowClass& windowClass,
                                                   std::optional<DesktopEntries>& entries) {
    const auto it = m_identities.constFind(pid);
    // A cached identity is reused only while its start time matches; otherwise a new identity is
    // worked out, and the insert below replaces the stale one.
    if (it != m_identities.cend() && it->startTime == stat.startTime)
        return *it;
    // Desktop entries are loaded only on a cache miss, and at most once for all the calls of one
    // listing.
    if (!entries)
        entries = DesktopEntries::installed();
    ProcessIdentity identity{.startTime = stat.startTime};
    if (const auto entry = entries->match(windowClass, ProcFs::executableNames(pid)))
        identity = ProcessIdentity::of(*entry, stat.startTime);
    else if (!windowClass.className.isEmpty())
        identity.bundleIdentifier = windowClass.className;
    // The returned reference points into the hash and stays valid only until the hash is next
    // changed.
    return *m_identities.insert(pid, identity);
}

std::optional<ProcessIdentity> ProcessIdentities::find(qint32 pid) const {
    const auto it = m_identities.constFind(pid);
    return it == m_identities.cend() ? std::nullopt : std::optional(*it);
}

void ProcessIdentities::remember(qint32 pid, const ProcessIdentity& identity) {
    m_identities.insert(pid, identity);
}

void ProcessIdentities::forget(qint32 pid, quint64 startTime) {
    // The entry is removed only when the start time matches, so a newer process that took the id
    // keeps its identity.
    if (const auto it = m_identities.constFind(pid); it != m_identities.cend() && it->startTime == startTime)
        m_identities.remove(pid);
}

void ProcessIdentities::forgetEnded(const QSet<qint32>& listed) {
    m_identities.removeIf([&](auto it) {
        // An identity is kept while its pid is listed; an unlisted pid is checked against /proc
        // and dropped once it has ended or its id was reused.
        return !listed.contains(it.key()) && !ProcFs::isAlive(it.key(), it.value().startTime);
    });
}

} // namespace marlek
