/*
 * Gives typed reads of single keys in JSON objects and throws DecodingError naming the key when a
 * read fails. Required reads pass through present(), which rejects missing or null keys. Optional
 * reads return nothing for those keys and otherwise call the matching required read, so a present
 * value of the wrong type still throws. Dates are stored as seconds since 2001-01-01 UTC, shifted
 * from the Unix epoch by kReferenceDateOffset.
 */
#include "core/Json.h"

#include <QTimeZone>
#include <cmath>
#include <limits>

namespace marlek::json {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr qint64 kReferenceDateOffset = 978307200;

// The message reads, for example: key "age" is not a number.
[[noreturn]] void typeMismatch(const QString& key, const char* expected) {
    throw DecodingError("key \"" + key.toStdString() + "\" is not " + expected);
}

QJsonValue present(const QJsonObject& object, const QString& key) {
    if (isAbsent(object, key))
        throw DecodingError("missing key \"" + key.toStdString() + "\"");
    return object.value(key);
}

} // namespace

// A null counts as missing, so {"x": null} fails a required read and gives nothing to an optional
// one.
bool isAbsent(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull();
}

QJsonValue fromDate(const QDateTime& date) {
    // 2001-01-01 00:00:00 UTC gives 978307200000 ms / 1000 − 978307200 = 0, and one day later
    // gives 86400.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(kReferenceDateOffset);
}

QDateTime toDate(const QJsonValue& value, const QString& key) {
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        typeMismatch(key, "a date");
    // Non-finite numbers are rejected above, before they reach llround; 1.5 gives 978307201500 ms,
    // rounded to the nearest millisecond.
    const double msecs = (value.toDouble() + double(kReferenceDateOffset)) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(msecs)), Qt::UTC);
}

QString requiredString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = present(object, key);
    if (!value.isString())
        typeMismatch(key, "a text");
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key) {
    if (isAbsent(object, key))
        return std::nullopt;
    return requiredString(object, key);
}

bool requiredBool(const QJsonObject& object, const QString& key) {
    const QJsonValue value = present(object, key);
    if (!value.isBool())
        typeMismatch(key, "a Boolean");
    return value.toBool();
}

std::optional<bool> optionalBool(const QJsonObject& object, const QString& key) {
    if (isAbsent(object, key))
        return std::nullopt;
    return requiredBool(object, key);
}

double requiredDouble(const QJsonObject& object, const QString& key) {
    const QJsonValue value = present(object, key);
    if (!value.isDouble())
        typeMismatch(key, "a number");
    return value.toDouble();
}

qint64 requiredInteger(const QJsonObject& object, const QString& key) {
    const double number = requiredDouble(object, key);
    // Rejects fractions such as 3.5 and magnitudes beyond 2^53, where a double no longer holds
    // every whole number, so 1e20 throws.
    if (std::trunc(number) != number || std::abs(number) > 9007199254740992.0)
        typeMismatch(key, "a whole number");
    return qint64(number);
}

int requiredInt32(const QJsonObject& object, const QString& key) {
    const qint64 value = requiredInteger(object, key);
    // 3000000000 passes requiredInteger but throws here as out of range.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw DecodingError("key \"" + key.toStdString() + "\" is out of range");
    return int(value);
}

QJsonObject requiredObject(const QJsonObject& object, const QString& key) {
    const QJsonValue value = present(object, key);
    if (!value.isObject())
        typeMismatch(key, "an object");
    return value.toObject();
}

std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key) {
    if (isAbsent(object, key))
        return std::nullopt;
    // toDate also throws when the present value is not a finite number.
    return toDate(object.value(key), key);
}

} // namespace marlek::json
