#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

namespace marlek {

// What the machine check found, in the units the model catalogue's rules use.
struct HardwareReport {
    QString chip;                // the processor's marketing name, or "Unknown"
    bool isAppleSilicon = false; // a processor the local models run on at interactive speed
    qint64 memoryGB = 0;         // installed memory in whole GiB, rounded down
    int performanceCores = 0;
    int efficiencyCores = 0;
    int gpuCores = 0;               // 0 when unknown
    qint64 freeDiskGB = 0;          // free space of the home folder's volume, whole decimal GB, rounded down
    QString macOS;                  // the system version as "major.minor.patch"
    QString systemName;             // the system's own name for itself, shown to the user
    bool appleIntelligence = false; // the system's on-device model is available, as the caller said

    bool operator==(const HardwareReport&) const = default;
};

size_t qHash(const HardwareReport& report, size_t seed = 0) noexcept;

QJsonObject toJson(const HardwareReport& report);
HardwareReport hardwareReportFromJson(const QJsonObject& object); // throws DecodingError

} // namespace marlek
