#pragma once

#include <QString>
#include <type_traits>

namespace marlek {

namespace detail {
QString cFormatArgs(const char* format, ...);
} // namespace detail

// A text made by C's printf from a UTF-8 `format` ("%.0f / %.0f MB", "%.1f GB"), in the C locale
// whatever the user's: a point is always the decimal separator. printf rounds the exact binary
// value, so 0.125 with "%.2f" gives 0.12; QString::asprintf and QString::number round halves away
// from zero and would show other numbers than the formats promise. Every conversion of the format
// is a floating one (%f, %.1f, ...): each argument is passed as a double.
template <typename... Args>
requires(std::is_arithmetic_v<Args>&&...) QString cFormat(const char* format, Args... args) {
    return detail::cFormatArgs(format, double(args)...);
}

} // namespace marlek
