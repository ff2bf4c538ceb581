/*
 * Checks that StopSettings travels through the standard Defaults store under
 * StopSettings::defaultsKey. Loading falls back to the default value when the data is missing or
 * unreadable. Saving writes compact JSON in field order. A value that cannot be encoded or written
 * leaves the stored value in place. Before each test the fixture installs its own MemoryDefaults
 * as the standard store, and afterwards it installs a fresh empty one, so no test sees another
 * test's values. The StopSettingsStore tests instead point the standard store at a
 * JsonFileDefaults file in a temporary folder, and they reset it to memory themselves.
 */
#include "app/StopSettings.h"

#include "core/Json.h"
#include "platform/Defaults.h"
#include "platform/JsonFileDefaults.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace marlek;

namespace marlek {
// Failures show the stored form.
void PrintTo(const StopSettings& settings, std::ostream* os) {
    *os << encodeJson(settings).value_or("(not encodable)").toStdString();
}
} // namespace marlek

namespace {

class StopSettingsTest : public ::testing::Test {
protected:
    // From here on, save and load through Defaults touch only this test's store.
    void SetUp() override { Defaults::setStandard(store); }
    // A new empty store is installed rather than the old one cleared, so the next test starts
    // empty whether or not it uses this fixture.
    void TearDown() override { Defaults::setStandard(std::make_shared<MemoryDefaults>()); }

    // Writes raw bytes under the key without going through encodeJson, so load can be fed
    // malformed or partly valid JSON; if the store refuses, ASSERT ends the test at once.
    void storeBytes(const char* json) {
        ASSERT_TRUE(store->setValue(StopSettings::defaultsKey, QByteArray(json)));
    }
    // If nothing is stored, this records a failure and then parses empty bytes, which gives an
    // empty object instead of crashing.
    QJsonObject storedObject() const {
        const auto bytes = store->data(StopSettings::defaultsKey);
        EXPECT_TRUE(bytes.has_value());
        return QJsonDocument::fromJson(bytes.value_or(QByteArray())).object();
    }

    std::shared_ptr<MemoryDefaults> store = std::make_shared<MemoryDefaults>();
};

// First checks each field one by one, then checks the whole value against a default-constructed
// one, so the defaults and operator== must agree.
TEST_F(StopSettingsTest, NothingStoredLoadsTheDefaults) {
    const StopSettings loaded = StopSettings::load();
    EXPECT_FALSE(loaded.onboarded);
    EXPECT_EQ(loaded.scenario, Scenario::everything);
    EXPECT_TRUE(loaded.options.protectedBundleIDs.isEmpty());
    EXPECT_TRUE(loaded.options.keepRecording);
    EXPECT_TRUE(loaded.options.keepPlaying);
    EXPECT_TRUE(loaded.options.keepBusy);
    EXPECT_TRUE(loaded.options.keepNetwork);
    EXPECT_FALSE(loaded.options.keepFrontmost);
    EXPECT_EQ(loaded.options.userNote, QString());
    EXPECT_EQ(loaded.engine, EngineChoice::rulesOnly);
    EXPECT_EQ(loaded.localModelID, std::nullopt);
    EXPECT_TRUE(loaded.previewBeforeQuit);
    EXPECT_EQ(loaded.autoGoSeconds, 3);
    EXPECT_EQ(loaded.quitTimeout, 10.0);
    EXPECT_EQ(loaded, StopSettings());
}

// The exact bytes fix the key order, the compact separators, quitTimeout 10.0 written as 10, and a
// null localModelID left out entirely rather than written as null.
TEST_F(StopSettingsTest, DefaultsAreWrittenCompactlyInFieldOrderWithoutAModel) {
    StopSettings().save();
    EXPECT_EQ(store->data(StopSettings::defaultsKey),
              QByteArray(R"({"onboarded":false,"scenario":"everything","options":{"protectedBundleIDs":[],)"
                         R"("keepRecording":true,"keepPlaying":true,"keepBusy":true,"keepFrontmost":false,)"
                         R"("keepNetwork":true,"userNote":""},"engine":"rulesOnly",)"
                         R"("previewBeforeQuit":true,"autoGoSeconds":3,"quitTimeout":10})"));

    // Once a model id is set, its key appears in the stored object and the value loads back equal.
    StopSettings chosen;
    chosen.engine = EngineChoice::local;
    chosen.localModelID = QStringLiteral("mlx-community/Qwen3-4B-4bit");
    chosen.save();
    EXPECT_EQ(storedObject().value(QStringLiteral("localModelID")).toString(),
              QStringLiteral("mlx-community/Qwen3-4B-4bit"));
    EXPECT_EQ(StopSettings::load(), chosen);
}

// Each field changed on its own: the change survives the stored form and makes the value differ.
TEST_F(StopSettingsTest, EveryFieldSurvivesTheStoredFormAndCountsForEquality) {
    // Each entry moves one field away from its default; the empty model id entry checks that ""
    // stays distinct from no id.
    const std::vector<std::pair<const char*, std::function<void(StopSettings&)>>> changes = {
        {"onboarded", [](StopSettings& s) { s.onboarded = true; }},
        {"scenario", [](StopSettings& s) { s.scenario = Scenario::custom; }},
        {"protected apps",
         [](StopSettings& s) {
             s.options.protectedBundleIDs = {"com.a", "org.b"};
         }},
        {"keepRecording", [](StopSettings& s) { s.options.keepRecording = false; }},
        {"keepFrontmost", [](StopSettings& s) { s.options.keepFrontmost = true; }},
        {"keepNetwork", [](StopSettings& s) { s.options.keepNetwork = false; }},
        {"user note", [](StopSettings& s) { s.options.userNote = QStringLiteral("只留下 \"Logic\"\n"); }},
        {"engine", [](StopSettings& s) { s.engine = EngineChoice::apple; }},
        {"model id", [](StopSettings& s) { s.localModelID = QStringLiteral("org/model"); }},
        {"empty model id", [](StopSettings& s) { s.localModelID = QString(""); }},
        {"preview", [](StopSettings& s) { s.previewBeforeQuit = false; }},
        {"countdown", [](StopSettings& s) { s.autoGoSeconds = 7; }},
        {"quit time limit", [](StopSettings& s) { s.quitTimeout = 12.5; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        StopSettings changed;
        change(changed);
        // Checking inequality first proves the field takes part in operator==, so the equality
        // after the round trip means something.
        EXPECT_NE(changed, StopSettings());
        changed.save();
        const StopSettings loaded = StopSettings::load();
        EXPECT_EQ(loaded, changed);
        // States directly that a present id, even an empty one, is still present after loading.
        EXPECT_EQ(loaded.localModelID.has_value(), changed.localModelID.has_value());
    }
}

// The value is saved through one JsonFileDefaults and loaded through a second one on the same
// path, so it must come from the file. autoGoSeconds 0 and quitTimeout 45 exercise values away
// from the defaults.
TEST(StopSettingsStore, ASavedValueSurvivesANewProcess) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/defaults.json");
    StopSettings chosen;
    chosen.onboarded = true;
    chosen.scenario = Scenario::memory;
    chosen.options.protectedBundleIDs = {QStringLiteral("org.gnome.Terminal")};
    chosen.options.keepPlaying = false;
    chosen.engine = EngineChoice::local;
    chosen.localModelID = QStringLiteral("mlx-community/Qwen3-1.7B-4bit");
    chosen.autoGoSeconds = 0;
    chosen.quitTimeout = 45;

    Defaults::setStandard(std::make_shared<JsonFileDefaults>(path));
    chosen.save();
    // A new store reads the file afresh, as the next start of the application does.
    Defaults::setStandard(std::make_shared<JsonFileDefaults>(path));
    EXPECT_EQ(StopSettings::load(), chosen);
    // This test uses no fixture, so it restores a memory store itself to keep the file store from
    // leaking into later tests.
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
}

// Expected value for cases where only onboarded is read and every other field keeps its default.
StopSettings onboardedDefaults() {
    StopSettings settings;
    settings.onboarded = true;
    return settings;
}

// Builds the expected value as the defaults plus the given changes.
StopSettings with(std::function<void(StopSettings&)> change) {
    StopSettings settings;
    change(settings);
    return settings;
}

// Each case stores raw bytes and expects load to give exactly this value. A wrongly typed
// top-level field, or an autoGoSeconds that is not an integer (2.5, "3", 1e12), drops the whole
// value. An unusable scenario, options or engine falls back for that field alone.
TEST_F(StopSettingsTest, StoredObjectsLoadFieldByField) {
    const struct {
        const char* stored;
        StopSettings expected;
    } cases[] = {
        // A whole-value failure: every field falls back, also the readable ones.
        {R"({"engine":"cloud"})", StopSettings()},
        {R"({"onboarded":true,"autoGoSeconds":2.5})", StopSettings()},
        {R"({"onboarded":true,"autoGoSeconds":"3"})", StopSettings()},
        {R"({"onboarded":true,"autoGoSeconds":1e12})", StopSettings()},
        {R"({"onboarded":1})", StopSettings()},
        {R"({"onboarded":true,"localModelID":5})", StopSettings()},
        {R"({"onboarded":true,"previewBeforeQuit":"false"})", StopSettings()},
        {R"({"onboarded":true,"quitTimeout":"10"})", StopSettings()},
        // Scenario, options and engine fall back alone.
        {R"({"onboarded":true,"scenario":"lunch","options":[],"engine":7})", onboardedDefaults()},
        {R"({"onboarded":true,"scenario":"Focus","engine":"Local"})", onboardedDefaults()},
        {R"({"onboarded":true,"scenario":"focus","options":{"keepBusy":"no","keepPlaying":false}})",
         with([](StopSettings& s) {
             // Because keepBusy is a string, the whole options object falls back, and its valid
             // keepPlaying false is lost too; only onboarded and scenario are read.
             s.onboarded = true;
             s.scenario = Scenario::focus;
         })},
        // Missing, null and unknown keys.
        {R"({})", StopSettings()},
        {R"({"onboarded":null,"scenario":null,"localModelID":null,"autoGoSeconds":null,"quitTimeout":null})",
         StopSettings()},
        {R"({"onboarded":true,"theme":"dark","extra":[1,2]})", onboardedDefaults()},
        {R"({"options":{"keepFrontmost":true,"protectedBundleIDs":["com.a"]},"engine":"apple"})",
         with([](StopSettings& s) {
             // Keys that are absent keep their defaults while the keys present are read, inside
             // options as well as at the top level.
             s.options.keepFrontmost = true;
             s.options.protectedBundleIDs = {QStringLiteral("com.a")};
             s.engine = EngineChoice::apple;
         })},
        // Values outside the settings window's ranges are used as they stand.
        {R"({"autoGoSeconds":0})", with([](StopSettings& s) { s.autoGoSeconds = 0; })},
        {R"({"autoGoSeconds":30,"quitTimeout":1})", with([](StopSettings& s) {
             // Neither number is clamped to a range on load.
             s.autoGoSeconds = 30;
             s.quitTimeout = 1;
         })},
        {R"({"autoGoSeconds":-4,"quitTimeout":0.25})", with([](StopSettings& s) {
             // A negative countdown and a fractional timeout below one second are also kept as
             // stored.
             s.autoGoSeconds = -4;
             s.quitTimeout = 0.25;
         })},
        {R"({"localModelID":""})", with([](StopSettings& s) { s.localModelID = QString(""); })},
        // Bytes that are not one JSON object.
        {"", StopSettings()},
        {"not json", StopSettings()},
        {R"({"onboarded":true)", StopSettings()},
        {R"([{"onboarded":true}])", StopSettings()},
        {R"("onboarded")", StopSettings()},
    };
    // SCOPED_TRACE labels a failure with the stored text, since the expected values alone look
    // alike.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        storeBytes(c.stored);
        EXPECT_EQ(StopSettings::load(), c.expected);
    }
}

// Decoding throws DecodingError for a wrong number kind or for a top level that is not an object.
// An unknown engine name does not throw, which matches the per-field fallback that load applies.
TEST_F(StopSettingsTest, DecodingReportsWhyTheWholeValueFailed) {
    EXPECT_THROW(decodeStopSettings(R"({"autoGoSeconds":2.5})"), DecodingError);
    EXPECT_THROW(decodeStopSettings("[]"), DecodingError);
    EXPECT_NO_THROW(decodeStopSettings(R"({"engine":"cloud"})"));
}

// Only a byte array counts as the stored form. The same JSON stored as a string, a map or a bool
// loads the defaults, while the identical bytes load as onboarded.
TEST_F(StopSettingsTest, AValueOfAnotherKindUnderTheKeyLoadsTheDefaults) {
    const QByteArray json = R"({"onboarded":true})";
    const QVariant others[] = {
        QString::fromUtf8(json),
        QVariantMap{{QStringLiteral("onboarded"), true}},
        true,
    };
    // Each kind of value replaces the previous one under the same key before load.
    for (const QVariant& other : others) {
        SCOPED_TRACE(other.typeName());
        ASSERT_TRUE(store->setValue(StopSettings::defaultsKey, other));
        EXPECT_EQ(StopSettings::load(), StopSettings());
    }
    ASSERT_TRUE(store->setValue(StopSettings::defaultsKey, json));
    EXPECT_EQ(StopSettings::load(), onboardedDefaults());
}

TEST_F(StopSettingsTest, AValueThatCannotBeEncodedKeepsTheLastStoredOne) {
    const StopSettings good = onboardedDefaults();
    ASSERT_TRUE(good.save());
    StopSettings broken = good;
    // JSON has no infinity, so encodeJson gives nullopt for this value and save must report false
    // without touching the good bytes.
    broken.quitTimeout = std::numeric_limits<double>::infinity();
    EXPECT_EQ(encodeJson(broken), std::nullopt);
    EXPECT_FALSE(broken.save());
    EXPECT_EQ(StopSettings::load(), good);
}

// A home that cannot be written (here a file stands where the settings folder belongs, which
// stops every user, root too): the save says so, and the settings read back are the ones stored
// before, in this run as after a restart.
TEST(StopSettingsStore, ASaveThatCannotBeWrittenLeavesTheStoredSettings) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/config");
    const QString path = folder + QStringLiteral("/defaults.json");
    Defaults::setStandard(std::make_shared<JsonFileDefaults>(path));
    StopSettings before;
    before.onboarded = true;
    before.scenario = Scenario::focus;
    ASSERT_TRUE(before.save());

    // The folder is renamed away and a plain file is put at its path, so the settings file can no
    // longer be reached inside a directory.
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
    ASSERT_TRUE(test::writeFile(folder, "in the way"));
    StopSettings after = before;
    after.scenario = Scenario::memory;
    after.autoGoSeconds = 9;
    // The failed save reports false, and load in this same run still returns the earlier value.
    EXPECT_FALSE(after.save());
    EXPECT_EQ(StopSettings::load(), before);

    // After the folder is put back, a fresh store reads the file from disk, which shows that the
    // file on disk still holds the earlier value.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder));
    Defaults::setStandard(std::make_shared<JsonFileDefaults>(path));
    EXPECT_EQ(StopSettings::load(), before);
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
}

} // namespace
