/*
 * Hashes a suggestion and converts it to and from a JSON object with the keys bundleID, verdict
 * and reason, the verdict going through the shared enum helpers.
 */
#include "core/AISuggestion.h"

#include "core/Json.h"

namespace marlek {

size_t qHash(const AISuggestion& suggestion, size_t seed) noexcept {
    // The verdict enters the hash as its underlying int, next to the same three fields that
    // operator== compares.
    return qHashMulti(seed, suggestion.bundleID, int(suggestion.verdict), suggestion.reason);
}

QJsonObject toJson(const AISuggestion& suggestion) {
    return QJsonObject{
        {QStringLiteral("bundleID"), suggestion.bundleID},
        {QStringLiteral("verdict"), json::fromEnum(suggestion.verdict)},
        {QStringLiteral("reason"), suggestion.reason},
    };
}

AISuggestion aiSuggestionFromJson(const QJsonObject& object) {
    return AISuggestion{
        json::requiredString(object, QStringLiteral("bundleID")),
        json::requiredEnum<Verdict>(object, QStringLiteral("verdict")),
        json::requiredString(object, QStringLiteral("reason")),
    };
}

} // namespace marlek
