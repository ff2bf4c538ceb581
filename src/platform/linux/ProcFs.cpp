/*
 * Reads process and system facts from /proc. A stat entry gives a process's state, parent and
 * start time, and the start time together with the pid tells one process from a later one under
 * the same id. The boot time and the clock-tick rate turn a start time into a wall-clock launch
 * date. Other functions read executable names and the uptime, and pidfds are used to kill. Parsing
 * is kept apart from reading, so the parsers accept any text.
 */
#include "platform/linux/ProcFs.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace marlek::ProcFs {

namespace {

QByteArray readSmallFile(const QString& path) {
    // The files of /proc report no size: they are read to their end.
    return RegularFile::readWhole(path, 8 << 20).bytes.value_or(QByteArray());
}

std::optional<qint64> bootTime() {
    // The boot time is read once and kept in a function-local static for the life of the process,
    // and a failed read is kept as well.
    static const std::optional<qint64> seconds = []() -> std::optional<qint64> {
        const QByteArray text = readSmallFile(QStringLiteral("/proc/stat"));
        for (const QByteArray& line : text.split('\n')) {
            if (line.startsWith("btime ")) {
                bool ok = false;
                // "btime 12345" gives 12345 seconds since the epoch.
                const qint64 value = line.mid(6).trimmed().toLongLong(&ok);
                if (ok)
                    return value;
            }
        }
        return std::nullopt;
    }();
    return seconds;
}

} // namespace

std::optional<ProcessStat> parseStat(const QByteArray& text) {
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses, so the fields
    // start after the last closing parenthesis.
    const qsizetype open = text.indexOf(" (");
    const qsizetype close = text.lastIndexOf(')');
    if (open <= 0 || close < open)
        return std::nullopt;
    bool ok = false;
    ProcessStat stat;
    stat.pid = text.left(open).toInt(&ok);
    if (!ok)
        return std::nullopt;
    // A stat line needs at least 20 fields after the name so that fields[19], field 22 of the
    // file, exists; the state must be a single character.
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    // fields[0] is the state (field 3 of the file); the start time is field 22.
    if (fields.size() < 20 || fields[0].size() != 1)
        return std::nullopt;
    stat.state = fields[0][0];
    stat.parentPid = fields[1].toInt(&ok);
    if (!ok)
        return std::nullopt;
    stat.startTime = fields[19].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return stat;
}

std::optional<ProcessStat> stat(qint32 pid) {
    if (pid <= 0)
        return std::nullopt;
    // Read for every application of every listing: plain system calls, no allocation for the name.
    char path[32];
    // "/proc/", a signed 32-bit id of at most 11 characters, "/stat" and the terminator fit in 32
    // bytes.
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[1024];
    // A single read of up to 1024 bytes; fromRawData wraps the stack buffer without copying, and
    // it is only used inside parseStat, which returns plain numbers.
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (length <= 0)
        return std::nullopt;
    return parseStat(QByteArray::fromRawData(buffer, qsizetype(length)));
}

bool isAlive(qint32 pid, quint64 startTime) {
    const auto current = stat(pid);
    // All three must hold: the id is readable, the start time is the one recorded, and the process
    // is not a zombie.
    return current && current->startTime == startTime && !current->hasEnded();
}

std::optional<QDateTime> launchDate(quint64 startTime) {
    const auto boot = bootTime();
    const long ticks = sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0)
        return std::nullopt;
    // Multiplying before dividing keeps millisecond precision: a boot time of 1000 s, 250 ticks
    // and 100 ticks per second give 1000000 + 2500 = 1002500 ms.
    const qint64 msecs = *boot * 1000 + qint64(startTime) * 1000 / ticks;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

ExecutableNames executableNames(qint32 pid) {
    ExecutableNames names;
    // The link target is empty when it cannot be read, so the executable name stays empty.
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (!target.isEmpty()) {
        // A binary replaced on disk while it runs is reported with this mark.
        static const QString deleted = QStringLiteral(" (deleted)");
        names.executable =
            QFileInfo(target.endsWith(deleted) ? target.chopped(deleted.size()) : target).fileName();
    }
    const QByteArray commandLine = readSmallFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // cmdline separates arguments with NUL; everything before the first NUL is argv[0], and with
    // no NUL left(-1) keeps the whole text.
    const QByteArray first = commandLine.left(commandLine.indexOf('\0'));
    if (!first.isEmpty())
        names.calledAs = QFileInfo(QString::fromLocal8Bit(first)).fileName();
    return names;
}

int openPidfd(qint32 pid) {
    // The syscall returns -1 on failure, which is passed on as the descriptor; flags are 0.
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

bool killThroughPidfd(int pidfd) {
    // No siginfo and no flags: a plain SIGKILL, as kill() would send it.
    return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
}

std::optional<double> uptime() {
    return parseUptime(readSmallFile(QStringLiteral("/proc/uptime")));
}

std::optional<double> parseUptime(const QByteArray& text) {
    // "350735.47 234388.90" gives 350735.47; empty text, a non-number, a non-finite value and a
    // negative value all give none.
    const QList<QByteArray> fields = text.simplified().split(' ');
    bool ok = false;
    const double seconds = fields.first().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return seconds;
}

} // namespace marlek::ProcFs
