#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace marlek {

// The string raw values of the core's enumerations. Each enumeration specialises EnumCases with
// its cases in declaration order; the raw values are compared exactly and case-sensitively.
template <typename E>
struct EnumCases;

template <typename E>
constexpr auto allCases() {
    constexpr auto table = EnumCases<E>::table;
    std::array<E, table.size()> cases{};
    for (std::size_t i = 0; i < table.size(); ++i)
        cases[i] = table[i].first;
    return cases;
}

template <typename E>
QString rawValue(E value) {
    for (const auto& [candidate, raw] : EnumCases<E>::table) {
        if (candidate == value)
            return QString::fromUtf16(raw.data(), qsizetype(raw.size()));
    }
    return {};
}

template <typename E>
std::optional<E> fromRawValue(QStringView raw) {
    for (const auto& [candidate, text] : EnumCases<E>::table) {
        if (raw == QStringView(text.data(), qsizetype(text.size())))
            return candidate;
    }
    return std::nullopt;
}

} // namespace marlek
