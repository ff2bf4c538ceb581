/*
 * Checks LinuxHardwareSource against machines made of files. MachineTree builds a temporary root
 * holding only the /proc, /sys and /etc files a case needs, and the source reads under that root
 * instead of the real one. Most tests write files, call facts() or a single reading, then pass the
 * facts through HardwareScanner::report to see what reaches the report. The parsers for CPU lists,
 * version numbers and os-release values are tested on their own. The last test reads the real
 * machine and prints a one-line summary.
 */
#include "platform/linux/LinuxHardwareSource.h"

#include "core/HardwareScanner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// 2^30 bytes, the unit the memory figures are rounded to.
constexpr quint64 kGiB = quint64(1) << 30;

// A machine described by files below a temporary root folder.
class MachineTree {
public:
    MachineTree() { EXPECT_TRUE(m_dir.isValid()); }

    QString root() const { return m_dir.path(); }
    // The same folder is passed as both arguments: the root the system files are read under, and
    // the home folder. The home folder exists, so the free-space figure has something to measure.
    LinuxHardwareSource source() const { return LinuxHardwareSource(root(), root()); }

    // Creates any missing parent folders first. An ASSERT failure here returns only from this
    // helper; the calling test goes on.
    void write(const QString& relative, const QByteArray& contents) {
        const QString path = QDir(root()).filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(contents);
    }

    // One CPU with the given siblings list under the given topology file name.
    void cpu(int number, const QByteArray& siblings,
             const QString& listFile = QStringLiteral("core_cpus_list")) {
        // The file name defaults to the newer core_cpus_list. Passing thread_siblings_list tests
        // the older kernels.
        write(QStringLiteral("sys/devices/system/cpu/cpu%1/topology/%2").arg(number).arg(listFile),
              siblings + "\n");
    }

    // `online` memory blocks of 128 MiB that are online and `offline` that are not.
    void memoryBlocks(int online, int offline) {
        // The block size is written in hex, as the kernel does: 0x8000000 bytes is 128 MiB. For
        // example, 128 online blocks make 16 GiB.
        write(QStringLiteral("sys/devices/system/memory/block_size_bytes"), "8000000\n");
        for (int i = 0; i < online + offline; ++i)
            write(QStringLiteral("sys/devices/system/memory/memory%1/state").arg(i),
                  i < online ? "online\n" : "offline\n");
    }

private:
    QTemporaryDir m_dir;
};

// With memory blocks present, installed memory comes from them: 128 × 128 MiB = 16 GiB. The
// smaller MemTotal is ignored.
TEST(LinuxHardwareSource, HybridIntelLaptop) {
    MachineTree tree;
    tree.write(
        QStringLiteral("proc/cpuinfo"),
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: 12th Gen Intel(R) Core(TM) i7-1260P\n\n"
        "processor\t: 1\nmodel name\t: 12th Gen Intel(R) Core(TM) i7-1260P\n");
    tree.write(QStringLiteral("proc/sys/kernel/arch"), "x86_64\n");
    // Tells the source which CPUs to walk, here sixteen of them.
    tree.write(QStringLiteral("sys/devices/system/cpu/online"), "0-15\n");
    // Four performance cores with two threads each, then eight single-thread efficiency cores.
    for (int cpu = 0; cpu < 8; ++cpu)
        tree.cpu(cpu, QStringLiteral("%1-%2").arg(cpu & ~1).arg(cpu | 1).toUtf8());
    // CPU n of the first eight lists the pair "n&~1 to n|1", so CPUs 2 and 3 both read "2-3". That
    // gives four distinct cores, plus eight single-CPU cores, for 12 physical cores in all.
    for (int cpu = 8; cpu < 16; ++cpu)
        tree.cpu(cpu, QByteArray::number(cpu));
    // These lists split the cores. CPUs 0-7 make up 4 distinct performance cores, and CPUs 8-15
    // make up 8 efficiency cores.
    tree.write(QStringLiteral("sys/devices/cpu_core/cpus"), "0-7\n");
    tree.write(QStringLiteral("sys/devices/cpu_atom/cpus"), "8-15\n");
    // 16 GiB installed, of which the kernel sees a little less.
    tree.memoryBlocks(128, 0);
    tree.write(QStringLiteral("proc/meminfo"), "MemTotal:       15999344 kB\nMemFree:         1000000 kB\n");
    tree.write(QStringLiteral("etc/os-release"), "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nID=ubuntu\n");
    tree.write(QStringLiteral("proc/sys/kernel/osrelease"), "6.5.0-41-generic\n");

    const HardwareFacts facts = tree.source().facts();
    EXPECT_EQ(facts.processorName, QStringLiteral("12th Gen Intel(R) Core(TM) i7-1260P"));
    EXPECT_FALSE(tree.source().isArm64());
    EXPECT_EQ(facts.installedMemoryBytes, 16 * kGiB);
    EXPECT_EQ(facts.physicalCores, 12);
    EXPECT_EQ(facts.performanceCores, 4);
    EXPECT_EQ(facts.efficiencyCores, 8);
    EXPECT_EQ(facts.gpuCores, std::nullopt);
    // VERSION_ID 22.04 reads as {22, 4, 0}, and the report prints it as "22.4.0".
    EXPECT_EQ(facts.systemVersion, (SystemVersion{22, 4, 0}));
    // No PRETTY_NAME and no VERSION: the NAME alone.
    EXPECT_EQ(facts.systemName, QStringLiteral("Ubuntu"));
    EXPECT_TRUE(facts.homeVolumeAvailableBytes.has_value());

    const HardwareReport report = HardwareScanner::report(facts, false);
    EXPECT_EQ(report.memoryGB, 16);
    EXPECT_EQ(report.performanceCores, 4);
    EXPECT_EQ(report.efficiencyCores, 8);
    EXPECT_EQ(report.macOS, QStringLiteral("22.4.0"));
}

// No online list exists, so the cpuN folders are counted. CPU n lists "n%4,n%4+4"; for example,
// CPUs 1 and 5 both read "1,5". That gives four distinct sibling sets, so four physical cores, and
// no performance/efficiency split.
TEST(LinuxHardwareSource, PlainDesktopOnAnOlderKernel) {
    MachineTree tree;
    tree.write(QStringLiteral("proc/cpuinfo"), "model name\t: AMD Ryzen 7 3700X 8-Core Processor\n");
    tree.write(QStringLiteral("proc/sys/kernel/arch"), "x86_64\n");
    // Eight threads on four cores, numbered the way many kernels do (0 and 4 share a core); only
    // the older name of the siblings list; no "online" list, so the CPU folders count.
    for (int cpu = 0; cpu < 8; ++cpu)
        tree.cpu(cpu, QStringLiteral("%1,%2").arg(cpu % 4).arg(cpu % 4 + 4).toUtf8(),
                 QStringLiteral("thread_siblings_list"));
    tree.write(QStringLiteral("sys/devices/system/cpu/cpufreq/policy0/scaling_driver"), "acpi-cpufreq\n");
    // No memory blocks: MemTotal rounded up to a whole GiB.
    tree.write(QStringLiteral("proc/meminfo"), "MemTotal:       16318756 kB\n");
    // Debian testing names no version: the kernel release's numbers stand in.
    tree.write(QStringLiteral("etc/os-release"), "PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\nID=debian\n");
    // This file is never read, because etc/os-release is found first. Its VERSION_ID 13 does not
    // win over the kernel release.
    tree.write(QStringLiteral("usr/lib/os-release"), "VERSION_ID=\"13\"\n");
    tree.write(QStringLiteral("proc/sys/kernel/osrelease"), "6.1.0-18-amd64\n");

    const HardwareFacts facts = tree.source().facts();
    EXPECT_EQ(facts.processorName, QStringLiteral("AMD Ryzen 7 3700X 8-Core Processor"));
    EXPECT_EQ(facts.physicalCores, 4);
    EXPECT_EQ(facts.performanceCores, std::nullopt);
    EXPECT_EQ(facts.efficiencyCores, std::nullopt);
    EXPECT_EQ(facts.installedMemoryBytes, 16 * kGiB);
    // etc/os-release has no VERSION_ID, so 6.1.0-18-amd64 is parsed instead and gives {6, 1, 0}.
    EXPECT_EQ(facts.systemVersion, (SystemVersion{6, 1, 0}));
    // The name comes from the first file found, like the version.
    EXPECT_EQ(facts.systemName, QStringLiteral("Debian GNU/Linux trixie/sid"));

    const HardwareReport report = HardwareScanner::report(facts, false);
    // With no split known, the report counts every core as a performance core and none as
    // efficiency.
    EXPECT_EQ(report.performanceCores, 4);
    EXPECT_EQ(report.efficiencyCores, 0);
}

TEST(LinuxHardwareSource, ArmMachines) {
    // A board with a device-tree model and cores of one size.
    MachineTree board;
    board.write(QStringLiteral("proc/cpuinfo"),
                "processor\t: 0\nCPU implementer\t: 0x41\nCPU part\t: 0xd08\n");
    board.write(QStringLiteral("proc/sys/kernel/arch"), "aarch64\n");
    // The device-tree string ends with a NUL byte (31 bytes for 30 characters). The name checked
    // below has no trailing NUL.
    board.write(QStringLiteral("proc/device-tree/model"), QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31));
    board.write(QStringLiteral("sys/devices/system/cpu/online"), "0-3\n");
    for (int cpu = 0; cpu < 4; ++cpu) {
        board.cpu(cpu, QByteArray::number(cpu));
        // All four cores have the same capacity, so no split is made.
        board.write(QStringLiteral("sys/devices/system/cpu/cpu%1/cpu_capacity").arg(cpu), "1024\n");
    }
    // Without PRETTY_NAME the name is NAME with VERSION.
    board.write(QStringLiteral("etc/os-release"), "NAME=\"Raspbian GNU/Linux\"\nVERSION=\"11 (bullseye)\"\n");
    const HardwareFacts boardFacts = board.source().facts();
    EXPECT_EQ(boardFacts.systemName, QStringLiteral("Raspbian GNU/Linux 11 (bullseye)"));
    EXPECT_EQ(boardFacts.processorName, QStringLiteral("Raspberry Pi 4 Model B Rev 1.4"));
    EXPECT_TRUE(board.source().isArm64());
    EXPECT_EQ(boardFacts.physicalCores, 4);
    EXPECT_EQ(boardFacts.performanceCores, std::nullopt);

    // No model anywhere: the implementer and the distinct parts name it; the smallest cores by
    // capacity are the efficiency cores, the big and the middle ones performance cores.
    MachineTree phone;
    QByteArray cpuinfo;
    const char* parts[] = {"0xd05", "0xd05", "0xd05", "0xd05", "0xd0b", "0xd0b", "0xd0b", "0xd0b"};
    for (int cpu = 0; cpu < 8; ++cpu)
        cpuinfo += "processor\t: " + QByteArray::number(cpu) +
                   "\nCPU implementer\t: 0x41\nCPU part\t: " + parts[cpu] + "\n\n";
    phone.write(QStringLiteral("proc/cpuinfo"), cpuinfo);
    phone.write(QStringLiteral("proc/sys/kernel/arch"), "aarch64\n");
    phone.write(QStringLiteral("sys/devices/system/cpu/online"), "0-7\n");
    // The four cores at 446 are the smallest and count as efficiency cores. The two at 871 and the
    // two at 1024 together make the four performance cores. These values are written without a
    // trailing newline.
    const char* capacities[] = {"446", "446", "446", "446", "871", "871", "1024", "1024"};
    for (int cpu = 0; cpu < 8; ++cpu) {
        phone.cpu(cpu, QByteArray::number(cpu));
        phone.write(QStringLiteral("sys/devices/system/cpu/cpu%1/cpu_capacity").arg(cpu), capacities[cpu]);
    }
    const HardwareFacts phoneFacts = phone.source().facts();
    // The name is built from the implementer and the two distinct part values, with the parts
    // joined by " + ".
    EXPECT_EQ(phoneFacts.processorName, QStringLiteral("ARM Cortex-A55 + Cortex-A76"));
    EXPECT_EQ(phoneFacts.physicalCores, 8);
    EXPECT_EQ(phoneFacts.performanceCores, 4);
    EXPECT_EQ(phoneFacts.efficiencyCores, 4);

    // An x86 machine whose kernel also reports capacities is not split by them.
    MachineTree intel;
    intel.write(QStringLiteral("proc/sys/kernel/arch"), "x86_64\n");
    intel.write(QStringLiteral("sys/devices/system/cpu/online"), "0-1\n");
    intel.write(QStringLiteral("sys/devices/system/cpu/cpu0/cpu_capacity"), "1024\n");
    intel.write(QStringLiteral("sys/devices/system/cpu/cpu1/cpu_capacity"), "600\n");
    const HardwareFacts intelFacts = intel.source().facts();
    // There are no topology files, so each online CPU counts as its own core. The capacities are
    // ignored on x86_64.
    EXPECT_EQ(intelFacts.physicalCores, 2);
    EXPECT_EQ(intelFacts.performanceCores, std::nullopt);
}

// The processors the local models run fast on, from the architecture and /proc/cpuinfo.
TEST(LinuxHardwareSource, LocalModelsRunFast) {
    const QByteArray zen4 =
        "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush "
        "mmx fxsr sse sse2 ht syscall nx mmxext fxsr_opt pdpe1gb rdtscp lm constant_tsc rep_good "
        "nopl nonstop_tsc cpuid extd_apicid aperfmperf pni pclmulqdq monitor ssse3 fma cx16 "
        "sse4_1 sse4_2 movbe popcnt aes xsave avx f16c rdrand lahf_lm avx2 bmi2 avx512f\n";
    const QByteArray sandyBridge =
        "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat "
        "pse36 clflush mmx fxsr sse sse2 ss ht tm pbe syscall nx rdtscp lm constant_tsc "
        "pni pclmulqdq ssse3 cx16 sse4_1 sse4_2 popcnt aes xsave avx lahf_lm\n";
    // AVX2 without FMA: some virtual machines pass on one and not the other.
    const QByteArray avx2Only = "flags\t\t: fpu sse sse2 lm avx avx2 bmi2\n";
    const QByteArray pi5 =
        "Features\t: fp asimd evtstrm aes pmull sha1 sha2 crc32 atomics fphp asimdhp cpuid "
        "asimdrdm lrcpc dcpop asimddp\nCPU implementer\t: 0x41\nCPU part\t: 0xd0b\n";
    const QByteArray pi4 =
        "Features\t: fp asimd evtstrm crc32 cpuid\nCPU implementer\t: 0x41\nCPU part\t: 0xd08\n";
    // Builds a two-processor cpuinfo so a case can give the processors different flags.
    const auto processors = [](const QByteArray& first, const QByteArray& second) {
        return "processor\t: 0\n" + first + "\nprocessor\t: 1\n" + second;
    };
    // On x86_64, every processor must list both avx2 and fma. On aarch64, every processor must
    // list asimddp. Flags that belong to the other architecture count for nothing, and so does an
    // i686 kernel.
    const struct {
        const char* name;
        const char* arch;
        QByteArray cpuinfo;
        bool fast;
    } cases[] = {
        {"an AVX2 desktop", "x86_64", processors(zen4, zen4), true},
        {"an old x86-64 without AVX2", "x86_64", processors(sandyBridge, sandyBridge), false},
        {"AVX2 without FMA", "x86_64", processors(avx2Only, avx2Only), false},
        {"a 32-bit x86 system on an AVX2 processor", "i686", processors(zen4, zen4), false},
        {"an arm64 board with the dot-product extension", "aarch64", processors(pi5, pi5), true},
        {"an arm64 board without it", "aarch64", processors(pi4, pi4), false},
        {"one processor without the extension", "aarch64", processors(pi5, pi4), false},
        {"arm64 flags on an x86-64 machine", "x86_64", processors(pi5, pi5), false},
        {"no cpuinfo", "x86_64", QByteArray(), false},
    };
    for (const auto& c : cases) {
        MachineTree tree;
        tree.write(QStringLiteral("proc/sys/kernel/arch"), QByteArray(c.arch) + "\n");
        // The no-cpuinfo case leaves the file out entirely, not empty.
        if (!c.cpuinfo.isEmpty())
            tree.write(QStringLiteral("proc/cpuinfo"), c.cpuinfo);
        const HardwareFacts facts = tree.source().facts();
        EXPECT_EQ(facts.localModelsRunFast, c.fast) << c.name;
        // The report carries the same answer in its isAppleSilicon field.
        EXPECT_EQ(HardwareScanner::report(facts, false).isAppleSilicon, c.fast) << c.name;
    }
}

TEST(LinuxHardwareSource, MissingFilesLeaveFactsAbsent) {
    MachineTree empty;
    // The home folder does not exist, so even the free-space figure stays absent and the facts
    // equal a default HardwareFacts.
    const HardwareFacts facts =
        LinuxHardwareSource(empty.root(), empty.root() + QStringLiteral("/no/such/home")).facts();
    EXPECT_EQ(facts, HardwareFacts{});

    const HardwareReport report = HardwareScanner::report(facts, false);
    // With no facts, the report falls back to "Unknown", zeros, version "0.0.0" and the name
    // "Linux".
    EXPECT_EQ(report.chip, QStringLiteral("Unknown"));
    EXPECT_EQ(report.memoryGB, 0);
    EXPECT_EQ(report.performanceCores, 0);
    EXPECT_EQ(report.macOS, QStringLiteral("0.0.0"));
    EXPECT_EQ(report.systemName, QStringLiteral("Linux"));
}

// Online blocks count when any exist. Otherwise MemTotal in kB is rounded up to whole GiB. For
// example, 16318756 kB is about 15.56 GiB, which rounds to 16, and 16777217 kB is one KiB over 16
// GiB, which rounds to 17. When all eight blocks are offline, MemTotal is used: 3900000 kB rounds
// to 4.
TEST(LinuxHardwareSource, InstalledMemory) {
    struct Case {
        const char* name;
        int onlineBlocks;
        int offlineBlocks;
        const char* meminfo;
        std::optional<quint64> expected;
    };
    const Case cases[] = {
        {"online blocks, not MemTotal", 192, 0, "MemTotal:       24682080 kB\n", 24 * kGiB},
        {"offline blocks do not count", 64, 64, "MemTotal:       16318756 kB\n", 8 * kGiB},
        {"every block offline: MemTotal", 0, 8, "MemTotal:        3900000 kB\n", 4 * kGiB},
        {"MemTotal of exactly 16 GiB", 0, 0, "MemTotal:       16777216 kB\n", 16 * kGiB},
        {"MemTotal one KiB over 16 GiB", 0, 0, "MemTotal:       16777217 kB\n", 17 * kGiB},
        {"MemTotal unreadable", 0, 0, "MemFree: 100 kB\n", std::nullopt},
    };
    for (const Case& c : cases) {
        MachineTree tree;
        // Without this guard, even block_size_bytes would be written. The MemTotal-only cases need
        // no memory folder at all.
        if (c.onlineBlocks + c.offlineBlocks > 0)
            tree.memoryBlocks(c.onlineBlocks, c.offlineBlocks);
        tree.write(QStringLiteral("proc/meminfo"), c.meminfo);
        EXPECT_EQ(tree.source().installedMemoryBytes(), c.expected) << c.name;
    }
}

TEST(LinuxHardwareSource, Parsers) {
    using LinuxHardware::parseCpuList;
    // Ranges are expanded in place. An empty string gives an empty list, not a failure.
    EXPECT_EQ(parseCpuList(u"0-3,8,10-11\n"), (QList<int>{0, 1, 2, 3, 8, 10, 11}));
    EXPECT_EQ(parseCpuList(u"5"), (QList<int>{5}));
    EXPECT_EQ(parseCpuList(u""), QList<int>());
    // A reversed range, a letter, an empty item, a leading dash or an open range each make the
    // whole list fail.
    for (const char16_t* bad : {u"3-1", u"a", u"1,,2", u"-1", u"0-"})
        EXPECT_EQ(parseCpuList(bad), std::nullopt) << QString::fromUtf16(bad).toStdString();

    struct VersionCase {
        const char16_t* text;
        std::optional<SystemVersion> expected;
    };
    // Up to three leading dot-separated numbers are taken, and the first non-digit ends the parse.
    // So "6.8-rc1" gives {6, 8, 0} and a fourth number is dropped. A number too large for its
    // part, or text with no leading number, gives nothing.
    const VersionCase versions[] = {
        {u"22.04", SystemVersion{22, 4, 0}},
        {u"12", SystemVersion{12, 0, 0}},
        {u"3.19.1", SystemVersion{3, 19, 1}},
        {u"6.1.0-18-amd64", SystemVersion{6, 1, 0}},
        {u"5.15.153.1-microsoft-standard-WSL2", SystemVersion{5, 15, 153}},
        {u"6.8-rc1", SystemVersion{6, 8, 0}},
        {u"rolling", std::nullopt},
        {u"", std::nullopt},
        {u"99999999999", std::nullopt},
    };
    for (const VersionCase& c : versions)
        EXPECT_EQ(LinuxHardware::parseVersion(c.text), c.expected)
            << QString::fromUtf16(c.text).toStdString();

    // Covers a comment line, double, single and absent quotes, backslash-escaped quotes, and a key
    // that only starts like another key.
    const QByteArray osRelease = "# comment\nVERSION_ID=\"22.04\"\nNAME='Ubuntu Linux'\nBUILD_ID=rolling\n"
                                 "PRETTY_NAME=\"Say \\\"hi\\\"\"\nVERSION_IDS=1\n";
    EXPECT_EQ(LinuxHardware::osReleaseValue(osRelease, u"VERSION_ID"), QStringLiteral("22.04"));
    EXPECT_EQ(LinuxHardware::osReleaseValue(osRelease, u"NAME"), QStringLiteral("Ubuntu Linux"));
    EXPECT_EQ(LinuxHardware::osReleaseValue(osRelease, u"BUILD_ID"), QStringLiteral("rolling"));
    EXPECT_EQ(LinuxHardware::osReleaseValue(osRelease, u"PRETTY_NAME"), QStringLiteral("Say \"hi\""));
    // Keys are compared whole: VERSION_ID and BUILD_ID do not answer for ID.
    EXPECT_EQ(LinuxHardware::osReleaseValue(osRelease, u"ID"), std::nullopt);
}

// Reads the real machine, so only bounds that any supported host meets are checked.
TEST(LinuxHardwareSource, ThisMachine) {
    const HardwareFacts facts = LinuxHardwareSource().facts();
    ASSERT_TRUE(facts.physicalCores.has_value());
    EXPECT_GE(*facts.physicalCores, 1);
    ASSERT_TRUE(facts.installedMemoryBytes.has_value());
    EXPECT_GE(*facts.installedMemoryBytes, kGiB);
    EXPECT_TRUE(facts.systemVersion.has_value());
    EXPECT_TRUE(facts.homeVolumeAvailableBytes.has_value());
#if defined(__aarch64__)
    EXPECT_TRUE(LinuxHardwareSource().isArm64());
#elif defined(__x86_64__)
    EXPECT_FALSE(LinuxHardwareSource().isArm64());
    // On x86_64, the flag must agree with what the compiler's own CPU check reports for AVX2 and
    // FMA.
    EXPECT_EQ(facts.localModelsRunFast, __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
#endif
    const HardwareReport report = HardwareScanner::report(facts, false);
    EXPECT_FALSE(report.chip.isEmpty());
    EXPECT_GE(report.memoryGB, 1);
    // The summary line is printed so a run's log shows what was detected on the host.
    std::printf(
        "this machine: %s, fast for local models %d, %lld GB, %d + %d cores, %lld GB free, system %s\n",
        qPrintable(report.chip), report.isAppleSilicon, report.memoryGB, report.performanceCores,
        report.efficiencyCores, report.freeDiskGB, qPrintable(report.macOS));
}

} // namespace
