/*
 * Checks the model catalogue against fixed expectations: the four local model records and their
 * order, the texts they take from the interface language, and the hardware tier and score derived
 * from a HardwareReport. It also checks which model is recommended for given memory, free disk and
 * optional per-model timing estimates, and the JSON round trip and field-by-field equality of both
 * record types. Every hardware case is built by the machine helper, so each test varies only the
 * fields it is about. The language guards switch the interface language for the lifetime of a
 * block, and the text tests rely on this.
 */
#include "core/ModelCatalog.h"

#include "core/Json.h"
#include "support/Languages.h"
#include "support/Records.h"

#include <QSet>
#include <gtest/gtest.h>
#include <limits>

using namespace marlek;

namespace {

// Builds a report with fixed chip and system texts so only the arguments differ between cases.
// Cores default to zero and free disk to 100 GB, which leaves room for any model in the
// recommendation cases.
HardwareReport machine(bool appleSilicon, qint64 memoryGB, qint64 freeDiskGB = 100, int performance = 0,
                       int efficiency = 0, int gpu = 0) {
    HardwareReport report;
    report.chip = QStringLiteral("Test chip");
    report.isAppleSilicon = appleSilicon;
    report.memoryGB = memoryGB;
    report.freeDiskGB = freeDiskGB;
    report.performanceCores = performance;
    report.efficiencyCores = efficiency;
    report.gpuCores = gpu;
    report.macOS = QStringLiteral("26.0.1");
    return report;
}

// Pins each record's identity and numbers. The address comparison requires tiny(), small(),
// medium() and large() to return the very elements of all(), so the recommendation tests can
// compare against either.
TEST(ModelCatalog, RecordsInCatalogueOrder) {
    struct Row {
        const LocalModel& record;
        const char* id;
        int downloadMB;
        int minMemoryGB;
        bool needsNoThink;
    };
    const Row rows[] = {
        {ModelCatalog::tiny(), "mlx-community/Qwen3-0.6B-4bit", 351, 4, true},
        {ModelCatalog::small(), "mlx-community/Qwen3-1.7B-4bit", 984, 8, true},
        {ModelCatalog::medium(), "mlx-community/Qwen3-4B-Instruct-2507-4bit", 2279, 12, false},
        {ModelCatalog::large(), "mlx-community/Qwen3-8B-4bit", 4624, 24, true},
    };
    // A fifth record would be skipped by the loop below, so the count is asserted first and stops
    // the test on a mismatch.
    ASSERT_EQ(ModelCatalog::all().size(), 4);
    for (int i = 0; i < 4; ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(&ModelCatalog::all()[i], &row.record) << i;
        EXPECT_EQ(row.record.id, QString::fromUtf8(row.id));
        EXPECT_EQ(row.record.downloadMB, row.downloadMB) << row.id;
        EXPECT_EQ(row.record.minMemoryGB, row.minMemoryGB) << row.id;
        EXPECT_EQ(row.record.needsNoThink, row.needsNoThink) << row.id;
    }
}

// makeRecords builds fresh records in whatever language is current. all() keeps the records from
// its first call for the rest of the process.
TEST(ModelCatalog, TextsAreTranslatedWhenBuiltAndThenKept) {
    QList<LocalModel> chinese, english;
    {
        // The guard sets the language for this block only; leaving the block restores the previous
        // one.
        test::Chinese zh;
        chinese = ModelCatalog::makeRecords();
    }
    {
        test::English en;
        english = ModelCatalog::makeRecords();
    }
    const QStringList zhNames{"Qwen3 0.6B（輕量）", "Qwen3 1.7B", "Qwen3 4B Instruct", "Qwen3 8B"};
    const QStringList enNames{"Qwen3 0.6B (light)", "Qwen3 1.7B", "Qwen3 4B Instruct", "Qwen3 8B"};
    const QStringList zhNotes{"最小，磁碟空間不夠時用", "8 GB 記憶體也跑得順", "判斷更準、回應快",
                              "最懂你的自訂指令"};
    const QStringList enNotes{"Smallest — for when disk space is tight",
                              "Runs smoothly even with 8 GB of memory", "Sharper judgment, fast replies",
                              "Understands your own instructions best"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chinese[i].displayName, zhNames[i]);
        EXPECT_EQ(english[i].displayName, enNames[i]);
        EXPECT_EQ(chinese[i].note, zhNotes[i]);
        EXPECT_EQ(english[i].note, enNotes[i]);
        // Identifiers do not depend on the language, so both lists describe the same models in the
        // same order.
        EXPECT_EQ(chinese[i].id, english[i].id);
    }

    // The catalogue keeps the texts of its first use whatever the language does later.
    const QList<LocalModel> first = ModelCatalog::all();
    // Another test may already have called all() under either language, so either list is accepted
    // as the cached one.
    EXPECT_TRUE(first == chinese || first == english);
    {
        test::English en;
        EXPECT_EQ(ModelCatalog::all(), first);
    }
    {
        test::Chinese zh;
        EXPECT_EQ(ModelCatalog::all(), first);
    }
}

// On Apple silicon the tier follows memory bounds: under 12 GB basic, 12 to 23 standard, 24 to 63
// advanced, 64 and up flagship. Any other machine is rulesOnly whatever its memory. Each bound is
// tested on both sides.
TEST(ModelCatalog, TierByMemoryOnAppleSiliconOnly) {
    struct Case {
        bool apple;
        qint64 memoryGB;
        Tier expected;
    };
    const Case cases[] = {
        {false, 8, Tier::rulesOnly}, {false, 128, Tier::rulesOnly}, {true, 0, Tier::basic},
        {true, 8, Tier::basic},      {true, 11, Tier::basic},       {true, 12, Tier::standard},
        {true, 16, Tier::standard},  {true, 23, Tier::standard},    {true, 24, Tier::advanced},
        {true, 63, Tier::advanced},  {true, 64, Tier::flagship},    {true, 192, Tier::flagship},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelCatalog::tier(machine(c.apple, c.memoryGB)), c.expected)
            << c.apple << " " << c.memoryGB << " GB";
}

// Each tier has a raw JSON string that decodes back to it and a title per interface language.
// Without a guard the titles come out in Chinese.
TEST(ModelCatalog, TierTitlesAndRawValues) {
    struct Row {
        Tier tier;
        const char* raw;
        const char* zh;
        const char* en;
    };
    const Row rows[] = {
        {Tier::basic, "basic", "入門", "Entry"},
        {Tier::standard, "standard", "標準", "Standard"},
        {Tier::advanced, "advanced", "進階", "Advanced"},
        {Tier::flagship, "flagship", "旗艦", "Flagship"},
        {Tier::rulesOnly, "rulesOnly", "規則模式", "Rules only"},
    };
    // allCases lists every tier, so a tier added without a row here fails this assertion.
    ASSERT_EQ(allCases<Tier>().size(), std::size(rows));
    QSet<Tier> hashed;
    for (const Row& row : rows) {
        EXPECT_EQ(json::fromEnum(row.tier), QJsonValue(QString::fromUtf8(row.raw)));
        EXPECT_EQ(json::toEnum<Tier>(QString::fromUtf8(row.raw)), row.tier);
        EXPECT_EQ(title(row.tier), QString::fromUtf8(row.zh));
        // The guard ends with each loop pass, so the next pass checks the Chinese title again.
        test::English english;
        EXPECT_EQ(title(row.tier), QString::fromUtf8(row.en));
        hashed.insert(row.tier);
    }
    // Five distinct entries show that the tiers hash and compare as different values.
    EXPECT_EQ(hashed.size(), 5);
    // Decoding is case-sensitive: a raw value differing only in its first letter is rejected.
    EXPECT_THROW(json::toEnum<Tier>(QStringLiteral("RulesOnly")), DecodingError);
}

// A model is recommended only when free disk, taken as freeDiskGB × 1000 MB, minus its download
// size leaves at least 5000 MB. For 36 GB with 9 GB free, large leaves 9000 − 4624 = 4376, so
// medium (9000 − 2279 = 6721) is chosen. Memory fixes the largest candidate (24 GB large, 12 GB
// medium, below that small), and the search walks down from there without checking minMemoryGB.
TEST(ModelCatalog, RecommendationLeavesMoreThan4999MBFree) {
    struct Case {
        const char* name;
        bool apple;
        qint64 memoryGB;
        qint64 freeDiskGB;
        const LocalModel* expected;
    };
    const Case cases[] = {
        {"not Apple silicon, plenty of everything", false, 128, 2000, nullptr},
        {"36 GB, 20 GB free: 15,376 MB left", true, 36, 20, &ModelCatalog::large()},
        {"36 GB, 10 GB free: 5,376 MB left", true, 36, 10, &ModelCatalog::large()},
        {"36 GB, 9 GB free: 4,376 left for large", true, 36, 9, &ModelCatalog::medium()},
        {"24 GB, 7 GB free: 4,721 left for medium", true, 24, 7, &ModelCatalog::small()},
        {"16 GB, 6 GB free: 5,016 left for small", true, 16, 6, &ModelCatalog::small()},
        {"16 GB, 5 GB free: nothing fits", true, 16, 5, nullptr},
        {"16 GB, 8 GB free", true, 16, 8, &ModelCatalog::medium()},
        {"23 GB never gets large", true, 23, 500, &ModelCatalog::medium()},
        {"12 GB gets medium", true, 12, 500, &ModelCatalog::medium()},
        {"11 GB never gets medium", true, 11, 500, &ModelCatalog::small()},
        {"4 GB still gets small: minimum memory is not consulted", true, 4, 500, &ModelCatalog::small()},
        {"0 GB of memory unread", true, 0, 6, &ModelCatalog::small()},
        {"no free disk read", true, 64, 0, nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<LocalModel> got =
            ModelCatalog::recommended(machine(c.apple, c.memoryGB, c.freeDiskGB));
        if (c.expected)
            EXPECT_EQ(got, *c.expected) << c.name;
        else
            EXPECT_EQ(got, std::nullopt) << c.name;
    }
}

// Optional estimates keyed by model id remove any candidate whose estimate exceeds 30 seconds.
// Exactly 30 passes, NaN never passes, and a model with no estimate is judged by memory and disk
// alone. Skipping a slow model moves to the next smaller one, which must still meet the disk rule.
TEST(ModelCatalog, RecommendationSkipsModelsWhosePressWouldTakeLongerThan30Seconds) {
    const QString tiny = ModelCatalog::tiny().id, small = ModelCatalog::small().id,
                  medium = ModelCatalog::medium().id, large = ModelCatalog::large().id;
    // A PC of 24 GB with slow memory, as measured: the 8B model would wait 76 s.
    const ModelCatalog::PressSeconds slowPC{{tiny, 8.4}, {small, 19.1}, {medium, 47}, {large, 76}};
    struct Case {
        const char* name;
        qint64 memoryGB;
        qint64 freeDiskGB;
        ModelCatalog::PressSeconds seconds;
        const LocalModel* expected;
    };
    // In the disk case large is fast, but 7000 − 4624 leaves too little disk, and medium takes 40
    // s. Small, with no estimate, leaves 6016 MB and is chosen.
    const Case cases[] = {
        {"no estimates: memory and disk alone", 24, 100, {}, &ModelCatalog::large()},
        {"a slow PC of 24 GB skips the 8B and the 4B", 24, 100, slowPC, &ModelCatalog::small()},
        {"a slow PC of 16 GB skips the 4B", 16, 100, slowPC, &ModelCatalog::small()},
        {"exactly 30 s still answers in time", 24, 100, {{large, 30.0}}, &ModelCatalog::large()},
        {"30.01 s does not", 24, 100, {{large, 30.01}}, &ModelCatalog::medium()},
        {"a model without an estimate is judged by memory and disk",
         24,
         100,
         {{large, 50}, {small, 50}},
         &ModelCatalog::medium()},
        {"an estimate that is not a number never passes",
         24,
         100,
         {{large, std::numeric_limits<double>::quiet_NaN()}},
         &ModelCatalog::medium()},
        {"the disk rule still applies to a fast model",
         24,
         7,
         {{large, 10}, {medium, 40}},
         &ModelCatalog::small()},
        {"too slow everywhere: nothing", 8, 100, {{tiny, 31}, {small, 45}}, nullptr},
        {"the candidates stay those of the memory: 8 GB never gets the 4B",
         8,
         100,
         {{small, 31}},
         &ModelCatalog::tiny()},
    };
    for (const Case& c : cases) {
        const std::optional<LocalModel> got =
            ModelCatalog::recommended(machine(true, c.memoryGB, c.freeDiskGB), c.seconds);
        if (c.expected)
            EXPECT_EQ(got, *c.expected) << c.name;
        else
            EXPECT_EQ(got, std::nullopt) << c.name;
    }
    // Not Apple silicon (no fast kernels here): nothing, however fast the estimates.
    EXPECT_EQ(ModelCatalog::recommended(machine(false, 64, 100), {{tiny, 1}, {large, 1}}), std::nullopt);
}

// The Apple silicon score is raised to at least 30 and limited to 100, and halves round away from
// zero. The non-Apple case scores 25 even with large hardware. The case names give the parts: 4 GB
// of memory is worth 20, 8 GB 30 and 64 GB 60, and memory below 4 GB counts as 4. Four performance
// plus four efficiency cores add 5.625, eight GPU cores add 3, and weighted cores stop counting at
// 16.
TEST(ModelCatalog, Score) {
    struct Case {
        const char* name;
        HardwareReport report;
        int expected;
    };
    const Case cases[] = {
        {"16 GB, 6 + 6 cores, 18 GPU cores: 55.1875", machine(true, 16, 100, 6, 6, 18), 55},
        {"not Apple silicon", machine(false, 192, 100, 24, 0, 80), 25},
        {"4 GB and no cores: 20, raised to 30", machine(true, 4, 100, 0, 0, 0), 30},
        {"0 GB counts as 4", machine(true, 0, 100, 0, 0, 0), 30},
        {"192 GB, 24 cores, 80 GPU cores: limited to 100", machine(true, 192, 100, 24, 0, 80), 100},
        {"128 GB, 16 cores, 40 GPU cores: exactly 100", machine(true, 128, 100, 16, 0, 40), 100},
        {"64 GB alone: 60", machine(true, 64, 100, 0, 0, 0), 60},
        {"62.5 rounds away from zero", machine(true, 16, 100, 16, 0, 20), 63},
        {"weighted cores above 16 count as 16", machine(true, 16, 100, 20, 10, 20), 63},
        {"8 GB, 4 + 4 cores, 8 GPU cores: 30 + 5.625 + 3", machine(true, 8, 100, 4, 4, 8), 39},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelCatalog::score(c.report), c.expected) << c.name;
}

// Both record types must survive a JSON round trip unchanged and must compare unequal after any
// single field changes. A field left out of equality would make its change compare equal and fail
// here.
TEST(ModelCatalog, RecordsEncodeAndCompareOverEveryField) {
    const LocalModel base = ModelCatalog::medium();
    EXPECT_EQ(localModelFromJson(toJson(base)), base);
    // needsNoThink is written even when false, which is the medium record's value.
    EXPECT_EQ(toJson(base).value(QStringLiteral("needsNoThink")), QJsonValue(false));
    test::expectEachChangeDiffers<LocalModel>(base, {
                                                        [](LocalModel& m) { m.id += u'x'; },
                                                        [](LocalModel& m) { m.displayName += u'x'; },
                                                        [](LocalModel& m) { ++m.downloadMB; },
                                                        [](LocalModel& m) { ++m.minMemoryGB; },
                                                        [](LocalModel& m) { m.note += u'x'; },
                                                        [](LocalModel& m) { m.needsNoThink = true; },
                                                    });
    // A missing key is an error rather than a default value.
    QJsonObject missing = toJson(base);
    missing.remove(QStringLiteral("downloadMB"));
    EXPECT_THROW(localModelFromJson(missing), DecodingError);

    HardwareReport report = machine(true, 36, 250, 10, 4, 32);
    report.appleIntelligence = true;
    // appleIntelligence is set first so the round trip and the change list below see it as true.
    EXPECT_EQ(hardwareReportFromJson(toJson(report)), report);
    const QStringList keys = toJson(report).keys();
    // Pins the key name the encoder writes for every field of the report.
    for (const char* key : {"chip", "isAppleSilicon", "memoryGB", "performanceCores", "efficiencyCores",
                            "gpuCores", "freeDiskGB", "macOS", "appleIntelligence"})
        EXPECT_TRUE(keys.contains(QString::fromUtf8(key))) << key;
    test::expectEachChangeDiffers<HardwareReport>(report,
                                                  {
                                                      [](HardwareReport& r) { r.chip += u'x'; },
                                                      [](HardwareReport& r) { r.isAppleSilicon = false; },
                                                      [](HardwareReport& r) { ++r.memoryGB; },
                                                      [](HardwareReport& r) { ++r.performanceCores; },
                                                      [](HardwareReport& r) { ++r.efficiencyCores; },
                                                      [](HardwareReport& r) { ++r.gpuCores; },
                                                      [](HardwareReport& r) { ++r.freeDiskGB; },
                                                      [](HardwareReport& r) { r.macOS += u'x'; },
                                                      [](HardwareReport& r) { r.appleIntelligence = false; },
                                                  });
    QJsonObject wrongType = toJson(report);
    // A number sent as a string is rejected, not converted.
    wrongType.insert(QStringLiteral("gpuCores"), QStringLiteral("32"));
    EXPECT_THROW(hardwareReportFromJson(wrongType), DecodingError);
}

} // namespace
