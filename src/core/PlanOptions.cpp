/*
 * Hashes the user's planning options and turns them into JSON and back. jsonFields builds the
 * seven key and value pairs in their stored order, and toJson copies them into an object.
 * planOptionsFromJson reads the same keys back and gives each absent one its default. The key
 * names are held once here, so writer and reader use the same spellings.
 */
#include "core/PlanOptions.h"

#include "core/Json.h"

#include <QJsonArray>

namespace marlek {

namespace {
const QString kProtected = QStringLiteral("protectedBundleIDs");
const QString kRecording = QStringLiteral("keepRecording");
const QString kPlaying = QStringLiteral("keepPlaying");
const QString kBusy = QStringLiteral("keepBusy");
const QString kFrontmost = QStringLiteral("keepFrontmost");
const QString kNetwork = QStringLiteral("keepNetwork");
const QString kNote = QStringLiteral("userNote");
} // namespace

// The bundle IDs are combined commutatively because a QSet's iteration order follows its buckets,
// not its contents; equal sets must hash alike whatever order they yield.
size_t qHash(const PlanOptions& options, size_t seed) noexcept {
    return qHashMulti(
        seed, qHashRangeCommutative(options.protectedBundleIDs.cbegin(), options.protectedBundleIDs.cend()),
        options.keepRecording, options.keepPlaying, options.keepBusy, options.keepFrontmost,
        options.keepNetwork, options.userNote);
}

QList<std::pair<QString, QJsonValue>> jsonFields(const PlanOptions& options) {
    QJsonArray ids;
    for (const QString& id : options.protectedBundleIDs)
        ids.append(id);
    return {
        {kProtected, ids},         {kRecording, options.keepRecording}, {kPlaying, options.keepPlaying},
        {kBusy, options.keepBusy}, {kFrontmost, options.keepFrontmost}, {kNetwork, options.keepNetwork},
        {kNote, options.userNote},
    };
}

QJsonObject toJson(const PlanOptions& options) {
    QJsonObject object;
    for (const auto& [key, value] : jsonFields(options))
        object.insert(key, value);
    return object;
}

PlanOptions planOptionsFromJson(const QJsonObject& object) {
    PlanOptions options;
    // An absent key leaves the set empty. A present key must be an array holding only strings.
    // Repeated IDs collapse into one entry.
    if (!json::isAbsent(object, kProtected)) {
        const QJsonValue value = object.value(kProtected);
        if (!value.isArray())
            throw DecodingError("key \"protectedBundleIDs\" is not an array of texts");
        for (const QJsonValue& item : value.toArray()) {
            if (!item.isString())
                throw DecodingError("key \"protectedBundleIDs\" holds a value that is not a text");
            options.protectedBundleIDs.insert(item.toString());
        }
    }
    // These defaults repeat the struct's member initialisers: keepFrontmost alone starts false, so
    // a reading of {} equals PlanOptions().
    options.keepRecording = json::optionalBool(object, kRecording).value_or(true);
    options.keepPlaying = json::optionalBool(object, kPlaying).value_or(true);
    options.keepBusy = json::optionalBool(object, kBusy).value_or(true);
    options.keepFrontmost = json::optionalBool(object, kFrontmost).value_or(false);
    options.keepNetwork = json::optionalBool(object, kNetwork).value_or(true);
    // A missing note reads as an empty string.
    options.userNote = json::optionalString(object, kNote).value_or(QString());
    return options;
}

} // namespace marlek
