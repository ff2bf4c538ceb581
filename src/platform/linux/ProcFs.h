#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace marlek::ProcFs {

// What /proc/<pid>/stat tells about one process.
struct ProcessStat {
    qint32 pid = 0;
    char state = '?'; // R, S, D, Z, X...
    qint32 parentPid = 0;
    quint64 startTime = 0; // in clock ticks since boot; with the pid, names the process uniquely

    // A zombie has ended: only its exit status waits to be collected.
    bool hasEnded() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// The process's entry, or none when no process has that id (or /proc cannot be read).
std::optional<ProcessStat> stat(qint32 pid);

// Parses the text of a stat file; none when it is malformed.
std::optional<ProcessStat> parseStat(const QByteArray& text);

// Whether the process that started at `startTime` still runs under `pid`: not ended, and its id not
// given to another process meanwhile.
bool isAlive(qint32 pid, quint64 startTime);

// The wall-clock time at which a process with that start time began; none when the boot time is
// unknown.
std::optional<QDateTime> launchDate(quint64 startTime);

// The file names the process was started from: the executable's own name and the name it was
// called by (argv[0], which differs for a symbolic link or a wrapper). Either may be empty.
struct ExecutableNames {
    QString executable;
    QString calledAs;
};
ExecutableNames executableNames(qint32 pid);

// A file descriptor that stands for the process with this id from now on, even after the id is
// given to another process (pidfd_open); -1 when no such process runs. The caller closes it.
int openPidfd(qint32 pid);

// Sends SIGKILL to the process a pidfd stands for; false when it has ended or the signal was refused.
bool killThroughPidfd(int pidfd);

// The seconds since the system started, from /proc/uptime; none when it cannot be read.
std::optional<double> uptime();

// Parses the text of /proc/uptime (the uptime, then the idle time); none when it is malformed.
std::optional<double> parseUptime(const QByteArray& text);

} // namespace marlek::ProcFs
