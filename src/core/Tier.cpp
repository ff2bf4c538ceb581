/*
 * Names each machine tier for the user by passing its Chinese text to L; any other value ends at
 * Q_UNREACHABLE.
 */
#include "core/Tier.h"

#include "core/Lang.h"

namespace marlek {

QString title(Tier tier) {
    switch (tier) {
    case Tier::basic:
        return L("入門");
    case Tier::standard:
        return L("標準");
    case Tier::advanced:
        return L("進階");
    case Tier::flagship:
        return L("旗艦");
    case Tier::rulesOnly:
        return L("規則模式");
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace marlek
