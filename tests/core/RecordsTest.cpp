/*
 * Checks the value types that are exchanged as JSON. It covers idle time worked out from snapshot
 * dates, equality and hashing over every field, and JSON round trips. Reading back is strict: a
 * missing key, a wrong type, a fractional integer or a miscased enum raw value throws
 * DecodingError. A fixed UTC instant serves as now, and sampleApp fills the optional fields so
 * that clearing one of them is visible.
 */
#include "support/Records.h"

#include "core/AISuggestion.h"
#include "core/AppSnapshot.h"
#include "core/Decision.h"
#include "core/Json.h"
#include "core/PlanOptions.h"
#include "core/QuitResult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// Every relative date below is an offset from this instant, so idle minutes come out exact.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

AppSnapshot sampleApp() {
    AppSnapshot app;
    app.pid = 4242;
    app.bundleID = QStringLiteral("org.example.editor");
    app.name = QStringLiteral("Editor");
    app.bundlePath = QStringLiteral("/usr/share/applications/org.example.editor.desktop");
    app.category = QStringLiteral("public.app-category.productivity");
    app.isFrontmost = true;
    app.launchDate = kNow.addSecs(-3600);
    app.lastActive = kNow.addSecs(-60);
    app.memoryMB = 812.5;
    app.playingAudio = true;
    app.windowCount = 3;
    return app;
}

// A parse failure becomes a test failure. The returned object is then empty, because a failed
// document holds no object.
QJsonObject parse(const char* text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

struct IdleCase {
    const char* name;
    std::optional<qint64> lastActiveSecondsAgo;
    std::optional<qint64> launchSecondsAgo;
    std::optional<int> expected;
};

// Minutes count from last activation when present, else from launch, rounding down: 90 s gives 1
// and 14:59 gives 14. A future activation clamps to 0, and no dates at all gives nothing.
TEST(AppSnapshot, IdleMinutes) {
    const IdleCase cases[] = {
        {"90 s since activation", 90, std::nullopt, 1},
        {"14:59 since activation", 14 * 60 + 59, 3600, 14},
        {"never active, launched 3 h ago", std::nullopt, 3 * 3600, 180},
        {"activation wins over launch", 60, 3 * 3600, 1},
        {"no dates", std::nullopt, std::nullopt, std::nullopt},
        {"activation in the future", -600, 3600, 0},
        {"just now", 0, std::nullopt, 0},
    };
    for (const IdleCase& c : cases) {
        AppSnapshot app;
        if (c.lastActiveSecondsAgo)
            app.lastActive = kNow.addSecs(-*c.lastActiveSecondsAgo);
        if (c.launchSecondsAgo)
            app.launchDate = kNow.addSecs(-*c.launchSecondsAgo);
        EXPECT_EQ(app.idleMinutes(kNow), c.expected) << c.name;
    }
}

TEST(AppSnapshot, EqualityAndHashCoverEveryField) {
    const AppSnapshot base = sampleApp();
    EXPECT_EQ(base, sampleApp());
    EXPECT_EQ(qHash(base), qHash(sampleApp()));

    // Each lambda changes exactly one field of the sample, so this list names every field that
    // equality and hashing are expected to see.
    test::expectEachChangeDiffers<AppSnapshot>(
        base, {
                  [](AppSnapshot& a) { a.pid = 1; },
                  [](AppSnapshot& a) { a.bundleID = QStringLiteral("x"); },
                  [](AppSnapshot& a) { a.name = QStringLiteral("x"); },
                  [](AppSnapshot& a) { a.bundlePath.reset(); },
                  [](AppSnapshot& a) { a.category = QStringLiteral("x"); },
                  [](AppSnapshot& a) { a.isFrontmost = false; },
                  [](AppSnapshot& a) { a.isHidden = true; },
                  [](AppSnapshot& a) { a.launchDate.reset(); },
                  [](AppSnapshot& a) { a.lastActive = a.lastActive->addMSecs(1); },
                  [](AppSnapshot& a) { a.memoryMB = 812.25; },
                  [](AppSnapshot& a) { a.playingAudio = false; },
                  [](AppSnapshot& a) { a.recordingAudio = true; },
                  [](AppSnapshot& a) { a.windowCount = 0; },
                  [](AppSnapshot& a) { a.preventsSleep = true; },
              });
    // Dates compare as instants, whatever their time zone.
    AppSnapshot shifted = sampleApp();
    shifted.launchDate = shifted.launchDate->toOffsetFromUtc(8 * 3600);
    EXPECT_EQ(shifted, base);
}

TEST(AppSnapshot, JsonRoundTripLeavesOutAbsentFields) {
    const AppSnapshot app = sampleApp();
    EXPECT_EQ(appSnapshotFromJson(toJson(app)), app);

    AppSnapshot bare;
    bare.pid = 7;
    bare.bundleID = QStringLiteral("a.b");
    bare.name = QStringLiteral("B");
    const QJsonObject object = toJson(bare);
    for (const char* key : {"bundlePath", "category", "launchDate", "lastActive"})
        EXPECT_FALSE(object.contains(QLatin1String(key))) << key;
    EXPECT_EQ(appSnapshotFromJson(object), bare);

    QJsonObject missing = object;
    missing.remove(QStringLiteral("windowCount"));
    EXPECT_THROW(appSnapshotFromJson(missing), DecodingError);
    QJsonObject fractional = object;
    fractional.insert(QStringLiteral("pid"), 7.5);
    EXPECT_THROW(appSnapshotFromJson(fractional), DecodingError);
}

// The id survives a change to the snapshot's memory figure while equality does not. locked enters
// both equality and the hash.
TEST(Decision, IdentityAndEquality) {
    AppSnapshot app = sampleApp();
    const Decision a{app, Verdict::quit, QStringLiteral("r"), VerdictSource::rule, false};
    Decision b = a;
    EXPECT_EQ(a, b);
    b.app.memoryMB += 1;
    EXPECT_NE(a, b); // any snapshot fact makes two plans differ
    EXPECT_EQ(a.id(), b.id());
    b = a;
    b.locked = true;
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));

    // The enum case protected_ is written as the raw string protected.
    const Decision protectedKeep{app, Verdict::keep, QStringLiteral("在你的保護清單裡"),
                                 VerdictSource::protected_, true};
    const QJsonObject object = toJson(protectedKeep);
    EXPECT_EQ(object.value(QStringLiteral("source")).toString(), QStringLiteral("protected"));
    EXPECT_EQ(decisionFromJson(object), protectedKeep);
}

// Decoding matches raw strings exactly and rejects non-strings such as the number 1.
TEST(Enums, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(json::toEnum<Verdict>(QStringLiteral("quit")), Verdict::quit);
    EXPECT_THROW(json::toEnum<Verdict>(QStringLiteral("Quit")), DecodingError);
    EXPECT_THROW(json::toEnum<Verdict>(QJsonValue(1)), DecodingError);
    EXPECT_EQ(json::toEnum<QuitOutcome>(QStringLiteral("alreadyGone")), QuitOutcome::alreadyGone);
    EXPECT_THROW(json::toEnum<QuitOutcome>(QStringLiteral("alreadygone")), DecodingError);
    EXPECT_EQ(rawValue(VerdictSource::protected_), QStringLiteral("protected"));
    EXPECT_EQ(fromRawValue<VerdictSource>(u"user"), VerdictSource::user);

    const AISuggestion suggestion{QStringLiteral("com.tinyspeck.slackmacgap"), Verdict::quit,
                                  QStringLiteral("chat")};
    EXPECT_EQ(aiSuggestionFromJson(toJson(suggestion)), suggestion);
}

struct OptionsCase {
    const char* json;
    std::optional<PlanOptions> expected; // nothing: the reading fails
};

// Missing keys take defaults, and an explicit null for keepFrontmost also gives the default.
// Unknown keys such as other are ignored. The list a, b, a reads equal to the two-entry a, b
// value. Any value of the wrong type throws.
TEST(PlanOptions, ReadingRules) {
    const PlanOptions defaults;
    PlanOptions frontmostNull = defaults;
    PlanOptions someProtected = defaults;
    someProtected.protectedBundleIDs = {QStringLiteral("a"), QStringLiteral("b")};
    someProtected.keepNetwork = false;
    someProtected.userNote = QStringLiteral("keep Logic");

    const OptionsCase cases[] = {
        {"{}", defaults},
        {R"({"keepFrontmost": null})", frontmostNull},
        {R"({"protectedBundleIDs": ["a","b","a"], "keepNetwork": false, "userNote": "keep Logic", "other": 1})",
         someProtected},
        {R"({"keepBusy": "yes"})", std::nullopt},
        {R"({"keepRecording": 1})", std::nullopt},
        {R"({"protectedBundleIDs": "a"})", std::nullopt},
        {R"({"protectedBundleIDs": ["a", 2]})", std::nullopt},
        {R"({"userNote": false})", std::nullopt},
    };
    for (const OptionsCase& c : cases) {
        const QJsonObject object = parse(c.json);
        if (c.expected) {
            EXPECT_EQ(planOptionsFromJson(object), *c.expected) << c.json;
        } else {
            EXPECT_THROW(planOptionsFromJson(object), DecodingError) << c.json;
        }
    }
    EXPECT_TRUE(defaults.keepRecording && defaults.keepPlaying && defaults.keepBusy && defaults.keepNetwork);
    EXPECT_FALSE(defaults.keepFrontmost);
}

TEST(PlanOptions, WritesAllSevenKeysAndReadsBack) {
    PlanOptions options({QStringLiteral("com.apple.Terminal"), QStringLiteral("com.openai.chat")}, false,
                        true, false, true, QStringLiteral("保留 Pro Tools"));
    EXPECT_TRUE(options.keepNetwork); // not an argument; starts true
    options.keepNetwork = false;
    const QJsonObject object = toJson(options);
    // Every field is written, defaults included, giving exactly seven keys.
    EXPECT_EQ(object.keys().size(), 7);
    for (const char* key : {"protectedBundleIDs", "keepRecording", "keepPlaying", "keepBusy", "keepFrontmost",
                            "keepNetwork", "userNote"})
        EXPECT_TRUE(object.contains(QLatin1String(key))) << key;
    EXPECT_EQ(planOptionsFromJson(object), options);
    EXPECT_EQ(qHash(planOptionsFromJson(object)), qHash(options));
}

// The id is the pid (4242 for the sample), while equality also compares the outcome.
TEST(QuitResult, IdentityIsThePid) {
    const QuitResult a{sampleApp(), QuitOutcome::waiting};
    QuitResult b = a;
    b.outcome = QuitOutcome::quit;
    EXPECT_EQ(a.id(), 4242);
    EXPECT_NE(a, b);
    EXPECT_EQ(rawValue(QuitOutcome::waiting), QStringLiteral("waiting"));
}

} // namespace
