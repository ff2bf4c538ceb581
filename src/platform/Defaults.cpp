/*
 * Reads settings through typed getters that accept only an exact stored type, and keeps one
 * program-wide store, created as a JSON-file store on first use unless one was installed;
 * isStorableDefaultsValue decides what a store may hold, and MemoryDefaults keeps values in a map
 * after that check.
 */
#include "platform/Defaults.h"

#include "platform/JsonFileDefaults.h"
#include "platform/Paths.h"

namespace marlek {

namespace {

// Empty until standard() is first called; setStandard(nullptr) makes the next call create a fresh
// file store.
std::shared_ptr<Defaults>& installed() {
    static std::shared_ptr<Defaults> store;
    return store;
}

// No conversion: a value stored as Int asked for as a string gives nullopt, as does a missing key.
template <typename T>
std::optional<T> typed(const std::optional<QVariant>& value, QMetaType::Type type) {
    if (!value || value->typeId() != type)
        return std::nullopt;
    return value->value<T>();
}

} // namespace

Defaults& Defaults::standard() {
    auto& store = installed();
    if (!store)
        store = std::make_shared<JsonFileDefaults>(Paths::defaultsFile());
    return *store;
}

void Defaults::setStandard(std::shared_ptr<Defaults> defaults) {
    installed() = std::move(defaults);
}

std::optional<QString> Defaults::string(const QString& key) const {
    return typed<QString>(value(key), QMetaType::QString);
}

std::optional<qint64> Defaults::integer(const QString& key) const {
    const auto v = value(key);
    // Int is also accepted and widened, so 5 stored as Int reads back as 5 here.
    if (v && v->typeId() == QMetaType::Int)
        return v->toInt();
    return typed<qint64>(v, QMetaType::LongLong);
}

std::optional<double> Defaults::number(const QString& key) const {
    return typed<double>(value(key), QMetaType::Double);
}

std::optional<bool> Defaults::boolean(const QString& key) const {
    return typed<bool>(value(key), QMetaType::Bool);
}

std::optional<QByteArray> Defaults::data(const QString& key) const {
    return typed<QByteArray>(value(key), QMetaType::QByteArray);
}

std::optional<QDateTime> Defaults::date(const QString& key) const {
    return typed<QDateTime>(value(key), QMetaType::QDateTime);
}

std::optional<QVariantMap> Defaults::dictionary(const QString& key) const {
    return typed<QVariantMap>(value(key), QMetaType::QVariantMap);
}

std::optional<QVariantList> Defaults::array(const QString& key) const {
    return typed<QVariantList>(value(key), QMetaType::QVariantList);
}

// Maps and lists are checked recursively, so a list holding a map with one unsupported value is
// refused whole; an invalid QDateTime is refused too.
bool isStorableDefaultsValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QDateTime:
        return value.toDateTime().isValid();
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isStorableDefaultsValue(it.value()))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.cbegin(), list.cend(), isStorableDefaultsValue);
    }
    default:
        return false;
    }
}

// An absent key gives nullopt, distinct from a stored empty value.
std::optional<QVariant> MemoryDefaults::value(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

bool MemoryDefaults::setValue(const QString& key, const QVariant& value) {
    // A refused value leaves any stored value for the key unchanged.
    if (!isStorableDefaultsValue(value)) {
        qWarning("defaults: value of type %s for \"%s\" cannot be stored", value.typeName(), qPrintable(key));
        return false;
    }
    m_values.insert(key, value);
    return true;
}

bool MemoryDefaults::removeValue(const QString& key) {
    // Removing an absent key also succeeds.
    m_values.remove(key);
    return true;
}

} // namespace marlek
