#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <utility>

namespace marlek {

// The user's planning options, stored inside the settings.
struct PlanOptions {
    QSet<QString> protectedBundleIDs; // never quit (locked keep)
    bool keepRecording = true;        // keep apps recording audio (locked keep)
    bool keepPlaying = true;          // keep apps playing audio
    bool keepBusy = true;             // keep apps that prevent sleep
    bool keepFrontmost = false;       // keep the frontmost app
    bool keepNetwork = true;          // keep network and remote-access tools
    QString userNote;                 // the user's own sentence for the custom scenario

    PlanOptions() = default;
    // Every field but keepNetwork, which starts true.
    PlanOptions(QSet<QString> protectedBundleIDs, bool keepRecording, bool keepPlaying, bool keepBusy,
                bool keepFrontmost, QString userNote)
        : protectedBundleIDs(std::move(protectedBundleIDs))
        , keepRecording(keepRecording)
        , keepPlaying(keepPlaying)
        , keepBusy(keepBusy)
        , keepFrontmost(keepFrontmost)
        , userNote(std::move(userNote)) {}

    bool operator==(const PlanOptions&) const = default;
};

size_t qHash(const PlanOptions& options, size_t seed = 0) noexcept;

// Always all seven keys.
QJsonObject toJson(const PlanOptions& options);
// The same seven keys in their stored order (protectedBundleIDs, keepRecording, keepPlaying,
// keepBusy, keepFrontmost, keepNetwork, userNote), for writers that keep it; a QJsonObject sorts them.
QList<std::pair<QString, QJsonValue>> jsonFields(const PlanOptions& options);
// A missing or null key takes its default; a value of the wrong type fails the whole reading with a
// DecodingError; other keys are ignored.
PlanOptions planOptionsFromJson(const QJsonObject& object);

} // namespace marlek
