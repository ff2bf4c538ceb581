/*
 * Hashes a Decision and moves it to and from JSON. The app is nested as its own AppSnapshot
 * object, and verdict and source are written through json::fromEnum.
 */
#include "core/Decision.h"

#include "core/Json.h"

namespace marlek {

size_t qHash(const Decision& decision, size_t seed) noexcept {
    // The five fields are combined in declaration order, with the two enums as ints, so the hash
    // covers exactly what the defaulted operator== compares.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, decision.app);
    seed = combine(seed, int(decision.verdict));
    seed = combine(seed, decision.reason);
    seed = combine(seed, int(decision.source));
    seed = combine(seed, decision.locked);
    return seed;
}

QJsonObject toJson(const Decision& decision) {
    return QJsonObject{
        {QStringLiteral("app"), toJson(decision.app)},
        {QStringLiteral("verdict"), json::fromEnum(decision.verdict)},
        {QStringLiteral("reason"), decision.reason},
        {QStringLiteral("source"), json::fromEnum(decision.source)},
        {QStringLiteral("locked"), decision.locked},
    };
}

Decision decisionFromJson(const QJsonObject& object) {
    Decision decision;
    // The nested object is read by the AppSnapshot reader, so its DecodingError propagates out of
    // this call as well.
    decision.app = appSnapshotFromJson(json::requiredObject(object, QStringLiteral("app")));
    decision.verdict = json::requiredEnum<Verdict>(object, QStringLiteral("verdict"));
    decision.reason = json::requiredString(object, QStringLiteral("reason"));
    decision.source = json::requiredEnum<VerdictSource>(object, QStringLiteral("source"));
    decision.locked = json::requiredBool(object, QStringLiteral("locked"));
    return decision;
}

} // namespace marlek
