/*
 * Converts StopSettings to and from the compact JSON kept in the user defaults. encodeJson builds
 * the text field by field with jsonText and objectText, so the keys keep their declared order.
 * stopSettingsFromJson reads each key. Scenario, options and engine go through readOrDefault so
 * that each can fall back alone, while the other keys pass their errors on. decodeStopSettings
 * parses the bytes and hands the object on, and load and save wrap all of this around
 * Defaults::standard() under defaultsKey.
 */
#include "app/StopSettings.h"

#include "core/AppSnapshot.h"
#include "core/Json.h"
#include "platform/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>
#include <limits>

namespace marlek {

namespace {

// Key names in the stored JSON; renaming one makes values stored under the old name read as
// absent, so they load as defaults.
const QString kOnboarded = QStringLiteral("onboarded");
const QString kScenario = QStringLiteral("scenario");
const QString kOptions = QStringLiteral("options");
const QString kEngine = QStringLiteral("engine");
const QString kLocalModelID = QStringLiteral("localModelID");
const QString kPreview = QStringLiteral("previewBeforeQuit");
const QString kAutoGo = QStringLiteral("autoGoSeconds");
const QString kQuitTimeout = QStringLiteral("quitTimeout");

// The compact JSON text of one value. QJsonObject sorts its keys, so the objects are written by
// hand to keep the fields in their declared order.
QByteArray jsonText(const QJsonValue& value) {
    // QJsonDocument serialises only an object or array, so the value is wrapped in a one-element
    // array and the brackets are cut off: true gives "[true]", then "true".
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// A compact JSON object with its fields in the given order.
QByteArray objectText(const QList<std::pair<QString, QByteArray>>& fields) {
    QByteArray out = "{";
    for (const auto& [key, text] : fields) {
        // A size above 1 means a field follows the opening brace already, so every field but the
        // first gets a leading comma: {"a":1,"b":2}.
        if (out.size() > 1)
            out += ',';
        // The key goes through jsonText so it is quoted and escaped as JSON; the value text is
        // inserted as given.
        out += jsonText(key) + ':' + text;
    }
    return out + '}';
}

// The value of a key whose unreadable value falls back to the field's default on its own.
template <typename T, typename Read>
T readOrDefault(const QJsonObject& object, const QString& key, T fallback, Read read) {
    if (json::isAbsent(object, key))
        return fallback;
    try {
        // Only DecodingError is turned into the fallback; any other exception reaches the caller.
        return read(object.value(key));
    } catch (const DecodingError&) {
        return fallback;
    }
}

} // namespace

size_t qHash(const StopSettings& settings, size_t seed) noexcept {
    // The optional id is folded into the seed first with detail::qHashOptional; the plain fields
    // then go through qHashMulti, enums as int.
    seed = detail::qHashOptional(settings.localModelID, seed);
    return qHashMulti(seed, settings.onboarded, int(settings.scenario), settings.options,
                      int(settings.engine), settings.previewBeforeQuit, settings.autoGoSeconds,
                      settings.quitTimeout);
}

std::optional<QByteArray> encodeJson(const StopSettings& settings) {
    // quitTimeout is the only floating-point field, so it is the only one checked here.
    if (!std::isfinite(settings.quitTimeout))
        return std::nullopt;
    QList<std::pair<QString, QByteArray>> fields;
    const auto field = [&fields](const QString& key, const QJsonValue& value) {
        fields.append({key, jsonText(value)});
    };
    // The options are encoded on their own and appended as raw text rather than through field(),
    // which would turn the object text into a quoted string.
    QList<std::pair<QString, QByteArray>> options;
    for (const auto& [key, value] : jsonFields(settings.options))
        options.append({key, jsonText(value)});
    field(kOnboarded, settings.onboarded);
    field(kScenario, json::fromEnum(settings.scenario));
    fields.append({kOptions, objectText(options)});
    field(kEngine, json::fromEnum(settings.engine));
    // An empty id is still written; only an unset one leaves the key out.
    if (settings.localModelID)
        field(kLocalModelID, *settings.localModelID);
    field(kPreview, settings.previewBeforeQuit);
    // Widened to qint64 so the JSON value holds an integer, not a double.
    field(kAutoGo, qint64(settings.autoGoSeconds));
    field(kQuitTimeout, settings.quitTimeout);
    return objectText(fields);
}

StopSettings stopSettingsFromJson(const QJsonObject& object) {
    StopSettings settings;
    // Keys read without readOrDefault pass a DecodingError from their reader up, failing the whole
    // reading.
    settings.onboarded = json::optionalBool(object, kOnboarded).value_or(settings.onboarded);
    settings.scenario = readOrDefault(object, kScenario, settings.scenario,
                                      [](const QJsonValue& value) { return json::toEnum<Scenario>(value); });
    settings.options = readOrDefault(object, kOptions, settings.options, [](const QJsonValue& value) {
        // Throwing inside the lambda lets readOrDefault replace a non-object options value with
        // the default options.
        if (!value.isObject())
            throw DecodingError("key \"options\" is not an object");
        return planOptionsFromJson(value.toObject());
    });
    settings.engine = readOrDefault(object, kEngine, settings.engine, [](const QJsonValue& value) {
        return json::toEnum<EngineChoice>(value);
    });
    settings.localModelID = json::optionalString(object, kLocalModelID);
    settings.previewBeforeQuit = json::optionalBool(object, kPreview).value_or(settings.previewBeforeQuit);
    if (!json::isAbsent(object, kAutoGo)) {
        const qint64 seconds = json::requiredInteger(object, kAutoGo);
        // Checked in 64 bits before narrowing: 3000000000 exceeds 2147483647 and fails rather than
        // wrapping to a negative count.
        if (seconds < std::numeric_limits<int>::min() || seconds > std::numeric_limits<int>::max())
            throw DecodingError("key \"autoGoSeconds\" is out of range");
        settings.autoGoSeconds = int(seconds);
    }
    if (!json::isAbsent(object, kQuitTimeout))
        settings.quitTimeout = json::requiredDouble(object, kQuitTimeout);
    return settings;
}

StopSettings decodeStopSettings(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError("the settings are not JSON: " + error.errorString().toStdString());
    // A top-level array or scalar parses but is not settings.
    if (!document.isObject())
        throw DecodingError("the settings are not a JSON object");
    return stopSettingsFromJson(document.object());
}

StopSettings StopSettings::load() {
    // Nothing stored yet, as on a first start, gives the defaults.
    const std::optional<QByteArray> stored = Defaults::standard().data(defaultsKey);
    if (!stored)
        return {};
    try {
        return decodeStopSettings(*stored);
    } catch (const DecodingError&) {
        return {};
    }
}

bool StopSettings::save() const {
    const std::optional<QByteArray> encoded = encodeJson(*this);
    if (!encoded) {
        // Removing the key would lose every setting (the wizard would even run again) for one
        // value that can never come from the settings window; keeping the last good one is safer.
        qWarning("settings: quit time limit %g cannot be stored; the stored settings are kept", quitTimeout);
        return false;
    }
    // The store warns itself, naming the cause, when it cannot keep the value.
    return Defaults::standard().setValue(defaultsKey, *encoded);
}

} // namespace marlek
