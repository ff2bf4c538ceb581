#pragma once

#include "core/RawValue.h"

#include <QJsonValue>
#include <QString>

namespace marlek {

// The situation in which the user presses the button: it picks the built-in rules and the goal
// given to the AI.
enum class Scenario { everything, focus, session, memory, custom };

template <>
struct EnumCases<Scenario> {
    static constexpr std::array<std::pair<Scenario, std::u16string_view>, 5> table{{
        {Scenario::everything, u"everything"},
        {Scenario::focus, u"focus"},
        {Scenario::session, u"session"},
        {Scenario::memory, u"memory"},
        {Scenario::custom, u"custom"},
    }};
};

// The panel's and the menu's order.
inline constexpr auto kAllScenarios = allCases<Scenario>();

inline QString id(Scenario scenario) {
    return rawValue(scenario);
}
// For the user, in the interface language.
QString title(Scenario scenario);
QString subtitle(Scenario scenario);
// The name of the scenario's symbol image, the same in every language.
QString symbol(Scenario scenario);
// The goal given to the AI: always English.
QString instruction(Scenario scenario);
// Whether the scenario may ask an AI engine (end of day never does).
bool usesAI(Scenario scenario);

} // namespace marlek
