#include "platform/linux/LinuxProcessInfo.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace marlek {

namespace {

// The value in kB of a "Key:   123 kB" line.
std::optional<quint64> kilobytes(const QByteArray& line, const char* key) {
    // The key carries its colon, so a line such as "Pss_Anon:" is never taken for "Pss:".
    if (!line.startsWith(key))
        return std::nullopt;
    QByteArray rest = line.mid(qsizetype(qstrlen(key))).trimmed();
    if (!rest.endsWith("kB"))
        return std::nullopt;
    // "Pss:      1234 kB" leaves "1234 kB", then "1234 " after the unit is chopped, then 1234 once
    // trimmed; a value in another unit or one that is not a number gives nothing.
    rest.chop(2);
    bool ok = false;
    const quint64 value = rest.trimmed().toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

} // namespace

// The root is kept in 8-bit form so byte paths for ::open can be joined to it without converting
// on every read.
LinuxProcessInfo::LinuxProcessInfo(QString procRoot)
    : m_root(procRoot.toLocal8Bit()) {}

std::optional<QByteArray> LinuxProcessInfo::read(qint32 pid, const char* file) const {
    // A pid of 0 or less names no process folder and is refused before any path is built.
    if (pid <= 0)
        return std::nullopt;
    const QByteArray path = m_root + '/' + QByteArray::number(pid) + '/' + file;
    // /proc files report no size and are read in one go; a plain read loop avoids the overhead of
    // a QFile per process on the snapshot's path.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray contents;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; any other error discards what was read so
        // far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // A zero-length read is the end of the file, so an empty file gives an empty array rather
        // than nothing.
        if (n == 0)
            break;
        contents.append(buffer, n);
    }
    ::close(fd);
    return contents;
}

std::optional<quint64> LinuxProcessInfo::physicalFootprint(qint32 pid) const {
    const std::optional<QByteArray> text = read(pid, "smaps_rollup");
    return text ? LinuxProcess::parseSmapsRollup(*text) : std::nullopt;
}

std::optional<LinuxProcessInfo::Entry> LinuxProcessInfo::entry(qint32 pid) const {
    const std::optional<QByteArray> text = read(pid, "stat");
    return text ? LinuxProcess::parseStat(*text) : std::nullopt;
}

namespace LinuxProcess {

std::optional<quint64> parseSmapsRollup(const QByteArray& text) {
    std::optional<quint64> pss;
    quint64 swapPss = 0;
    // If a key appears twice, the last line wins; SwapPss stays 0 when the kernel writes no such
    // line. For example, Pss 1000 kB and SwapPss 24 kB give (1000 + 24) * 1024 = 1048576 bytes.
    for (const QByteArray& line : text.split('\n')) {
        if (const std::optional<quint64> value = kilobytes(line, "Pss:"))
            pss = value;
        else if (const std::optional<quint64> swapped = kilobytes(line, "SwapPss:"))
            swapPss = *swapped;
    }
    if (!pss)
        return std::nullopt;
    return (*pss + swapPss) * 1024;
}

std::optional<LinuxProcessInfo::Entry> parseStat(const QByteArray& text) {
    // "pid (name) state ppid ...": the name is whatever lies between the first "(" and the last ")".
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    // Text without a "(" or with no ")" after it is malformed.
    if (open < 0 || close < open)
        return std::nullopt;
    // After the last ")", fields[0] is the state and fields[1] the parent: "12 (a (b)) S 1 ..."
    // gives the name "a (b)" and the parent 1.
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint32 parent = fields[1].toInt(&ok);
    // A parent id that is not a number, or is negative, makes the whole entry nothing.
    if (!ok || parent < 0)
        return std::nullopt;
    return LinuxProcessInfo::Entry{.parentPid = parent,
                                   .name = QString::fromUtf8(text.mid(open + 1, close - open - 1))};
}

} // namespace LinuxProcess

} // namespace marlek
