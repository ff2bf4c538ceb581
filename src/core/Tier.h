#pragma once

#include "core/RawValue.h"

#include <QHashFunctions>
#include <QString>

namespace marlek {

// The class of a machine for local models.
enum class Tier { basic, standard, advanced, flagship, rulesOnly };

template <>
struct EnumCases<Tier> {
    static constexpr std::array<std::pair<Tier, std::u16string_view>, 5> table{{
        {Tier::basic, u"basic"},
        {Tier::standard, u"standard"},
        {Tier::advanced, u"advanced"},
        {Tier::flagship, u"flagship"},
        {Tier::rulesOnly, u"rulesOnly"},
    }};
};

inline size_t qHash(Tier tier, size_t seed = 0) noexcept {
    return ::qHash(int(tier), seed);
}

// For the user, in the interface language of the moment.
QString title(Tier tier);

} // namespace marlek
