#pragma once

#include "core/QuitResult.h"
#include "core/Scenario.h"

#include <QList>
#include <QString>

namespace marlek {

// The action log: one plain-text line per quit run and per notable event, appended to
// Paths::actionLog(), with one older generation kept as "actions.log.1". Nothing reads it back, so
// it keeps no state between lines and never reports a failure: a line that cannot be written is
// lost. Main thread only.
namespace Log {

// Files above this many bytes are rotated before the next line is written.
inline constexpr qint64 rotationSize = 1'048'576;

// "<UTC time> scenario=<raw value> engine=<engine> <bundle id>:<outcome>,..." for a finished run,
// the results in the order given.
void write(Scenario scenario, const QList<QuitResult>& results, const QString& engine);

// "<UTC time> <text>".
void event(const QString& text);

} // namespace Log

} // namespace marlek
