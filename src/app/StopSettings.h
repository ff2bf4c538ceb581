#pragma once

#include "app/EngineChoice.h"
#include "core/PlanOptions.h"
#include "core/Scenario.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace marlek {

// Every persisted user setting, kept as one JSON data value in the user defaults. The controller
// owns the live copy; views change it only by writing that copy whole.
struct StopSettings {
    // The user-defaults key under which the settings are stored.
    static inline const QString defaultsKey = QStringLiteral("settings.v1");

    bool onboarded = false; // the first-run wizard is done
    Scenario scenario = Scenario::everything;
    PlanOptions options;
    EngineChoice engine = EngineChoice::rulesOnly;
    std::optional<QString> localModelID; // catalogue id of the chosen local model; absent and empty differ
    bool previewBeforeQuit = true;       // show the plan and count down before quitting
    int autoGoSeconds = 3;               // countdown length; below 1 the plan waits for the button
    double quitTimeout = 10;             // seconds each quit run waits, handed to the quitter as is

    // The stored settings, or the defaults when nothing readable is stored. Never fails.
    static StopSettings load();
    // Stores the value under defaultsKey; false when it was not stored. A value that cannot be
    // encoded (a number that is not finite) is not stored: the last good value stays, with a
    // warning. Nor is one the store cannot write (a read-only or full home): the store warns, and
    // load() goes on giving the settings stored before, as the next start will.
    bool save() const;

    bool operator==(const StopSettings&) const = default;
};

size_t qHash(const StopSettings& settings, size_t seed = 0) noexcept;

// The stored form: compact UTF-8 JSON with the keys in field order, "localModelID" only when set.
// Nothing when a number is not finite, since JSON cannot hold it.
std::optional<QByteArray> encodeJson(const StopSettings& settings);

// Reads the stored form. Missing or null keys take their defaults, keys of no field are ignored.
// An unreadable scenario, options object or engine takes its default alone; any other unreadable
// value, or bytes that are not one JSON object, fail the whole reading with a DecodingError.
StopSettings stopSettingsFromJson(const QJsonObject& object);
StopSettings decodeStopSettings(const QByteArray& json);

} // namespace marlek
