#include "ai/RepoInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>

namespace marlek {

namespace {

[[noreturn]] void fail(const QString& why) {
    throw RepoInfoError(why.toStdString());
}

bool isAbsent(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull();
}

QString where(const QString& context, const QString& key) {
    return context.isEmpty() ? QStringLiteral("\"%1\"").arg(key)
                             : QStringLiteral("\"%1\" of %2").arg(key, context);
}

std::optional<qint64> optionalSize(const QJsonObject& object, const QString& key, const QString& context) {
    if (isAbsent(object, key))
        return std::nullopt;
    const QJsonValue value = object.value(key);
    // Sizes beyond 2^53 bytes cannot come through a JSON number exactly; no file is that big.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || std::trunc(number) != number || number > 9007199254740992.0)
        fail(QStringLiteral("%1 is not a byte count").arg(where(context, key)));
    return qint64(number);
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key, const QString& context) {
    if (isAbsent(object, key))
        return std::nullopt;
    const QJsonValue value = object.value(key);
    if (!value.isString())
        fail(QStringLiteral("%1 is not a text").arg(where(context, key)));
    return value.toString();
}

RepoFile parseFile(const QJsonValue& value, qsizetype index) {
    const QString context = QStringLiteral("file %1 of \"siblings\"").arg(index + 1);
    if (!value.isObject())
        fail(QStringLiteral("%1 is not an object").arg(context));
    const QJsonObject object = value.toObject();
    RepoFile file;
    const std::optional<QString> name = optionalString(object, QStringLiteral("rfilename"), context);
    if (!name)
        fail(QStringLiteral("%1 is missing").arg(where(context, QStringLiteral("rfilename"))));
    file.rfilename = *name;
    file.size = optionalSize(object, QStringLiteral("size"), context);
    if (!isAbsent(object, QStringLiteral("lfs"))) {
        const QJsonValue lfsValue = object.value(QStringLiteral("lfs"));
        const QString lfsContext = QStringLiteral("\"lfs\" of ") + context;
        if (!lfsValue.isObject())
            fail(QStringLiteral("%1 is not an object").arg(lfsContext));
        const QJsonObject lfs = lfsValue.toObject();
        file.lfs = LFS{.sha256 = optionalString(lfs, QStringLiteral("sha256"), lfsContext),
                       .size = optionalSize(lfs, QStringLiteral("size"), lfsContext)};
    }
    return file;
}

} // namespace

qint64 RepoFile::byteSize() const {
    if (lfs && lfs->size)
        return *lfs->size;
    return size.value_or(0);
}

RepoInfo parseRepoInfo(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("not JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        fail(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    if (isAbsent(object, QStringLiteral("siblings")))
        fail(QStringLiteral("\"siblings\" is missing"));
    const QJsonValue siblings = object.value(QStringLiteral("siblings"));
    if (!siblings.isArray())
        fail(QStringLiteral("\"siblings\" is not an array"));
    RepoInfo info;
    const QJsonArray files = siblings.toArray();
    info.siblings.reserve(files.size());
    for (qsizetype i = 0; i < files.size(); ++i)
        info.siblings.append(parseFile(files.at(i), i));
    return info;
}

bool isModelFile(const QString& rfilename) {
    if (rfilename.contains(QLatin1Char('/')))
        return false;
    if (rfilename == QStringLiteral("merges.txt"))
        return true;
    static const QStringList suffixes{QStringLiteral(".safetensors"), QStringLiteral(".json"),
                                      QStringLiteral(".jinja"), QStringLiteral(".model"),
                                      QStringLiteral(".tiktoken")};
    for (const QString& suffix : suffixes) {
        if (rfilename.endsWith(suffix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

QList<RepoFile> modelFiles(const RepoInfo& info) {
    QList<RepoFile> kept;
    for (const RepoFile& file : info.siblings) {
        if (isModelFile(file.rfilename))
            kept.append(file);
    }
    return kept;
}

} // namespace marlek
