#pragma once

#include "core/AppKind.h"
#include "core/AppSnapshot.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace marlek {

// The built-in knowledge of applications: their kinds, the system components that are never quit
// and the apps suggested for the protection list. Every collection is built once, on first use,
// and never changes. Bundle identifiers are compared exactly and case-sensitively.
namespace KnownApps {

// Never quit: the desktop's own components and this application itself.
const QSet<QString>& hardNever();

// Pre-ticked for the protection list when running: AI assistants, terminals, password managers
// and the activity monitor.
const QSet<QString>& suggestedProtected();

// The application's kind, from its bundle identifier first and its declared category second.
AppKind kind(const AppSnapshot& app);

namespace detail {
// The exact bundle identifiers the catalogue knows, and the category values it understands; read
// by kind() and open to inspection.
const QHash<QString, AppKind>& kindTable();
const QHash<QString, AppKind>& categoryMap();
} // namespace detail

} // namespace KnownApps

} // namespace marlek
