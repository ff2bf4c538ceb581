#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace marlek {

// The per-user key-value store ("user defaults"). Each value keeps its type: text (QString),
// integer (qint64), floating point (double), Boolean, data (QByteArray), date (QDateTime),
// dictionary (QVariantMap) and array (QVariantList). A typed read of a value of another type gives
// nothing, so callers can treat a value of the wrong type as absent.
class Defaults {
public:
    virtual ~Defaults() = default;

    virtual std::optional<QVariant> value(const QString& key) const = 0;
    // Stores the value, or removes it; false (after a warning naming the cause) when that could not
    // be kept. The key then keeps its previous value, also for reading: what is read is what the
    // next start of the program reads. (A store that could not read what it holds keeps changes
    // for this run only, rather than write over it; it says so once, when it is made.)
    virtual bool setValue(const QString& key, const QVariant& value) = 0;
    virtual bool removeValue(const QString& key) = 0;

    std::optional<QString> string(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> number(const QString& key) const; // floating point only
    std::optional<bool> boolean(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;

    // The process's store: the one installed last, else the per-user file of Paths::defaultsFile().
    static Defaults& standard();
    static void setStandard(std::shared_ptr<Defaults> defaults);
};

// Whether a QVariant holds one of the types the store keeps (recursively for dictionaries and arrays).
bool isStorableDefaultsValue(const QVariant& value);

// A store that lives only in memory; used where nothing may be kept, and by tests.
class MemoryDefaults : public Defaults {
public:
    std::optional<QVariant> value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    bool removeValue(const QString& key) override;

private:
    QVariantMap m_values;
};

} // namespace marlek
