#pragma once

#include "core/Verdict.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

namespace marlek {

// What an AI engine proposes for one application, matched to apps by bundle identifier.
struct AISuggestion {
    QString bundleID;
    Verdict verdict = Verdict::keep;
    QString reason; // as the model wrote it

    bool operator==(const AISuggestion&) const = default;
};

size_t qHash(const AISuggestion& suggestion, size_t seed = 0) noexcept;

QJsonObject toJson(const AISuggestion& suggestion);
AISuggestion aiSuggestionFromJson(const QJsonObject& object); // throws DecodingError

} // namespace marlek
