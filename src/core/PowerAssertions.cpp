/*
 * Finds processes holding sleep holds by handing an app list to the current platform source; the
 * no-argument form first takes the inventory's present list.
 */
#include "core/PowerAssertions.h"

#include "core/Inventory.h"
#include "platform/PowerAssertionSource.h"

namespace marlek::PowerAssertions {

QSet<qint32> pidsPreventingSleep() {
    return pidsPreventingSleep(Inventory::detail::listedAppsByPID());
}

QSet<qint32> pidsPreventingSleep(const QHash<qint32, QString>& listedApps) {
    return PowerAssertionSource::current().pidsPreventingSleep(listedApps);
}

} // namespace marlek::PowerAssertions
