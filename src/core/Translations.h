#pragma once

#include <array>
#include <cstddef>

namespace marlek {

struct TranslationRow {
    const char16_t* chinese;
    const char16_t* english;
};

inline constexpr std::size_t kTranslationCount = 241;

// The interface's translation table, Chinese key to English text.
const std::array<TranslationRow, kTranslationCount>& translationRows();

} // namespace marlek
