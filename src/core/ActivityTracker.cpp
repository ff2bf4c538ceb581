/*
 * Keeps a map from bundle identifier to last activation time in memory. The map is seeded from the
 * user defaults and written back there in full on each mark(). The constructor routes workspace
 * activations to mark() and stamps the frontmost app, while lastActive() only reads the in-memory
 * map.
 */
#include "core/ActivityTracker.h"

#include "platform/Defaults.h"
#include "platform/Workspace.h"

#include <QVariantMap>

namespace marlek {

namespace {

// The stored map, used only when every value in it is a date.
QHash<QString, QDateTime> loadStore(const QString& key) {
    QHash<QString, QDateTime> store;
    const std::optional<QVariantMap> stored = Defaults::standard().dictionary(key);
    if (!stored)
        return store;
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
        // A single entry that is not a valid QDateTime discards the whole stored map, not just
        // that entry, so a partly corrupt value starts out empty.
        if (it->typeId() != QMetaType::QDateTime || !it->toDateTime().isValid())
            return {};
        store.insert(it.key(), it->toDateTime());
    }
    return store;
}

} // namespace

ActivityTracker::ActivityTracker(QObject* parent)
    : QObject(parent)
    , store(loadStore(key)) {
    Workspace& workspace = Workspace::shared();
    // Connected with this object as the context: an activation after the tracker is gone does
    // nothing.
    token =
        connect(&workspace, &Workspace::didActivateApplication, this, [this](const RunningApplication& app) {
            // Activations without a bundle identifier are skipped, because the map is keyed by it.
            if (app.bundleIdentifier)
                mark(*app.bundleIdentifier);
        });
    const std::optional<RunningApplication> frontmost = workspace.frontmostApplication();
    if (frontmost && frontmost->bundleIdentifier)
        mark(*frontmost->bundleIdentifier);
}

ActivityTracker::~ActivityTracker() {
    disconnect(token);
}

void ActivityTracker::mark(const QString& bundleID) {
    // Stamps are taken in UTC.
    store.insert(bundleID, QDateTime::currentDateTimeUtc());
    QVariantMap map;
    for (auto it = store.cbegin(); it != store.cend(); ++it)
        map.insert(it.key(), it.value());
    // Writing the whole map, not only the changed entry, keeps the stored dictionary equal to the
    // in-memory store.
    Defaults::standard().setValue(key, map);
}

std::optional<QDateTime> ActivityTracker::lastActive(const QString& bundleID) const {
    const auto found = store.constFind(bundleID);
    return found == store.cend() ? std::nullopt : std::optional<QDateTime>(*found);
}

} // namespace marlek
