// Times one inventory snapshot of 30 running applications, the way the live plan takes it every
// five seconds: the platform's own process, audio and power sources, over a workspace that lists 30
// real processes. Each of those processes carries a thousand memory mappings on top of the
// benchmark's own libraries, as a large desktop application does.
//
// The snapshot answers memory from the last background measurement; the cost of one such
// measurement of all 30 processes, which runs on a worker thread, is timed on its own.
#include "core/ActivityTracker.h"
#include "core/Inventory.h"
#include "platform/AudioActivitySource.h"
#include "platform/BackgroundProcessInfo.h"
#include "platform/Defaults.h"
#include "platform/PowerAssertionSource.h"
#include "platform/ProcessInfo.h"
#include "platform/Workspace.h"
#include "platform/linux/DBusPowerAssertionSource.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/PulseAudioActivitySource.h" // the helper attribution

#include <QCoreApplication>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace marlek;

namespace {

constexpr int kApps = 30;
constexpr int kHelpers = 2;
constexpr int kMappingsPerApp = 1000;

std::vector<pid_t> g_children;

// A child that holds its mappings and waits to be killed (or for the benchmark to end).
[[noreturn]] void idleChild() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const long page = sysconf(_SC_PAGESIZE);
    for (int i = 0; i < kMappingsPerApp; ++i) {
        // Alternating protections keep the kernel from merging neighbouring mappings.
        void* area = mmap(nullptr, size_t(page), i % 2 ? PROT_READ : PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area != MAP_FAILED && i % 2 == 0)
            static_cast<char*>(area)[0] = 1; // resident, so it counts
    }
    for (;;)
        pause();
}

void startChildren() {
    for (int i = 0; i < kApps + kHelpers; ++i) {
        const pid_t pid = fork();
        if (pid == 0)
            idleChild();
        if (pid > 0)
            g_children.push_back(pid);
    }
}

void stopChildren() {
    for (pid_t pid : g_children)
        kill(pid, SIGKILL);
    for (pid_t pid : g_children)
        waitpid(pid, nullptr, 0);
}

// The 30 children as regular applications, one of them frontmost, each with two windows.
class BenchWorkspace : public NullWorkspace {
public:
    BenchWorkspace() {
        const QString names[] = {QStringLiteral("Zoom"),      QStringLiteral("app"),
                                 QStringLiteral("Caf\u00e9"), QStringLiteral("筆記"),
                                 QStringLiteral("Editor"),    QStringLiteral("Terminal")};
        for (int i = 0; i < kApps; ++i) {
            RunningApplication app;
            app.processIdentifier = g_children[size_t(i)];
            app.processStartTime = 1;
            app.bundleIdentifier = QStringLiteral("org.example.App%1").arg(i);
            app.localizedName = names[i % std::size(names)] + QString::number(i);
            app.bundleLocation = QStringLiteral("/usr/share/applications/org.example.App%1.desktop").arg(i);
            app.launchDate = QDateTime::currentDateTimeUtc().addSecs(-i * 60);
            m_apps.append(app);
            m_windows.insert(app.processIdentifier, 2);
        }
    }
    QList<RunningApplication> runningApplications() override { return m_apps; }
    std::optional<RunningApplication> frontmostApplication() override { return m_apps[3]; }
    QHash<qint32, int> onScreenWindowCounts() override { return m_windows; }

private:
    QList<RunningApplication> m_apps;
    QHash<qint32, int> m_windows;
};

// The audio server's view with two apps playing and two helpers (not listed, started by this
// benchmark) recording: their ancestry is looked up in /proc like that of any helper.
class BenchAudioSource : public AudioActivitySource {
public:
    AudioProcessActivity activity(const QHash<qint32, QString>& listedApps) override {
        const QList<AudioClients::Client> clients{
            {g_children[0], {.input = false, .output = true}},
            {g_children[7], {.input = false, .output = true}},
            {g_children[kApps], {.input = true, .output = false}},
            {g_children[kApps + 1], {.input = true, .output = false}},
        };
        return AudioClients::attribute(clients, listedApps,
                                       [this](qint32 pid) { return m_process.entry(pid); });
    }

private:
    LinuxProcessInfo m_process;
};

void BM_Snapshot30Apps(benchmark::State& state) {
    ActivityTracker tracker;
    for (auto _ : state) {
        QList<AppSnapshot> apps = Inventory::snapshot(&tracker);
        benchmark::DoNotOptimize(apps);
        if (apps.size() != kApps || apps.first().memoryMB <= 0)
            state.SkipWithError("the snapshot lost apps or their memory");
    }
}

// One background measurement of the 30 apps' memory (/proc/<pid>/smaps_rollup).
void BM_MeasureMemory30Apps(benchmark::State& state) {
    const LinuxProcessInfo reader;
    for (auto _ : state) {
        quint64 total = 0;
        for (int i = 0; i < kApps; ++i)
            total += reader.physicalFootprint(g_children[size_t(i)]).value_or(0);
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(BM_Snapshot30Apps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureMemory30Apps)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Forked before Qt starts any thread.
    startChildren();
    int status = 0;
    {
        qputenv("MARLEK_VESK_LANG", "zh");
        QCoreApplication app(argc, argv);
        Workspace::setShared(std::make_shared<BenchWorkspace>());
        auto memory = std::make_shared<BackgroundProcessInfo>(std::make_shared<LinuxProcessInfo>());
        ProcessInfo::setCurrent(memory);
        // The first measurement, so that the snapshots answer with real figures.
        Inventory::snapshot();
        QEventLoop loop;
        QObject::connect(memory.get(), &BackgroundProcessInfo::measured, &loop, &QEventLoop::quit);
        loop.exec();
        AudioActivitySource::setCurrent(std::make_shared<BenchAudioSource>());
        // The machine's own buses, as the application asks them; without them this costs nothing.
        PowerAssertionSource::setCurrent(
            std::make_shared<DBusPowerAssertionSource>([](quint32) { return std::optional<qint32>(); }));
        Defaults::setStandard(std::make_shared<MemoryDefaults>());
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        PowerAssertionSource::setCurrent(nullptr);
        ProcessInfo::setCurrent(nullptr);
        AudioActivitySource::setCurrent(nullptr);
        Workspace::setShared(nullptr);
    }
    stopChildren();
    return status;
}
