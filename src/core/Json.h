#pragma once

#include "core/RawValue.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <stdexcept>

namespace marlek {

// Reading a JSON form failed: a required key is missing, a value has the wrong type, or a text is
// not one of an enumeration's raw values.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json {

// The JSON coder's date form: seconds since 2001-01-01 00:00:00 UTC, as a number.
QJsonValue fromDate(const QDateTime& date);
QDateTime toDate(const QJsonValue& value, const QString& key);

// Typed reads of one key. `required` reads throw when the key is missing or null; `optional` reads
// give nothing for a missing or null key. Both throw when the value has another type.
QString requiredString(const QJsonObject& object, const QString& key);
std::optional<QString> optionalString(const QJsonObject& object, const QString& key);
bool requiredBool(const QJsonObject& object, const QString& key);
std::optional<bool> optionalBool(const QJsonObject& object, const QString& key);
double requiredDouble(const QJsonObject& object, const QString& key);
qint64 requiredInteger(const QJsonObject& object, const QString& key);
// A whole number that fits a 32-bit int; throws when it does not.
int requiredInt32(const QJsonObject& object, const QString& key);
QJsonObject requiredObject(const QJsonObject& object, const QString& key);
std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key);

// Whether the key is absent or null.
bool isAbsent(const QJsonObject& object, const QString& key);

template <typename E>
QJsonValue fromEnum(E value) {
    return rawValue(value);
}

template <typename E>
E toEnum(const QJsonValue& value) {
    if (!value.isString())
        throw DecodingError("expected the text of a raw value");
    if (auto decoded = fromRawValue<E>(value.toString()))
        return *decoded;
    throw DecodingError("\"" + value.toString().toStdString() + "\" is not a valid raw value");
}

template <typename E>
E requiredEnum(const QJsonObject& object, const QString& key) {
    if (isAbsent(object, key))
        throw DecodingError("missing key \"" + key.toStdString() + "\"");
    return toEnum<E>(object.value(key));
}

} // namespace json

} // namespace marlek
