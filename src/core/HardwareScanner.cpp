/*
 * Converts raw platform hardware facts into a HardwareReport, giving each unknown fact a fixed
 * fallback. scan() simply feeds it the current source's facts.
 */
#include "core/HardwareScanner.h"

#include "platform/HardwareSource.h"

#include <algorithm>

namespace marlek::HardwareScanner {

namespace {
// Memory is counted in binary GiB and disk space in decimal GB, matching the units of the two
// report fields.
constexpr quint64 kBytesPerGiB = quint64(1) << 30;
constexpr quint64 kBytesPerGB = 1'000'000'000;
} // namespace

HardwareReport report(const HardwareFacts& facts, bool appleIntelligence) {
    HardwareReport report;
    // simplified() trims and collapses whitespace, so a name made only of spaces also becomes
    // "Unknown".
    const QString chip = facts.processorName.value_or(QString()).simplified();
    report.chip = chip.isEmpty() ? QStringLiteral("Unknown") : chip;
    report.isAppleSilicon = facts.localModelsRunFast;
    // Example: 17 179 869 184 bytes / 2^30 = 16; unknown memory gives 0.
    report.memoryGB = qint64(facts.installedMemoryBytes.value_or(0) / kBytesPerGiB);
    // Without two kinds of cores every physical core counts as a performance core.
    report.performanceCores =
        std::max(0, facts.performanceCores ? *facts.performanceCores : facts.physicalCores.value_or(0));
    report.efficiencyCores = std::max(0, facts.efficiencyCores.value_or(0));
    report.gpuCores = std::max(0, facts.gpuCores.value_or(0));
    // Example: 499 999 999 999 bytes gives 499, because the integer division rounds down.
    report.freeDiskGB = qint64(facts.homeVolumeAvailableBytes.value_or(0) / kBytesPerGB);
    const SystemVersion version = facts.systemVersion.value_or(SystemVersion{});
    // A missing version becomes a default SystemVersion, still formatted as three dot-separated
    // numbers.
    report.macOS = QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
    // The os-release rules' own default for a system that names itself nowhere.
    const QString name = facts.systemName.value_or(QString()).simplified();
    report.systemName = name.isEmpty() ? QStringLiteral("Linux") : name;
    report.appleIntelligence = appleIntelligence;
    return report;
}

HardwareReport scan(bool appleIntelligence) {
    return report(HardwareSource::current().facts(), appleIntelligence);
}

} // namespace marlek::HardwareScanner
