#pragma once

#include "core/AISuggestion.h"
#include "core/AppSnapshot.h"
#include "core/Decision.h"
#include "core/PlanOptions.h"
#include "core/Scenario.h"

#include <QDateTime>
#include <QList>
#include <optional>

namespace marlek {

// Turns the running applications into the plan of a press: safety rules first, then the
// scenario's rule or the AI's suggestion, then a fixed order. Every reason is made in the
// interface language at the moment of the decision.
namespace Planner {

// The keep that a safety rule forces, or nothing when no safety rule applies.
std::optional<Decision> safetyDecision(const AppSnapshot& app, const PlanOptions& options);

// The scenario's built-in rule; idle time is measured against `now`.
Decision ruleDecision(const AppSnapshot& app, Scenario scenario, const QDateTime& now);

// Whether the scenario leaves this application's verdict to the AI.
bool needsAI(const AppSnapshot& app, Scenario scenario);

// One decision per application, quits first, then by name. `ai` is nothing when no AI was asked
// and a list, possibly empty, when an engine answered.
QList<Decision> plan(const QList<AppSnapshot>& apps, Scenario scenario, const PlanOptions& options,
                     const std::optional<QList<AISuggestion>>& ai, const QDateTime& now);

// The plan's name order: code points after canonical composition, case-sensitive, no locale.
// Negative, zero or positive as `a` sorts before, with or after `b`.
int compareNames(const QString& a, const QString& b);

} // namespace Planner

} // namespace marlek
