// The program itself on a real desktop (run inside scripts/x11-session.sh; scripts/bench.sh does
// so), with a home folder of its own whose settings are onboarded and rules-only (no model):
//   StartToPanel: from starting the process to its panel window mapped and listed by the window
//                 manager (warm caches: the first start is not counted);
//   IdleHidden:   with the panel window closed (hidden, the process waiting), the process's
//                 processor time over 30 seconds as a share of one core, and its resident memory.
#include "integration/X11Client.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace marlek;

namespace {

// VESK_PROGRAM names another build of the program, to compare two.
const QString kProgram = qEnvironmentVariable("VESK_PROGRAM", QStringLiteral(VESK_PROGRAM_PATH));
// Long enough that one clock tick of the kernel (10 ms) is a small part of the budget.
constexpr int kIdleSeconds = 30;

// The process's window "MARLEK Vesk" once the window manager lists it and it is on screen.
xcb_window_t shownWindow(test::X11Client& desktop, qint64 pid) {
    const xcb_window_t window = desktop.topLevel(qint32(pid), QStringLiteral("MARLEK Vesk"));
    if (window == XCB_WINDOW_NONE || !desktop.clientList().contains(window) || !desktop.isViewable(window))
        return XCB_WINDOW_NONE;
    return window;
}

// A home folder whose settings say onboarded, with the rules only.
QProcessEnvironment environment(const QTemporaryDir& home) {
    const QString config = home.filePath(".config/MARLEK Vesk");
    QDir().mkpath(config);
    QFile settings(config + "/defaults.json");
    if (settings.open(QIODevice::WriteOnly))
        settings.write(R"({"settings.v1": {"$data": ")" + QByteArray(R"({"onboarded":true})").toBase64() +
                       R"("}})");
    QDir().mkpath(home.filePath("run"));
    QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment made = QProcessEnvironment::systemEnvironment();
    made.insert("HOME", home.path());
    made.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    made.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    made.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    made.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    made.remove("QT_QPA_PLATFORM");
    return made;
}

// Starts the program and waits for its panel; the time it took, or a negative time on failure.
double startToPanel(QProcess& program, test::X11Client& desktop, const QProcessEnvironment& env,
                    xcb_window_t* window) {
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    program.start(kProgram, {});
    if (!program.waitForStarted(30'000))
        return -1;
    while (clock.elapsed() < 60'000) {
        if ((*window = shownWindow(desktop, program.processId())) != XCB_WINDOW_NONE)
            return double(clock.nsecsElapsed()) / 1e9;
        QThread::usleep(1000);
    }
    return -1;
}

void stop(QProcess& program) {
    program.terminate();
    if (!program.waitForFinished(10'000)) {
        program.kill();
        program.waitForFinished(10'000);
    }
}

// utime + stime of a process, in clock ticks.
qint64 processTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

double residentMB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

bool onDesktop(benchmark::State& state, test::X11Client& desktop) {
    if (qEnvironmentVariableIsSet("DISPLAY") && desktop.isConnected())
        return true;
    state.SkipWithError("no X display: run inside scripts/x11-session.sh");
    return false;
}

void StartToPanel(benchmark::State& state) {
    test::X11Client desktop;
    if (!onDesktop(state, desktop))
        return;
    QTemporaryDir home;
    const QProcessEnvironment env = environment(home);
    {
        // Warms the caches (libraries, fonts, artwork).
        QProcess program;
        xcb_window_t window;
        startToPanel(program, desktop, env, &window);
        stop(program);
    }
    for (auto _ : state) {
        QProcess program;
        xcb_window_t window;
        const double seconds = startToPanel(program, desktop, env, &window);
        stop(program);
        if (seconds < 0) {
            state.SkipWithError("the panel did not appear");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(StartToPanel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void IdleHidden(benchmark::State& state) {
    test::X11Client desktop;
    if (!onDesktop(state, desktop))
        return;
    QTemporaryDir home;
    const QProcessEnvironment env = environment(home);
    for (auto _ : state) {
        QProcess program;
        xcb_window_t window;
        if (startToPanel(program, desktop, env, &window) < 0) {
            state.SkipWithError("the panel did not appear");
            return;
        }
        QThread::sleep(2);
        desktop.close(window);
        // Let the start-up's last work (the first live plan, icons) settle before measuring.
        QThread::sleep(3);
        const qint64 before = processTicks(program.processId());
        QThread::sleep(kIdleSeconds);
        const qint64 after = processTicks(program.processId());
        state.counters["core_percent"] =
            100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / kIdleSeconds;
        state.counters["resident_MB"] = residentMB(program.processId());
        state.counters["still_running"] = program.state() == QProcess::Running ? 1 : 0;
        stop(program);
    }
}
BENCHMARK(IdleHidden)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
