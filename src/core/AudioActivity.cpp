/*
 * Turns the platform's raw per-process audio facts into a filtered snapshot. It then answers for
 * each application by ORing its own process entry with its helpers' bundle entries.
 */
#include "core/AudioActivity.h"

#include "core/Inventory.h"
#include "platform/AudioActivitySource.h"

namespace marlek {

AudioActivity AudioActivity::current() {
    // Without an argument, the helpers are matched against the apps the inventory lists by pid
    // right now.
    return current(Inventory::detail::listedAppsByPID());
}

AudioActivity AudioActivity::current(const QHash<qint32, QString>& listedApps) {
    const AudioProcessActivity facts = AudioActivitySource::current().activity(listedApps);
    AudioActivity activity;
    // Idle clients leave no entry; a source that reports one anyway must not make its process count.
    for (auto it = facts.byPID.cbegin(); it != facts.byPID.cend(); ++it) {
        // Process ids below 1 are dropped as well.
        if (it.key() >= 1 && (it->input || it->output))
            activity.byPID.insert(it.key(), State{it->input, it->output});
    }
    for (auto it = facts.byBundle.cbegin(); it != facts.byBundle.cend(); ++it) {
        // Empty keys are dropped too.
        if (!it.key().isEmpty() && (it->input || it->output))
            activity.byBundle.insert(it.key(), State{it->input, it->output});
    }
    return activity;
}

AudioActivity::State AudioActivity::state(qint32 pid, const QString& bundleID) const {
    // A pid with no entry yields a default State, with both flags false.
    State result = byPID.value(pid);
    // Example: for "p.q.Player" the prefix is "p.q.Player.", so "p.q.Player.helper" counts, but
    // "p.q.PlayerTwo" and "p.q.Player" itself do not.
    const QString prefix = bundleID + QLatin1Char('.');
    for (auto it = byBundle.cbegin(); it != byBundle.cend(); ++it) {
        if (it.key().startsWith(prefix, Qt::CaseSensitive)) {
            result.input = result.input || it->input;
            result.output = result.output || it->output;
        }
    }
    return result;
}

} // namespace marlek
