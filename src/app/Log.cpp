#include "app/Log.h"

#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace marlek::Log {

namespace {

// Internet date-time in UTC with whole seconds, such as 2026-03-01T08:15:30Z.
QString timeStamp() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Every failure on the way is ignored on purpose: the log must never disturb a run.
void append(const QString& line) {
    QDir().mkpath(Paths::logsFolder());

    const QString path = Paths::actionLog();
    const QFileInfo info(path);
    if (info.exists() && info.size() > rotationSize) {
        const QString previous = path + QStringLiteral(".1");
        QFile::remove(previous);
        // A failed move leaves the file in place; the next line tries again.
        QFile::rename(path, previous);
    }

    QByteArray bytes = line.toUtf8();
    RegularFile file(path, RegularFile::Access::append);
    switch (file.status()) {
    case RegularFile::Status::open:
        // A line left unfinished (by a crash, or by hand) is finished first, so that this one
        // starts on a line of its own.
        if (const std::optional<char> last = file.lastByte(); last && *last != '\n')
            bytes.prepend('\n');
        file.write(bytes);
        return;
    case RegularFile::Status::missing: {
        // No file yet (first use, or just rotated): write it whole, so a reader never sees half a
        // line.
        QSaveFile fresh(path);
        if (fresh.open(QIODevice::WriteOnly)) {
            fresh.write(bytes);
            fresh.commit();
        }
        return;
    }
    case RegularFile::Status::notRegular:
    case RegularFile::Status::failed:
        // Not ours to replace (a FIFO someone reads from, a folder), or not writable: the line is
        // lost.
        return;
    }
}

} // namespace

void write(Scenario scenario, const QList<QuitResult>& results, const QString& engine) {
    QStringList items;
    items.reserve(results.size());
    for (const QuitResult& result : results)
        items.append(result.app.bundleID + QLatin1Char(':') + rawValue(result.outcome));
    append(timeStamp() + QStringLiteral(" scenario=") + rawValue(scenario) + QStringLiteral(" engine=") +
           engine + QLatin1Char(' ') + items.join(QLatin1Char(',')) + QLatin1Char('\n'));
}

void event(const QString& text) {
    append(timeStamp() + QLatin1Char(' ') + text + QLatin1Char('\n'));
}

} // namespace marlek::Log
