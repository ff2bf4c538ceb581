#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace marlek {

// One running regular application as the inventory saw it.
struct AppSnapshot {
    qint32 pid = 0;
    QString bundleID;
    QString name;
    std::optional<QString> bundlePath; // where to reopen it from
    std::optional<QString> category;   // its declared category, such as "public.app-category.games"
    bool isFrontmost = false;
    bool isHidden = false;
    std::optional<QDateTime> launchDate;
    std::optional<QDateTime> lastActive; // last activation recorded by the activity tracker
    double memoryMB = 0;                 // physical footprint in MiB; 0 when unknown
    bool playingAudio = false;
    bool recordingAudio = false;
    int windowCount = 0;
    bool preventsSleep = false;

    qint32 id() const { return pid; }

    // Whole minutes idle at `now`: since the last activation, else since launch; never negative;
    // nothing when neither date is known.
    std::optional<int> idleMinutes(const QDateTime& now) const;

    bool operator==(const AppSnapshot&) const = default;
};

size_t qHash(const AppSnapshot& app, size_t seed = 0) noexcept;

QJsonObject toJson(const AppSnapshot& app);
AppSnapshot appSnapshotFromJson(const QJsonObject& object); // throws DecodingError

namespace detail {
inline size_t qHashOptional(const std::optional<QString>& value, size_t seed) noexcept {
    return value ? qHash(*value, seed) : seed ^ 0x9e3779b9u;
}
inline size_t qHashOptional(const std::optional<QDateTime>& value, size_t seed) noexcept {
    return value ? qHash(*value, seed) : seed ^ 0x7f4a7c15u;
}
} // namespace detail

} // namespace marlek
