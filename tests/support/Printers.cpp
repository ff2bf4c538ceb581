/*
 * Makes failed expectations print readable text: strings and byte arrays appear in double quotes,
 * and a suggestion as its bundle id, verdict and quoted reason, joined by spaces.
 */
#include "support/Printers.h"

#include "core/AISuggestion.h"

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}

namespace marlek {

void PrintTo(const AISuggestion& suggestion, std::ostream* out) {
    *out << (suggestion.bundleID + u' ' + rawValue(suggestion.verdict) + QStringLiteral(" \"") +
             suggestion.reason + u'"')
                .toStdString();
}

} // namespace marlek
