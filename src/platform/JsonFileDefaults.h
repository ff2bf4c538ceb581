#pragma once

#include "platform/Defaults.h"

#include <QJsonObject>
#include <QJsonValue>

namespace marlek {

// The user defaults as one JSON document, read once when the store is made and rewritten
// atomically on every change. Types JSON cannot tell apart are tagged: {"$double": 2.5},
// {"$data": "<base64>"}, {"$date": "<ISO 8601 UTC with milliseconds>"}; a dictionary whose only key
// begins with "$" is wrapped as {"$dict": {...}} so it is never taken for a tag.
class JsonFileDefaults : public Defaults {
public:
    explicit JsonFileDefaults(QString path);

    std::optional<QVariant> value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    bool removeValue(const QString& key) override;

    const QString& path() const { return m_path; }

    static QJsonValue encode(const QVariant& value);
    static std::optional<QVariant> decode(const QJsonValue& value);

private:
    static std::optional<QVariant> decodeMap(const QJsonObject& object);
    bool write();
    // Writes the values; when that fails, puts back `before` and warns about `key`.
    bool writeOrKeep(const QVariantMap& before, const QString& key);

    QString m_path;
    QVariantMap m_values;
};

} // namespace marlek
