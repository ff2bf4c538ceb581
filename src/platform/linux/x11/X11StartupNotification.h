#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace marlek::X11StartupNotification {

// A new startup id for launching `program`: unique to this process and machine, carrying the server
// time of the user's action as "_TIME<time>", which the launched application hands to the window
// manager with its first window (so that its focus-stealing prevention can judge the new window).
QString newId(const QString& program, quint32 time);

// One message of the protocol: the kind ("new", "change", "remove"), a colon, and each key with its
// value, quoted where the value holds a space, a quote or a backslash.
QByteArray message(const char* kind, const QList<std::pair<QByteArray, QString>>& keys);

} // namespace marlek::X11StartupNotification
