#include "core/ModelCatalog.h"

#include "core/Lang.h"

#include <algorithm>
#include <cmath>

namespace marlek::ModelCatalog {

namespace {

// Free disk that must remain after a download, in decimal MB: a recommendation must leave more.
constexpr qint64 kDiskReserveMB = 4999;

} // namespace

QList<LocalModel> makeRecords() {
    return {
        {QStringLiteral("mlx-community/Qwen3-0.6B-4bit"), L("Qwen3 0.6B（輕量）"), 351, 4,
         L("最小，磁碟空間不夠時用"), true},
        {QStringLiteral("mlx-community/Qwen3-1.7B-4bit"), QStringLiteral("Qwen3 1.7B"), 984, 8,
         L("8 GB 記憶體也跑得順"), true},
        {QStringLiteral("mlx-community/Qwen3-4B-Instruct-2507-4bit"), QStringLiteral("Qwen3 4B Instruct"),
         2279, 12, L("判斷更準、回應快"), false},
        {QStringLiteral("mlx-community/Qwen3-8B-4bit"), QStringLiteral("Qwen3 8B"), 4624, 24,
         L("最懂你的自訂指令"), true},
    };
}

const QList<LocalModel>& all() {
    static const QList<LocalModel> records = makeRecords();
    return records;
}

const LocalModel& tiny() {
    return all()[0];
}
const LocalModel& small() {
    return all()[1];
}
const LocalModel& medium() {
    return all()[2];
}
const LocalModel& large() {
    return all()[3];
}

Tier tier(const HardwareReport& report) {
    if (!report.isAppleSilicon)
        return Tier::rulesOnly;
    if (report.memoryGB < 12)
        return Tier::basic;
    if (report.memoryGB < 24)
        return Tier::standard;
    if (report.memoryGB < 64)
        return Tier::advanced;
    return Tier::flagship;
}

std::optional<LocalModel> recommended(const HardwareReport& report, const PressSeconds& pressSeconds) {
    if (!report.isAppleSilicon)
        return std::nullopt;
    QList<const LocalModel*> candidates;
    if (report.memoryGB >= 24)
        candidates = {&large(), &medium(), &small(), &tiny()};
    else if (report.memoryGB >= 12)
        candidates = {&medium(), &small(), &tiny()};
    else
        candidates = {&small(), &tiny()};
    // Held to a range where the arithmetic cannot overflow; no real disk comes near its ends.
    constexpr qint64 kLimitGB = std::numeric_limits<qint64>::max() / 1000 - 1'000'000;
    const qint64 freeMB = std::clamp(report.freeDiskGB, -kLimitGB, kLimitGB) * 1000;
    for (const LocalModel* candidate : candidates) {
        // Memory alone says little of speed on PCs, whose memory is often slow: a model that would
        // not answer in time is no recommendation, however well it fits. (Not "> budget": a NaN
        // estimate must not pass.)
        const auto estimate = pressSeconds.constFind(candidate->id);
        if (estimate != pressSeconds.constEnd() && !(*estimate <= kPressBudgetSeconds))
            continue;
        if (freeMB - candidate->downloadMB > kDiskReserveMB)
            return *candidate;
    }
    return std::nullopt;
}

int score(const HardwareReport& report) {
    if (!report.isAppleSilicon)
        return 25;
    const double memory = std::max(double(report.memoryGB), 4.0);
    const double memoryShare = std::clamp(std::log2(memory / 4.0) / 5.0, 0.0, 1.0);
    const double memoryPart = 20.0 + 50.0 * memoryShare;
    const double cores = std::min(report.performanceCores + 0.5 * report.efficiencyCores, 16.0);
    const double processorPart = cores / 16.0 * 15.0;
    const double gpuPart = std::min(double(report.gpuCores), 40.0) / 40.0 * 15.0;
    // std::round rounds halves away from zero.
    const double total = std::round(memoryPart + processorPart + gpuPart);
    return int(std::clamp(total, 30.0, 100.0));
}

} // namespace marlek::ModelCatalog
