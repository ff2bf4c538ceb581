#include "platform/JsonFileDefaults.h"

#include "platform/RegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

namespace marlek {

namespace {

const QString kDoubleTag = QStringLiteral("$double");
const QString kDataTag = QStringLiteral("$data");
const QString kDateTag = QStringLiteral("$date");
const QString kDictTag = QStringLiteral("$dict");

QJsonObject tagged(const QString& tag, const QJsonValue& value) {
    return QJsonObject{{tag, value}};
}

} // namespace

JsonFileDefaults::JsonFileDefaults(QString path)
    : m_path(std::move(path)) {
    const RegularFile::Contents contents = RegularFile::readWhole(m_path, largestDocument);
    if (contents.status == RegularFile::Status::missing)
        return;
    if (!contents.bytes) {
        // The file may hold every setting of the user's (it is only unreadable to us right now), or
        // it is not ours to replace (a FIFO, a folder): the program's first change would otherwise
        // put a file of one key in its place.
        m_sessionOnly = true;
        qWarning("defaults: cannot read %s (%s); starting with the default settings, and changes are "
                 "kept only until the program ends: nothing is written over that file",
                 qPrintable(m_path), qPrintable(contents.errorString));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*contents.bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Keep the unreadable file beside the new one instead of overwriting it at the next write.
        const QString aside = m_path + QStringLiteral(".unreadable");
        QSaveFile copy(aside);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(*contents.bytes) != contents.bytes->size() ||
            !copy.commit()) {
            m_sessionOnly = true;
            qWarning("defaults: %s is not a defaults document (%s) and cannot be kept aside as %s (%s); "
                     "starting with the default settings, and changes are kept only until the program "
                     "ends: nothing is written over that file",
                     qPrintable(m_path), qPrintable(error.errorString()), qPrintable(aside),
                     qPrintable(copy.errorString()));
            return;
        }
        qWarning("defaults: %s is not a defaults document (%s); starting empty, old file kept as %s",
                 qPrintable(m_path), qPrintable(error.errorString()), qPrintable(aside));
        return;
    }
    const QJsonObject root = document.object();
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        if (auto value = decode(it.value()))
            m_values.insert(it.key(), *value);
        else
            // Not understood here (a null, a tag of another form): not a value to read, but the
            // user's all the same, written back as it came.
            m_kept.insert(it.key(), it.value());
    }
}

std::optional<QVariant> JsonFileDefaults::value(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

bool JsonFileDefaults::setValue(const QString& key, const QVariant& value) {
    if (!isStorableDefaultsValue(value)) {
        qWarning("defaults: value of type %s for \"%s\" cannot be stored", value.typeName(), qPrintable(key));
        return false;
    }
    const Stored before = stored();
    m_values.insert(key, value);
    m_kept.remove(key);
    return writeOrKeep(before, key);
}

bool JsonFileDefaults::removeValue(const QString& key) {
    if (!m_values.contains(key) && !m_kept.contains(key))
        return true;
    const Stored before = stored();
    m_values.remove(key);
    m_kept.remove(key);
    return writeOrKeep(before, key);
}

bool JsonFileDefaults::writeOrKeep(const Stored& before, const QString& key) {
    // A store that could not read its file keeps every change in memory and writes none.
    if (m_sessionOnly || write())
        return true;
    // A change that did not reach the file is not kept in memory either: the settings would look
    // saved and be gone at the next start.
    m_values = before.values;
    m_kept = before.kept;
    qWarning("defaults: \"%s\" keeps its previous value", qPrintable(key));
    return false;
}

bool JsonFileDefaults::write() {
    QJsonObject root = m_kept;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        root.insert(it.key(), encode(it.value()));

    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        qWarning("defaults: cannot create the folder %s", qPrintable(info.absolutePath()));
        return false;
    }
    QSaveFile file(m_path);
    const QByteArray document = QJsonDocument(root).toJson();
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("defaults: cannot write %s: %s", qPrintable(m_path), qPrintable(file.errorString()));
        return false;
    }
    // On a full disk the bytes go in only in part, and QSaveFile's commit would put the truncated
    // file in place of the whole one without an error: the explicit flush is what reports it, and
    // a file not committed is discarded.
    if (file.write(document) != document.size() || !file.flush()) {
        qWarning("defaults: cannot write all of %s (is the disk full?): %s", qPrintable(m_path),
                 qPrintable(file.errorString()));
        return false;
    }
    if (!file.commit()) {
        qWarning("defaults: cannot write %s: %s", qPrintable(m_path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

QJsonValue JsonFileDefaults::encode(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return tagged(kDoubleTag, value.toDouble());
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QByteArray:
        return tagged(kDataTag, QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime:
        return tagged(kDateTag, value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QJsonObject object;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), encode(it.value()));
        if (object.size() == 1 && object.begin().key().startsWith(QLatin1Char('$')))
            return tagged(kDictTag, object);
        return object;
    }
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& item : value.toList())
            array.append(encode(item));
        return array;
    }
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

std::optional<QVariant> JsonFileDefaults::decode(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return QVariant(value.toString());
    case QJsonValue::Bool:
        return QVariant(value.toBool());
    case QJsonValue::Double: {
        // Floating-point values are tagged, so a plain number is an integer unless someone wrote
        // a fraction into the file by hand.
        const double number = value.toDouble();
        if (std::trunc(number) == number && std::abs(number) < 9.0e15)
            return QVariant(static_cast<qint64>(value.toInteger()));
        return QVariant(number);
    }
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& item : value.toArray()) {
            auto decoded = decode(item);
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.size() == 1) {
            const QString key = object.begin().key();
            const QJsonValue inner = object.begin().value();
            if (key == kDoubleTag)
                return inner.isDouble() ? std::optional<QVariant>(inner.toDouble()) : std::nullopt;
            if (key == kDataTag) {
                if (!inner.isString())
                    return std::nullopt;
                auto bytes = QByteArray::fromBase64Encoding(inner.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
                return bytes ? std::optional<QVariant>(*bytes) : std::nullopt;
            }
            if (key == kDateTag) {
                const QDateTime date = QDateTime::fromString(inner.toString(), Qt::ISODateWithMs);
                return date.isValid() ? std::optional<QVariant>(date.toUTC()) : std::nullopt;
            }
            if (key == kDictTag)
                return inner.isObject() ? decodeMap(inner.toObject()) : std::nullopt;
        }
        return decodeMap(object);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QVariant> JsonFileDefaults::decodeMap(const QJsonObject& object) {
    QVariantMap map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        auto decoded = decode(it.value());
        if (!decoded)
            return std::nullopt;
        map.insert(it.key(), *decoded);
    }
    return QVariant(map);
}

} // namespace marlek
