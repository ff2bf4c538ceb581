/*
 * Formats printf-style text into a QString with the calling thread switched to the C locale for
 * the call and restored after it. Short results fit a 128-byte stack buffer; longer ones are
 * printed again into a buffer sized from the first pass.
 */
#include "ui/kit/CFormat.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>
#include <vector>

namespace marlek::detail {

namespace {

// The C locale, made once; switching to it with uselocale affects only the calling thread.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

QString cFormatArgs(const char* format, ...) {
    const locale_t previous = uselocale(cLocale());
    va_list args;
    va_start(args, format);
    va_list again;
    // The first pass uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    char small[128];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    QString text;
    if (length < 0) {
        qWarning("cFormat: the format \"%s\" cannot be printed", format);
    } else if (size_t(length) < sizeof small) {
        text = QString::fromUtf8(small, length);
    } else {
        std::vector<char> large(size_t(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = QString::fromUtf8(large.data(), length);
    }
    va_end(again);
    uselocale(previous);
    return text;
}

} // namespace marlek::detail
