#pragma once

#include "platform/Defaults.h"

#include <QJsonObject>
#include <QJsonValue>

namespace marlek {

// The user defaults as one JSON document, read once when the store is made and rewritten
// atomically on every change. Types JSON cannot tell apart are tagged: {"$double": 2.5},
// {"$data": "<base64>"}, {"$date": "<ISO 8601 UTC with milliseconds>"}; a dictionary whose only key
// begins with "$" is wrapped as {"$dict": {...}} so it is never taken for a tag.
//
// Nothing of the user's is lost to a file the store does not understand. An entry whose value it
// cannot decode reads as absent but is written back as it was until the program changes that key.
// A document that is not JSON is kept aside as "<file>.unreadable" before the first write. A file
// that exists but cannot be read (no permission, an input/output error, not a regular file, larger
// than any defaults document) is left as it is: the store starts empty and keeps changes only in
// memory for as long as the program runs, and says so once.
class JsonFileDefaults : public Defaults {
public:
    explicit JsonFileDefaults(QString path);

    std::optional<QVariant> value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    bool removeValue(const QString& key) override;

    const QString& path() const { return m_path; }
    // Whether the file could not be read, so that changes are kept only in memory.
    bool isSessionOnly() const { return m_sessionOnly; }

    // A larger file is no defaults document of ours.
    static constexpr qint64 largestDocument = 16 << 20;

    static QJsonValue encode(const QVariant& value);
    static std::optional<QVariant> decode(const QJsonValue& value);

private:
    static std::optional<QVariant> decodeMap(const QJsonObject& object);
    struct Stored {
        QVariantMap values;
        QJsonObject kept;
    };
    Stored stored() const { return {m_values, m_kept}; }
    bool write();
    // Writes the values; when that fails, puts back `before` and warns about `key`.
    bool writeOrKeep(const Stored& before, const QString& key);

    QString m_path;
    QVariantMap m_values;
    // The entries read from the file that could not be decoded, as they were.
    QJsonObject m_kept;
    bool m_sessionOnly = false;
};

} // namespace marlek
