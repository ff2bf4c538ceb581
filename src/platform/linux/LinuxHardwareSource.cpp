/*
 * Gathers the machine facts by reading kernel and distribution files below a root folder, so the
 * same code serves the running system ("/") and a fixture tree. facts() calls each query in turn;
 * every query goes through path() and read(), parses the text with the helpers of the anonymous
 * namespace or of LinuxHardware, and yields an empty optional rather than failing when a file is
 * missing or malformed. The queries share no state beyond the root and the home path, so they may
 * run in any order. uname and the real home folder are consulted only when the tree lacks a fact
 * and the root is the running system.
 */
#include "platform/linux/LinuxHardwareSource.h"

#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <sys/statvfs.h>
#include <sys/utsname.h>

namespace marlek {

namespace {

// One GiB in bytes (1,073,741,824), the step to which MemTotal is rounded up.
constexpr quint64 kBytesPerGiB = quint64(1) << 30;
// The largest system file read for a fact; /proc/cpuinfo of a machine with hundreds of cores is
// well below it.
constexpr qint64 kLargestFact = 16 << 20;

bool isRunningSystem(const QString& root) {
    // cleanPath lets "/" written as "//" or "/./" still count as the running system.
    return QDir::cleanPath(root) == QStringLiteral("/");
}

std::optional<utsname> kernelIdentity() {
    utsname names{};
    if (uname(&names) != 0)
        return std::nullopt;
    return names;
}

// The text up to the first NUL, as device-tree strings end with one.
QString untilNul(const QByteArray& bytes) {
    // With no NUL the whole buffer is kept.
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end)).simplified();
}

// "key : value" lines of /proc/cpuinfo, every occurrence of the key in order.
QStringList cpuinfoValues(const QByteArray& cpuinfo, QStringView key) {
    QStringList values;
    for (const QByteArray& rawLine : cpuinfo.split('\n')) {
        const QString line = QString::fromUtf8(rawLine);
        const qsizetype colon = line.indexOf(u':');
        // The part before the colon is trimmed, so "model name\t: X" matches the key "model name"
        // and yields "X"; lines without a colon are skipped.
        if (colon < 0 || QStringView(line).left(colon).trimmed() != key)
            continue;
        values << line.mid(colon + 1).simplified();
    }
    return values;
}

std::optional<uint> hexNumber(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 16); // accepts the "0x" prefix
    return ok ? std::optional<uint>(value) : std::nullopt;
}

QString implementerName(uint implementer) {
    static const QMap<uint, QString> names{
        {0x41, QStringLiteral("ARM")},       {0x42, QStringLiteral("Broadcom")},
        {0x43, QStringLiteral("Cavium")},    {0x46, QStringLiteral("Fujitsu")},
        {0x48, QStringLiteral("HiSilicon")}, {0x4e, QStringLiteral("NVIDIA")},
        {0x50, QStringLiteral("APM")},       {0x51, QStringLiteral("Qualcomm")},
        {0x53, QStringLiteral("Samsung")},   {0x56, QStringLiteral("Marvell")},
        {0x61, QStringLiteral("Apple")},     {0x69, QStringLiteral("Intel")},
        {0x6d, QStringLiteral("Microsoft")}, {0xc0, QStringLiteral("Ampere")},
    };
    // An implementer missing from the table is shown as its number in at least two hex digits, 5
    // giving "0x05".
    return names.value(implementer, QStringLiteral("0x%1").arg(implementer, 2, 16, QLatin1Char('0')));
}

QString partName(uint implementer, uint part) {
    // Arm's own designs, which most ARM machines without a device-tree model carry.
    static const QMap<uint, QString> armParts{
        {0xd03, QStringLiteral("Cortex-A53")},  {0xd04, QStringLiteral("Cortex-A35")},
        {0xd05, QStringLiteral("Cortex-A55")},  {0xd07, QStringLiteral("Cortex-A57")},
        {0xd08, QStringLiteral("Cortex-A72")},  {0xd09, QStringLiteral("Cortex-A73")},
        {0xd0a, QStringLiteral("Cortex-A75")},  {0xd0b, QStringLiteral("Cortex-A76")},
        {0xd0c, QStringLiteral("Neoverse-N1")}, {0xd0d, QStringLiteral("Cortex-A77")},
        {0xd40, QStringLiteral("Neoverse-V1")}, {0xd41, QStringLiteral("Cortex-A78")},
        {0xd44, QStringLiteral("Cortex-X1")},   {0xd46, QStringLiteral("Cortex-A510")},
        {0xd47, QStringLiteral("Cortex-A710")}, {0xd48, QStringLiteral("Cortex-X2")},
        {0xd49, QStringLiteral("Neoverse-N2")}, {0xd4f, QStringLiteral("Neoverse-V2")},
        {0xd80, QStringLiteral("Cortex-A520")}, {0xd81, QStringLiteral("Cortex-A720")},
        {0xd82, QStringLiteral("Cortex-X4")},
    };
    // The part table is consulted only for implementer 0x41; any other pair shows the part as at
    // least three hex digits, so 0xd0b under another implementer becomes "0xd0b".
    if (implementer == 0x41 && armParts.contains(part))
        return armParts.value(part);
    return QStringLiteral("0x%1").arg(part, 3, 16, QLatin1Char('0'));
}

// "ARM Cortex-A76 + Cortex-A55" from the implementer and the distinct parts of /proc/cpuinfo.
std::optional<QString> nameFromCpuIds(const QByteArray& cpuinfo) {
    const QStringList implementers = cpuinfoValues(cpuinfo, u"CPU implementer");
    const QStringList parts = cpuinfoValues(cpuinfo, u"CPU part");
    if (implementers.isEmpty() || parts.isEmpty())
        return std::nullopt;
    // Only the first implementer line counts; a part line that is not a hex number is skipped.
    const std::optional<uint> implementer = hexNumber(implementers.first());
    if (!implementer)
        return std::nullopt;
    QStringList names;
    for (const QString& text : parts) {
        if (const std::optional<uint> part = hexNumber(text)) {
            const QString name = partName(*implementer, *part);
            // Names keep the order first seen, so 0xd05 lines listed before 0xd0b lines give
            // "Cortex-A55 + Cortex-A76" after the implementer.
            if (!names.contains(name))
                names << name;
        }
    }
    if (names.isEmpty())
        return std::nullopt;
    return implementerName(*implementer) + u' ' + names.join(QStringLiteral(" + "));
}

// Physical cores among `cpus`: CPUs that share a core key are one core.
int distinctCores(const QMap<int, QList<int>>& coreOf, const QList<int>& cpus) {
    // Cores are keyed by their whole sibling list: CPUs 0 and 1 with siblings [0,1] and CPUs 2 and
    // 3 with [2,3] make two cores. A CPU without an entry in coreOf is not counted.
    QSet<QList<int>> cores;
    for (int cpu : cpus) {
        if (coreOf.contains(cpu))
            cores.insert(coreOf.value(cpu));
    }
    return int(cores.size());
}

} // namespace

LinuxHardwareSource::LinuxHardwareSource()
    : LinuxHardwareSource(QStringLiteral("/"), QString()) {}

// An empty homePath makes homeVolumeAvailableBytes() fall back to QDir::homePath() when it is
// called.
LinuxHardwareSource::LinuxHardwareSource(QString root, QString homePath)
    : m_root(std::move(root))
    , m_homePath(std::move(homePath)) {}

QString LinuxHardwareSource::path(QStringView relative) const {
    // The relative path is joined under the root, so "proc/cpuinfo" under "/" reads
    // "/proc/cpuinfo".
    return QDir(m_root).filePath(relative.toString());
}

std::optional<QByteArray> LinuxHardwareSource::read(QStringView relative) const {
    // Files of /proc and /sys report no size: they are read to their end.
    return RegularFile::readWhole(path(relative), kLargestFact).bytes;
}

HardwareFacts LinuxHardwareSource::facts() const {
    HardwareFacts facts;
    facts.processorName = processorName();
    facts.localModelsRunFast = localModelsRunFast();
    facts.installedMemoryBytes = installedMemoryBytes();
    const CoreCounts counts = cores();
    facts.physicalCores = counts.physical;
    facts.performanceCores = counts.performance;
    facts.efficiencyCores = counts.efficiency;
    // No Linux interface tells how many cores a GPU has.
    facts.gpuCores = std::nullopt;
    facts.homeVolumeAvailableBytes = homeVolumeAvailableBytes();
    facts.systemVersion = systemVersion();
    facts.systemName = systemName();
    return facts;
}

std::optional<QString> LinuxHardwareSource::processorName() const {
    // An unreadable cpuinfo becomes empty text, which yields no values and lets the later
    // fallbacks decide.
    const QByteArray cpuinfo = read(u"proc/cpuinfo").value_or(QByteArray());
    for (const QString& name : cpuinfoValues(cpuinfo, u"model name")) {
        if (!name.isEmpty())
            return name;
    }
    // ARM machines name no processor there: the device tree names the machine, else the
    // processor's implementer and part numbers identify its design.
    for (QStringView file : {u"proc/device-tree/model", u"sys/firmware/devicetree/base/model"}) {
        if (const std::optional<QByteArray> model = read(file)) {
            const QString name = untilNul(*model);
            if (!name.isEmpty())
                return name;
        }
    }
    return nameFromCpuIds(cpuinfo);
}

QString LinuxHardwareSource::machine() const {
    // The file in the tree wins; uname is asked only for the running system, so a fixture tree
    // never takes the host's architecture.
    if (const std::optional<QByteArray> arch = read(u"proc/sys/kernel/arch"))
        return QString::fromUtf8(*arch).trimmed();
    if (isRunningSystem(m_root))
        if (const std::optional<utsname> names = kernelIdentity())
            return QString::fromUtf8(names->machine);
    return {};
}

bool LinuxHardwareSource::isArm64() const {
    const QString name = machine();
    return name == u"aarch64" || name == u"aarch64_be" || name == u"arm64";
}

bool LinuxHardwareSource::localModelsRunFast() const {
    const QByteArray cpuinfo = read(u"proc/cpuinfo").value_or(QByteArray());
    // Every processor must have the features (each lists its own), and at least one must list them.
    const auto everyProcessorHas = [&](QStringView key, std::initializer_list<QStringView> features) {
        const QStringList lines = cpuinfoValues(cpuinfo, key);
        return !lines.isEmpty() && std::all_of(lines.begin(), lines.end(), [&](const QString& line) {
            const QList<QStringView> words = QStringView(line).split(u' ', Qt::SkipEmptyParts);
            return std::all_of(features.begin(), features.end(),
                               [&](QStringView feature) { return words.contains(feature); });
        });
    };
    if (isArm64())
        return everyProcessorHas(u"Features", {u"asimddp"});
    if (machine() == u"x86_64")
        return everyProcessorHas(u"flags", {u"avx2", u"fma"});
    // Any other architecture, or one that cannot be determined, counts as slow.
    return false;
}

std::optional<quint64> LinuxHardwareSource::installedMemoryBytes() const {
    // The memory blocks the kernel manages add up to the installed size; MemTotal leaves out what
    // the firmware and the kernel keep for themselves, which would put a 24 GB machine below 24.
    const QDir blocks(path(u"sys/devices/system/memory"));
    const std::optional<QByteArray> blockSizeText = read(u"sys/devices/system/memory/block_size_bytes");
    bool sizeOk = false;
    // block_size_bytes is hex: "8000000" is 134,217,728 bytes, so 192 online blocks make
    // 25,769,803,776 bytes, 24 GiB.
    const quint64 blockSize = blockSizeText ? blockSizeText->trimmed().toULongLong(&sizeOk, 16) : 0;
    if (sizeOk && blockSize > 0) {
        static const QRegularExpression blockName(QStringLiteral("^memory\\d+$"));
        quint64 online = 0;
        for (const QString& name : blocks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!blockName.match(name).hasMatch())
                continue;
            const std::optional<QByteArray> state =
                read(QStringLiteral("sys/devices/system/memory/%1/state").arg(name));
            if (state && state->trimmed() == "online")
                ++online;
        }
        // The bound keeps online * blockSize from overflowing; no online block falls through to
        // MemTotal.
        if (online > 0 && online <= std::numeric_limits<quint64>::max() / blockSize)
            return online * blockSize;
    }

    // Without the blocks, MemTotal rounded up to a whole GiB comes closest to the installed size.
    const QByteArray meminfo = read(u"proc/meminfo").value_or(QByteArray());
    static const QRegularExpression memTotal(QStringLiteral("^MemTotal:\\s*(\\d+)\\s*kB\\s*$"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = memTotal.match(QString::fromUtf8(meminfo));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const quint64 kib = match.captured(1).toULongLong(&ok);
    // The bound keeps kib * 1024 plus the rounding addend within quint64.
    if (!ok || kib == 0 || kib > std::numeric_limits<quint64>::max() / 1024 - kBytesPerGiB)
        return std::nullopt;
    const quint64 bytes = kib * 1024;
    // Rounds up: 24,500,000 kB is 25,088,000,000 bytes, about 23.4 GiB, and becomes 24 GiB.
    return (bytes + kBytesPerGiB - 1) / kBytesPerGiB * kBytesPerGiB;
}

LinuxHardwareSource::CoreCounts LinuxHardwareSource::cores() const {
    QList<int> cpus;
    if (const std::optional<QByteArray> online = read(u"sys/devices/system/cpu/online"))
        cpus = LinuxHardware::parseCpuList(QString::fromUtf8(*online)).value_or(QList<int>());
    // A missing, empty or malformed online list falls back to the cpuN folders, sorted by number.
    if (cpus.isEmpty()) {
        static const QRegularExpression cpuName(QStringLiteral("^cpu(\\d+)$"));
        const QDir folder(path(u"sys/devices/system/cpu"));
        for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QRegularExpressionMatch match = cpuName.match(name);
            if (match.hasMatch())
                cpus << match.captured(1).toInt();
        }
        std::sort(cpus.begin(), cpus.end());
    }
    if (cpus.isEmpty())
        return {};

    // A physical core is the set of CPUs (hardware threads) that share it; a CPU whose topology
    // is not shown counts as a core of its own.
    QMap<int, QList<int>> coreOf;
    for (int cpu : cpus) {
        std::optional<QList<int>> siblings;
        for (QStringView file : {u"core_cpus_list", u"thread_siblings_list"}) {
            const std::optional<QByteArray> text =
                read(QStringLiteral("sys/devices/system/cpu/cpu%1/topology/%2").arg(cpu).arg(file));
            // core_cpus_list is tried first; thread_siblings_list is read only when the first is
            // absent or does not parse.
            if (text && (siblings = LinuxHardware::parseCpuList(QString::fromUtf8(*text))))
                break;
        }
        coreOf.insert(cpu, siblings && !siblings->isEmpty() ? *siblings : QList<int>{cpu});
    }

    CoreCounts counts;
    counts.physical = distinctCores(coreOf, cpus);

    // Hybrid Intel processors: the kernel lists the CPUs of each kind under its own PMU.
    const std::optional<QByteArray> bigList = read(u"sys/devices/cpu_core/cpus");
    const std::optional<QByteArray> smallList = read(u"sys/devices/cpu_atom/cpus");
    // Once either PMU list exists, both counts are set from these lists; a missing list gives that
    // kind 0.
    if (bigList || smallList) {
        const auto cpusOf = [](const std::optional<QByteArray>& list) {
            return list ? LinuxHardware::parseCpuList(QString::fromUtf8(*list)).value_or(QList<int>())
                        : QList<int>();
        };
        counts.performance = distinctCores(coreOf, cpusOf(bigList));
        counts.efficiency = distinctCores(coreOf, cpusOf(smallList));
        return counts;
    }

    // ARM processors with cores of different sizes: the kernel gives each CPU a capacity; the
    // least capable cores are the efficiency cores, all others performance cores.
    if (isArm64()) {
        QMap<int, qint64> capacity;
        for (int cpu : cpus) {
            const std::optional<QByteArray> text =
                read(QStringLiteral("sys/devices/system/cpu/cpu%1/cpu_capacity").arg(cpu));
            bool ok = false;
            const qint64 value = text ? text->trimmed().toLongLong(&ok) : 0;
            // A single CPU without a readable capacity leaves both kinds empty, keeping only the
            // physical count.
            if (!ok)
                return counts;
            capacity.insert(cpu, value);
        }
        // capacity cannot be empty here, since cpus is not empty and every CPU was inserted.
        const qint64 lowest = *std::min_element(capacity.cbegin(), capacity.cend());
        const qint64 highest = *std::max_element(capacity.cbegin(), capacity.cend());
        // Equal capacities mean cores of one size, so neither kind is set; 4 CPUs at 446 and 4 at
        // 1024 without shared cores give 4 efficiency and 4 performance cores.
        if (lowest != highest) {
            QList<int> small, big;
            for (int cpu : cpus)
                (capacity.value(cpu) == lowest ? small : big) << cpu;
            counts.performance = distinctCores(coreOf, big);
            counts.efficiency = distinctCores(coreOf, small);
        }
    }
    return counts;
}

std::optional<quint64> LinuxHardwareSource::homeVolumeAvailableBytes() const {
    const QString home = m_homePath.isEmpty() ? QDir::homePath() : m_homePath;
    struct statvfs volume {};
    if (statvfs(QFile::encodeName(home).constData(), &volume) != 0)
        return std::nullopt;
    // f_bavail is what an unprivileged user may still fill, leaving out the root reserve.
    return quint64(volume.f_bavail) * quint64(volume.f_frsize);
}

std::optional<SystemVersion> LinuxHardwareSource::systemVersion() const {
    for (QStringView file : {u"etc/os-release", u"usr/lib/os-release"}) {
        const std::optional<QByteArray> contents = read(file);
        if (!contents)
            continue;
        if (const std::optional<QString> id = LinuxHardware::osReleaseValue(*contents, u"VERSION_ID"))
            if (const std::optional<SystemVersion> version = LinuxHardware::parseVersion(*id))
                return version;
        // A first file without a usable VERSION_ID falls to the kernel release, so
        // "6.1.0-18-amd64" gives 6.1.0.
        break; // the first file found is the system's, with or without a version
    }
    QString release;
    if (const std::optional<QByteArray> text = read(u"proc/sys/kernel/osrelease"))
        release = QString::fromUtf8(*text).trimmed();
    else if (isRunningSystem(m_root))
        if (const std::optional<utsname> names = kernelIdentity())
            release = QString::fromUtf8(names->release);
    // With neither file nor uname, the empty text yields no version.
    return LinuxHardware::parseVersion(release);
}

std::optional<QString> LinuxHardwareSource::systemName() const {
    for (QStringView file : {u"etc/os-release", u"usr/lib/os-release"}) {
        const std::optional<QByteArray> contents = read(file);
        if (!contents)
            continue;
        if (const std::optional<QString> pretty = LinuxHardware::osReleaseValue(*contents, u"PRETTY_NAME");
            pretty && !pretty->trimmed().isEmpty())
            return pretty->trimmed();
        const QString name = LinuxHardware::osReleaseValue(*contents, u"NAME").value_or(QString()).trimmed();
        // The first file found decides: without NAME the second file is not tried.
        if (name.isEmpty())
            return std::nullopt;
        const QString version =
            LinuxHardware::osReleaseValue(*contents, u"VERSION").value_or(QString()).trimmed();
        return version.isEmpty() ? name : name + u' ' + version;
    }
    return std::nullopt;
}

namespace LinuxHardware {

std::optional<QList<int>> parseCpuList(QStringView text) {
    QList<int> cpus;
    const QStringView trimmed = text.trimmed();
    // Empty text is an empty list, not a malformed one; cores() then scans the cpu folders.
    if (trimmed.isEmpty())
        return cpus;
    for (QStringView range : trimmed.split(u',')) {
        const qsizetype dash = range.indexOf(u'-');
        bool firstOk = false, lastOk = false;
        const int first = (dash < 0 ? range : range.left(dash)).toInt(&firstOk);
        const int last = dash < 0 ? first : range.mid(dash + 1).toInt(&lastOk);
        // Reversed ranges such as "3-1", negative numbers and ranges of more than 65,536 CPUs
        // reject the whole list.
        if (!firstOk || (dash >= 0 && !lastOk) || first < 0 || last < first || last - first > 65535)
            return std::nullopt;
        for (int cpu = first; cpu <= last; ++cpu)
            cpus << cpu;
    }
    std::sort(cpus.begin(), cpus.end());
    // Duplicates from overlapping ranges are dropped: "0-2,1" gives [0,1,2].
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

std::optional<SystemVersion> parseVersion(QStringView text) {
    static const QRegularExpression leading(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = leading.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    int numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // Groups that did not take part capture nothing, leaving their number 0.
        const QStringView digits = match.capturedView(i + 1);
        if (digits.isEmpty())
            continue;
        bool ok = false;
        numbers[i] = digits.toInt(&ok);
        // A run of digits too long for int rejects the version.
        if (!ok)
            return std::nullopt;
    }
    return SystemVersion{numbers[0], numbers[1], numbers[2]};
}

std::optional<QString> osReleaseValue(const QByteArray& contents, QStringView key) {
    std::optional<QString> value;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // The key must match exactly what stands before the first "=", so a line beginning with
        // "=" never matches.
        if (equals <= 0 || QStringView(line).left(equals) != key)
            continue;
        QString raw = line.mid(equals + 1);
        // Single quotes are stripped without any escape handling.
        if (raw.size() >= 2 && raw.front() == u'\'' && raw.back() == u'\'') {
            raw = raw.mid(1, raw.size() - 2);
        } else if (raw.size() >= 2 && raw.front() == u'"' && raw.back() == u'"') {
            // Shell quoting: a backslash keeps the next character.
            QString unquoted;
            for (qsizetype i = 1; i + 1 < raw.size(); ++i) {
                // A backslash right before the closing quote is kept as itself; `"a\"b"` unquotes
                // to a"b.
                if (raw[i] == u'\\' && i + 2 < raw.size())
                    ++i;
                unquoted += raw[i];
            }
            raw = unquoted;
        }
        value = raw; // a later assignment wins, as in the shell
    }
    return value;
}

} // namespace LinuxHardware

} // namespace marlek
