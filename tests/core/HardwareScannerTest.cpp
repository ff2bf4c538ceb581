/*
 * Tests that HardwareScanner turns raw HardwareFacts into a HardwareReport in the report's units,
 * with a fallback for each missing or blank fact. hybridMachine supplies one full set of facts
 * with untidy whitespace and byte counts chosen to check rounding. One table-driven test changes
 * one fact at a time and checks that only the matching report field moves. The last test checks
 * that scan reads the installed HardwareSource and still returns a report when none is installed.
 */
#include "core/HardwareScanner.h"

#include "platform/HardwareSource.h"

#include <gtest/gtest.h>

using namespace marlek;

namespace {

// Binary gibibyte; memory is reported in these units, while free disk space is reported in decimal
// units.
constexpr quint64 kGiB = quint64(1) << 30;

HardwareFacts hybridMachine() {
    HardwareFacts facts;
    // Doubled inner spaces and a trailing space, so the report must trim the ends and collapse
    // runs of whitespace.
    facts.processorName = QStringLiteral("12th Gen Intel(R) Core(TM)  i7-1260P ");
    facts.localModelsRunFast = true;
    facts.installedMemoryBytes = 16 * kGiB;
    facts.physicalCores = 12;
    facts.performanceCores = 4;
    facts.efficiencyCores = 8;
    facts.gpuCores = 96;
    // Just under 124 decimal gigabytes, so the reported 123 shows the count is rounded down.
    facts.homeVolumeAvailableBytes = 123'999'999'999;
    facts.systemVersion = SystemVersion{22, 4, 0};
    facts.systemName = QStringLiteral("Ubuntu 22.04.4  LTS");
    return facts;
}

TEST(HardwareScanner, ReportsFactsInTheReportsUnits) {
    // The second argument alone sets appleIntelligence, as the report built with false at the end
    // shows.
    const HardwareReport report = HardwareScanner::report(hybridMachine(), true);
    EXPECT_EQ(report.chip, QStringLiteral("12th Gen Intel(R) Core(TM) i7-1260P"));
    // isAppleSilicon follows localModelsRunFast, not the processor name.
    EXPECT_TRUE(report.isAppleSilicon);
    EXPECT_EQ(report.memoryGB, 16);
    EXPECT_EQ(report.performanceCores, 4);
    EXPECT_EQ(report.efficiencyCores, 8);
    EXPECT_EQ(report.gpuCores, 96);
    EXPECT_EQ(report.freeDiskGB, 123);
    // The version parts are joined with dots as 22.4.0.
    EXPECT_EQ(report.macOS, QStringLiteral("22.4.0"));
    EXPECT_EQ(report.systemName, QStringLiteral("Ubuntu 22.04.4 LTS"));
    EXPECT_TRUE(report.appleIntelligence);
    EXPECT_FALSE(HardwareScanner::report(hybridMachine(), false).appleIntelligence);
}

TEST(HardwareScanner, EachFactFallsBackOnItsOwn) {
    struct Case {
        const char* name;
        std::function<void(HardwareFacts&)> change;
        std::function<bool(const HardwareReport&)> holds;
    };
    // Each case changes one fact of the full machine and names the single report field it expects
    // to change.
    const Case cases[] = {
        {"no processor name", [](HardwareFacts& f) { f.processorName.reset(); },
         [](const HardwareReport& r) { return r.chip == u"Unknown"; }},
        {"a blank processor name", [](HardwareFacts& f) { f.processorName = QStringLiteral(" \t"); },
         [](const HardwareReport& r) { return r.chip == u"Unknown"; }},
        {"no fast processor", [](HardwareFacts& f) { f.localModelsRunFast = false; },
         [](const HardwareReport& r) { return !r.isAppleSilicon; }},
        {"no memory", [](HardwareFacts& f) { f.installedMemoryBytes.reset(); },
         [](const HardwareReport& r) { return r.memoryGB == 0; }},
        {"one byte short of 24 GiB", [](HardwareFacts& f) { f.installedMemoryBytes = 24 * kGiB - 1; },
         [](const HardwareReport& r) { return r.memoryGB == 23; }},
        {"one kind of core: all physical cores perform",
         [](HardwareFacts& f) {
             f.performanceCores.reset();
             f.efficiencyCores.reset();
         },
         [](const HardwareReport& r) { return r.performanceCores == 12 && r.efficiencyCores == 0; }},
        {"no cores at all",
         [](HardwareFacts& f) {
             f.physicalCores.reset();
             f.performanceCores.reset();
             f.efficiencyCores.reset();
         },
         [](const HardwareReport& r) { return r.performanceCores == 0 && r.efficiencyCores == 0; }},
        {"hybrid with every efficiency core off", [](HardwareFacts& f) { f.efficiencyCores = 0; },
         [](const HardwareReport& r) { return r.performanceCores == 4 && r.efficiencyCores == 0; }},
        {"no GPU cores", [](HardwareFacts& f) { f.gpuCores.reset(); },
         [](const HardwareReport& r) { return r.gpuCores == 0; }},
        {"no free space", [](HardwareFacts& f) { f.homeVolumeAvailableBytes.reset(); },
         [](const HardwareReport& r) { return r.freeDiskGB == 0; }},
        {"free space in decimal GB, rounded down",
         [](HardwareFacts& f) { f.homeVolumeAvailableBytes = 5'999'999'999; },
         [](const HardwareReport& r) { return r.freeDiskGB == 5; }},
        {"no system version", [](HardwareFacts& f) { f.systemVersion.reset(); },
         [](const HardwareReport& r) { return r.macOS == u"0.0.0"; }},
        {"no system name", [](HardwareFacts& f) { f.systemName.reset(); },
         [](const HardwareReport& r) { return r.systemName == u"Linux"; }},
        {"a blank system name", [](HardwareFacts& f) { f.systemName = QStringLiteral("  "); },
         [](const HardwareReport& r) { return r.systemName == u"Linux"; }},
    };
    // The full report is built with false, the same as each case, so appleIntelligence never
    // differs and is not compared.
    const HardwareReport full = HardwareScanner::report(hybridMachine(), false);
    for (const Case& c : cases) {
        HardwareFacts facts = hybridMachine();
        c.change(facts);
        HardwareReport report = HardwareScanner::report(facts, false);
        EXPECT_TRUE(c.holds(report)) << c.name;
        // Nothing else of the report moved.
        int differences = 0;
        differences += report.chip != full.chip;
        differences += report.isAppleSilicon != full.isAppleSilicon;
        differences += report.memoryGB != full.memoryGB;
        // The two core counts are counted as one field, since the core cases change them together.
        differences += report.performanceCores != full.performanceCores ||
                       report.efficiencyCores != full.efficiencyCores;
        differences += report.gpuCores != full.gpuCores;
        differences += report.freeDiskGB != full.freeDiskGB;
        differences += report.macOS != full.macOS;
        differences += report.systemName != full.systemName;
        // Exactly one difference: the changed fact moved its own field, and every other field kept
        // its full-machine value.
        EXPECT_EQ(differences, 1) << c.name;
    }
}

TEST(HardwareScanner, ScansTheInstalledSource) {
    HardwareSource::setCurrent(std::make_shared<FixedHardwareSource>(hybridMachine()));
    // scan must give the same report as report on the facts the installed source returns.
    EXPECT_EQ(HardwareScanner::scan(true), HardwareScanner::report(hybridMachine(), true));

    // Without a source of its own the platform knows nothing, and the scan still succeeds.
    HardwareSource::setCurrent(nullptr);
    const HardwareReport unknown = HardwareScanner::scan(false);
    EXPECT_EQ(unknown.chip, QStringLiteral("Unknown"));
    EXPECT_FALSE(unknown.isAppleSilicon);
    EXPECT_EQ(unknown.memoryGB, 0);
    // With no source every count falls back to zero, and the chip and version strings fall back as
    // in the single-fact cases.
    EXPECT_EQ(unknown.performanceCores + unknown.efficiencyCores + unknown.gpuCores, 0);
    EXPECT_EQ(unknown.freeDiskGB, 0);
    EXPECT_EQ(unknown.macOS, QStringLiteral("0.0.0"));
}

} // namespace
