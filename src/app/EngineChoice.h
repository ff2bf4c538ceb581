#pragma once

#include "core/RawValue.h"

namespace marlek {

// Which AI engine a press may use.
enum class EngineChoice {
    apple,     // the system's on-device language model
    local,     // the downloaded local model named by the settings' localModelID
    rulesOnly, // no AI: the built-in rules alone
};

template <>
struct EnumCases<EngineChoice> {
    static constexpr std::array<std::pair<EngineChoice, std::u16string_view>, 3> table{{
        {EngineChoice::apple, u"apple"},
        {EngineChoice::local, u"local"},
        {EngineChoice::rulesOnly, u"rulesOnly"},
    }};
};

} // namespace marlek
