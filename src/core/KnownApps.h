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

// The application's kind, from its bundle identifier first and its declared category second. A
// Linux desktop id under which one of the catalogue's applications ships counts as that
// application's identifier (see catalogueIdentifier).
AppKind kind(const AppSnapshot& app);

// The catalogue's identifier for an application known under another name on Linux (firefox-esr,
// org.gnome.Terminal, com.spotify.Client...); any other identifier comes back unchanged. Only the
// catalogue's look-ups use it: the identifier shown to the user and stored in the protection list
// stays the application's own.
QString catalogueIdentifier(const QString& bundleID);

// Whether the first-run wizard pre-ticks this running application for the protection list: its
// catalogue identifier is one of suggestedProtected().
bool isSuggestedProtected(const QString& bundleID);

namespace detail {
// The exact bundle identifiers the catalogue knows, and the category values it understands; read
// by kind() and open to inspection.
const QHash<QString, AppKind>& kindTable();
const QHash<QString, AppKind>& categoryMap();
// Linux desktop id -> the catalogue identifier of the same application.
const QHash<QString, QString>& aliasTable();
} // namespace detail

} // namespace KnownApps

} // namespace marlek
