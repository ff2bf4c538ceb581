/*
 * Gives HardwareReport a hash and a JSON form with one key per field. On reading, systemName may
 * be missing, while every other key goes through a required helper.
 */
#include "core/HardwareReport.h"

#include "core/Json.h"

namespace marlek {

size_t qHash(const HardwareReport& report, size_t seed) noexcept {
    // Every field enters the hash in declaration order, the same set the defaulted operator==
    // compares.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, report.chip);
    seed = combine(seed, report.isAppleSilicon);
    seed = combine(seed, report.memoryGB);
    seed = combine(seed, report.performanceCores);
    seed = combine(seed, report.efficiencyCores);
    seed = combine(seed, report.gpuCores);
    seed = combine(seed, report.freeDiskGB);
    seed = combine(seed, report.macOS);
    seed = combine(seed, report.systemName);
    seed = combine(seed, report.appleIntelligence);
    return seed;
}

QJsonObject toJson(const HardwareReport& report) {
    return QJsonObject{
        {QStringLiteral("chip"), report.chip},
        {QStringLiteral("isAppleSilicon"), report.isAppleSilicon},
        {QStringLiteral("memoryGB"), report.memoryGB},
        {QStringLiteral("performanceCores"), report.performanceCores},
        {QStringLiteral("efficiencyCores"), report.efficiencyCores},
        {QStringLiteral("gpuCores"), report.gpuCores},
        {QStringLiteral("freeDiskGB"), report.freeDiskGB},
        {QStringLiteral("macOS"), report.macOS},
        {QStringLiteral("systemName"), report.systemName},
        {QStringLiteral("appleIntelligence"), report.appleIntelligence},
    };
}

HardwareReport hardwareReportFromJson(const QJsonObject& object) {
    HardwareReport report;
    // Fields are read under the same key names toJson writes; only those strings tie the two
    // functions together, so a renamed key must change in both.
    report.chip = json::requiredString(object, QStringLiteral("chip"));
    report.isAppleSilicon = json::requiredBool(object, QStringLiteral("isAppleSilicon"));
    // memoryGB and freeDiskGB use the 64-bit integer reader and the core counts use the 32-bit
    // one, matching the qint64 and int field types.
    report.memoryGB = json::requiredInteger(object, QStringLiteral("memoryGB"));
    report.performanceCores = json::requiredInt32(object, QStringLiteral("performanceCores"));
    report.efficiencyCores = json::requiredInt32(object, QStringLiteral("efficiencyCores"));
    report.gpuCores = json::requiredInt32(object, QStringLiteral("gpuCores"));
    report.freeDiskGB = json::requiredInteger(object, QStringLiteral("freeDiskGB"));
    report.macOS = json::requiredString(object, QStringLiteral("macOS"));
    // Reports written before the name was kept have none.
    report.systemName = json::optionalString(object, QStringLiteral("systemName")).value_or(QString());
    report.appleIntelligence = json::requiredBool(object, QStringLiteral("appleIntelligence"));
    return report;
}

} // namespace marlek
