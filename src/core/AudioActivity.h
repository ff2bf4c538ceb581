#pragma once

#include <QHash>
#include <QString>

namespace marlek {

// Which processes play or record audio at the moment it was built; a fresh value for each
// snapshot.
struct AudioActivity {
    struct State {
        bool input = false;  // running audio input: recording
        bool output = false; // running audio output: playing

        bool operator==(const State&) const = default;
    };

    QHash<qint32, State> byPID;
    // Auxiliary processes by identifier: an application's helper is entered as the application's
    // bundle identifier, a full stop and a further component.
    QHash<QString, State> byBundle;

    // The audio state of every active audio process the system knows, with helpers entered for
    // the applications the inventory would list now.
    static AudioActivity current();
    // The same, with helpers entered for the given applications (process id to bundle identifier).
    static AudioActivity current(const QHash<qint32, QString>& listedApps);

    // One application's state: its process's own, ORed with that of every auxiliary process whose
    // identifier is the application's bundle identifier followed by a full stop and more. An entry
    // equal to the bundle identifier itself does not count; the application's own process is
    // matched by its id alone.
    State state(qint32 pid, const QString& bundleID) const;

    bool operator==(const AudioActivity&) const = default;
};

} // namespace marlek
