/*
 * Hashes, writes and reads one catalogue record. The hash and the JSON object cover the same six
 * fields, and reading back requires every one of the six keys that toJson writes.
 */
#include "core/LocalModel.h"

#include "core/Json.h"

namespace marlek {

// The fields are the ones the defaulted operator== compares, so two equal records always hash
// alike.
size_t qHash(const LocalModel& model, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, model.id);
    seed = combine(seed, model.displayName);
    seed = combine(seed, model.downloadMB);
    seed = combine(seed, model.minMemoryGB);
    seed = combine(seed, model.note);
    seed = combine(seed, model.needsNoThink);
    return seed;
}

QJsonObject toJson(const LocalModel& model) {
    return QJsonObject{
        {QStringLiteral("id"), model.id},
        {QStringLiteral("displayName"), model.displayName},
        {QStringLiteral("downloadMB"), model.downloadMB},
        {QStringLiteral("minMemoryGB"), model.minMemoryGB},
        {QStringLiteral("note"), model.note},
        {QStringLiteral("needsNoThink"), model.needsNoThink},
    };
}

// Each key is read as required, so no field can silently keep its default.
LocalModel localModelFromJson(const QJsonObject& object) {
    LocalModel model;
    model.id = json::requiredString(object, QStringLiteral("id"));
    model.displayName = json::requiredString(object, QStringLiteral("displayName"));
    model.downloadMB = json::requiredInt32(object, QStringLiteral("downloadMB"));
    model.minMemoryGB = json::requiredInt32(object, QStringLiteral("minMemoryGB"));
    model.note = json::requiredString(object, QStringLiteral("note"));
    model.needsNoThink = json::requiredBool(object, QStringLiteral("needsNoThink"));
    return model;
}

} // namespace marlek
