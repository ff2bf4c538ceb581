/*
 * Derives idle time for a snapshot and gives it a hash and a JSON form. The writer leaves out the
 * four optional fields when they are empty. The reader treats exactly those four as optional and
 * requires every other key, so its key set matches the writer's.
 */
#include "core/AppSnapshot.h"

#include "core/Json.h"

#include <algorithm>

namespace marlek {

std::optional<int> AppSnapshot::idleMinutes(const QDateTime& now) const {
    // lastActive wins whenever it is set, even when launchDate is later.
    const std::optional<QDateTime>& since = lastActive ? lastActive : launchDate;
    if (!since)
        return std::nullopt;
    const qint64 msecs = since->msecsTo(now);
    // Integer division truncates toward zero, as the rule asks.
    const qint64 minutes = msecs / 1000 / 60;
    // A `since` after `now` gives a negative count (for example -90 000 ms gives -1 minute), which
    // the clamp raises to 0. The upper bound keeps the cast to int from overflowing.
    return int(std::clamp<qint64>(minutes, 0, std::numeric_limits<int>::max()));
}

size_t qHash(const AppSnapshot& app, size_t seed) noexcept {
    // Fields are folded in declaration order, each result seeding the next. Optional fields go
    // through detail::qHashOptional, which mixes in a fixed constant when the value is empty.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, app.pid);
    seed = combine(seed, app.bundleID);
    seed = combine(seed, app.name);
    seed = detail::qHashOptional(app.bundlePath, seed);
    seed = detail::qHashOptional(app.category, seed);
    seed = combine(seed, app.isFrontmost);
    seed = combine(seed, app.isHidden);
    seed = detail::qHashOptional(app.launchDate, seed);
    seed = detail::qHashOptional(app.lastActive, seed);
    seed = combine(seed, app.memoryMB);
    seed = combine(seed, app.playingAudio);
    seed = combine(seed, app.recordingAudio);
    seed = combine(seed, app.windowCount);
    seed = combine(seed, app.preventsSleep);
    return seed;
}

QJsonObject toJson(const AppSnapshot& app) {
    QJsonObject object{
        {QStringLiteral("pid"), app.pid},
        {QStringLiteral("bundleID"), app.bundleID},
        {QStringLiteral("name"), app.name},
        {QStringLiteral("isFrontmost"), app.isFrontmost},
        {QStringLiteral("isHidden"), app.isHidden},
        {QStringLiteral("memoryMB"), app.memoryMB},
        {QStringLiteral("playingAudio"), app.playingAudio},
        {QStringLiteral("recordingAudio"), app.recordingAudio},
        {QStringLiteral("windowCount"), app.windowCount},
        {QStringLiteral("preventsSleep"), app.preventsSleep},
    };
    // Optional fields are added only when present, so an absent key stands for an empty value.
    if (app.bundlePath)
        object.insert(QStringLiteral("bundlePath"), *app.bundlePath);
    if (app.category)
        object.insert(QStringLiteral("category"), *app.category);
    if (app.launchDate)
        object.insert(QStringLiteral("launchDate"), json::fromDate(*app.launchDate));
    if (app.lastActive)
        object.insert(QStringLiteral("lastActive"), json::fromDate(*app.lastActive));
    return object;
}

AppSnapshot appSnapshotFromJson(const QJsonObject& object) {
    AppSnapshot app;
    // If any of these readers throws, the whole decode aborts; no partly filled snapshot is
    // returned.
    app.pid = json::requiredInt32(object, QStringLiteral("pid"));
    app.bundleID = json::requiredString(object, QStringLiteral("bundleID"));
    app.name = json::requiredString(object, QStringLiteral("name"));
    app.bundlePath = json::optionalString(object, QStringLiteral("bundlePath"));
    app.category = json::optionalString(object, QStringLiteral("category"));
    app.isFrontmost = json::requiredBool(object, QStringLiteral("isFrontmost"));
    app.isHidden = json::requiredBool(object, QStringLiteral("isHidden"));
    app.launchDate = json::optionalDate(object, QStringLiteral("launchDate"));
    app.lastActive = json::optionalDate(object, QStringLiteral("lastActive"));
    app.memoryMB = json::requiredDouble(object, QStringLiteral("memoryMB"));
    app.playingAudio = json::requiredBool(object, QStringLiteral("playingAudio"));
    app.recordingAudio = json::requiredBool(object, QStringLiteral("recordingAudio"));
    app.windowCount = json::requiredInt32(object, QStringLiteral("windowCount"));
    app.preventsSleep = json::requiredBool(object, QStringLiteral("preventsSleep"));
    return app;
}

} // namespace marlek
