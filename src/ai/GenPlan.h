#pragma once

#include "platform/SystemLanguageModel.h"

#include <QList>
#include <QString>
#include <optional>

namespace marlek {

// One decision as the system model generates it. The properties are generated in schema order, so
// the model writes its reason before it commits to an action.
struct GenDecision {
    qint64 n = 0;   // the app's number in the prompt's list
    QString app;    // the app's name as copied from the list
    QString reason; // why, in a short phrase
    QString action; // "quit" or "keep"

    static const GenerationSchema& generationSchema();
    GeneratedContent generatedContent() const;
    // Throws GeneratedContentError when a property is missing or of another type.
    static GenDecision fromGeneratedContent(const GeneratedContent& content);

    // The decision while it is still being generated: every property may be missing yet.
    struct PartiallyGenerated {
        std::optional<QString> id; // the generation's identifier
        std::optional<qint64> n;
        std::optional<QString> app;
        std::optional<QString> reason;
        std::optional<QString> action;

        // Throws GeneratedContentError when a present property is of another type.
        static PartiallyGenerated fromGeneratedContent(const GeneratedContent& content);
        bool operator==(const PartiallyGenerated&) const = default;
    };

    bool operator==(const GenDecision&) const = default;
};

// The whole answer the system model generates: one decision per app it decides on.
struct GenPlan {
    QList<GenDecision> decisions;

    static const GenerationSchema& generationSchema();
    GeneratedContent generatedContent() const;
    // Throws GeneratedContentError when "decisions" is missing, not an array, or holds a decision
    // that does not read.
    static GenPlan fromGeneratedContent(const GeneratedContent& content);

    struct PartiallyGenerated {
        std::optional<QString> id;
        std::optional<QList<GenDecision::PartiallyGenerated>> decisions;

        static PartiallyGenerated fromGeneratedContent(const GeneratedContent& content);
        bool operator==(const PartiallyGenerated&) const = default;
    };

    bool operator==(const GenPlan&) const = default;
};

} // namespace marlek
