/*
 * Builds the ids and texts of startup-notification messages. An id joins the program name, this
 * process's id, a counter, the host name and the time. A message is its kind followed by key=value
 * pairs, with values quoted when needed.
 */
#include "platform/linux/x11/X11StartupNotification.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <atomic>
#include <unistd.h>

namespace marlek::X11StartupNotification {

namespace {

QString hostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps a terminating zero even when gethostname
    // truncates the name.
    if (gethostname(name, sizeof name - 1) != 0)
        return QStringLiteral("localhost");
    return QString::fromLocal8Bit(name);
}

QByteArray quoted(const QString& value) {
    QByteArray text = value.toUtf8();
    // An empty value is quoted too, so it still reads as a value: "" becomes two quote marks.
    const bool plain = !text.isEmpty() && !text.contains(' ') && !text.contains('"') && !text.contains('\\');
    if (plain)
        return text;
    text.replace('\\', "\\\\");
    text.replace('"', "\\\"");
    return '"' + text + '"';
}

} // namespace

QString newId(const QString& program, quint32 time) {
    // The counter keeps ids apart for launches that this process makes with the same time.
    static std::atomic<int> counter{0};
    // The id is one word of the protocol: no blanks inside.
    QString name = program;
    // For example, "my app" becomes "my_app".
    name.replace(QRegularExpression(QStringLiteral("[\\s\"\\\\]")), QStringLiteral("_"));
    return QStringLiteral("marlek-vesk/%1/%2-%3-%4_TIME%5")
        .arg(name)
        .arg(QCoreApplication::applicationPid())
        .arg(++counter)
        .arg(hostName())
        .arg(time);
}

QByteArray message(const char* kind, const QList<std::pair<QByteArray, QString>>& keys) {
    QByteArray text = QByteArray(kind) + ':';
    for (const auto& [key, value] : keys)
        text += ' ' + key + '=' + quoted(value);
    return text;
}

} // namespace marlek::X11StartupNotification
