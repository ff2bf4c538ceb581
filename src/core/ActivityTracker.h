#pragma once

#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <optional>

namespace marlek {

// Remembers when each application (by bundle identifier) last became the active one, across
// launches of this system. Main thread only.
//
// From its creation on it records every activation the workspace announces, of any application.
// The whole map is written to the user defaults again at every activation; entries are never
// removed.
class ActivityTracker : public QObject {
    Q_OBJECT
public:
    // Loads the remembered map (a stored value that is not a dictionary of dates is ignored as a
    // whole and replaced at the next activation), starts listening to the shared workspace's
    // activations and stamps the application that is frontmost now.
    explicit ActivityTracker(QObject* parent = nullptr);
    ~ActivityTracker() override;

    // Records now as the application's last activation and writes the whole map.
    void mark(const QString& bundleID);

    // The recorded time of the application's last activation, or nothing.
    std::optional<QDateTime> lastActive(const QString& bundleID) const;

    // The user-defaults key of the remembered map.
    const QString key = QStringLiteral("lastActiveByBundle");

private:
    QHash<QString, QDateTime> store;
    QMetaObject::Connection token;
};

} // namespace marlek
