#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace marlek {

// The processes that keep the machine awake: they hold a hold against system sleep or against the
// idle screen blanking.
namespace PowerAssertions {

// The processes holding such a hold, matched against the applications the inventory would list
// now where a hold names its application only by identifier.
QSet<qint32> pidsPreventingSleep();
// The same, matched against the given applications (process id to bundle identifier).
QSet<qint32> pidsPreventingSleep(const QHash<qint32, QString>& listedApps);

} // namespace PowerAssertions

} // namespace marlek
