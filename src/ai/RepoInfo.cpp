/*
 * Turns the Hub's JSON listing of a model repository into a RepoInfo, checking each known key
 * through small helpers that throw RepoInfoError with a message naming the key and the file it
 * belongs to. parseRepoInfo() reads the document and the "siblings" array, handing each entry to
 * parseFile() and rejecting a name seen before. The rest works on the parsed files: modelFiles()
 * keeps those isModelFile() accepts, and totalBytes() sums their listed sizes within the same
 * bound that limits each size.
 */
#include "ai/RepoInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace marlek {

namespace {

// Every parse error ends here, so each one surfaces as RepoInfoError with the message converted to
// a standard string.
[[noreturn]] void fail(const QString& why) {
    throw RepoInfoError(why.toStdString());
}

// A missing key and a JSON null are treated alike, so the optional helpers return none for either.
bool isAbsent(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull();
}

// For key "size" and context "file 2 of \"siblings\"" this gives "\"size\" of file 2 of
// \"siblings\""; an empty context gives just the quoted key.
QString where(const QString& context, const QString& key) {
    return context.isEmpty() ? QStringLiteral("\"%1\"").arg(key)
                             : QStringLiteral("\"%1\" of %2").arg(key, context);
}

std::optional<qint64> optionalSize(const QJsonObject& object, const QString& key, const QString& context) {
    if (isAbsent(object, key))
        return std::nullopt;
    const QJsonValue value = object.value(key);
    // JSON numbers arrive as doubles: 3.0 passes, while 1.5, -2 or a string fails, and a string
    // also fails the isDouble() check whatever the -1 fallback.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || std::trunc(number) != number)
        fail(QStringLiteral("%1 is not a byte count").arg(where(context, key)));
    // Past this check the number is at most 2^50, so the conversion to qint64 is exact and cannot
    // overflow.
    if (number > double(largestListedBytes))
        fail(QStringLiteral("%1 is larger than any disk").arg(where(context, key)));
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

// The index is zero-based; messages count from one, so index 0 is reported as "file 1".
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
    // A lone surrogate left by the JSON text makes the name invalid UTF-16 and fails here.
    if (!file.rfilename.isValidUtf16())
        fail(QStringLiteral("%1 is not valid Unicode").arg(where(context, QStringLiteral("rfilename"))));
    const bool control = std::any_of(file.rfilename.cbegin(), file.rfilename.cend(),
                                     [](QChar c) { return c.category() == QChar::Other_Control; });
    if (control)
        fail(QStringLiteral("%1 holds a control character").arg(where(context, QStringLiteral("rfilename"))));
    file.size = optionalSize(object, QStringLiteral("size"), context);
    // An absent or null "lfs" leaves file.lfs empty; an "lfs" object without either key still
    // yields an LFS whose two fields are both empty.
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

// With a size of 100 and an lfs size of 5000 this gives 5000; with lfs present but lacking a size
// it falls back to 100.
std::optional<qint64> RepoFile::listedSize() const {
    if (lfs && lfs->size)
        return lfs->size;
    return size;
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
    // Names are compared exactly and case-sensitively, so "A.json" and "a.json" both pass.
    QSet<QString> names;
    for (qsizetype i = 0; i < files.size(); ++i) {
        RepoFile file = parseFile(files.at(i), i);
        if (names.contains(file.rfilename))
            fail(QStringLiteral("file %1 of \"siblings\" names \"%2\" again")
                     .arg(QString::number(i + 1), file.rfilename));
        names.insert(file.rfilename);
        info.siblings.append(std::move(file));
    }
    return info;
}

bool isModelFile(const QString& rfilename) {
    // Any path inside a subfolder is refused before the suffix checks, so "sub/config.json" is not
    // a model file.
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

bool isWeightsFile(const QString& rfilename) {
    return isModelFile(rfilename) && rfilename.endsWith(QStringLiteral(".safetensors"), Qt::CaseSensitive);
}

// A file without a listed size adds 0 to the total.
qint64 totalBytes(const QList<RepoFile>& files) {
    qint64 total = 0;
    for (const RepoFile& file : files) {
        // Each size is at most the bound, so the sum stays far inside 64 bits until it passes it.
        total += file.byteSize();
        if (total > largestListedBytes)
            fail(QStringLiteral("the files add up to more than any disk holds"));
    }
    return total;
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
