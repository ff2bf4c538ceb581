#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

namespace marlek {

// One downloadable local language model of the catalogue.
struct LocalModel {
    QString id; // the Hugging Face Hub repository; also the key the settings store
    QString displayName;
    int downloadMB = 0;  // decimal MB
    int minMemoryGB = 0; // shown to the user only; the catalogue's rules never consult it
    QString note;
    bool needsNoThink = false; // the model reasons first unless the prompt switches that off

    bool operator==(const LocalModel&) const = default;
};

size_t qHash(const LocalModel& model, size_t seed = 0) noexcept;

QJsonObject toJson(const LocalModel& model);
LocalModel localModelFromJson(const QJsonObject& object); // throws DecodingError

} // namespace marlek
