// The program itself on a real desktop (run inside scripts/x11-session.sh; scripts/bench.sh does
// so), with a home folder of its own whose settings are onboarded and rules-only (no model):
//   StartToPanel: from starting the process to its panel window mapped and listed by the window
//                 manager (warm caches: the first start is not counted);
//   IdleHidden:   with the panel window closed (hidden, the process waiting), the process's
//                 processor time over 30 seconds as a share of one core, and its resident memory.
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

namespace {

// VESK_PROGRAM names another build of the program, to compare two.
const QString kProgram = qEnvironmentVariable("VESK_PROGRAM", QStringLiteral(VESK_PROGRAM_PATH));
// Long enough that one clock tick of the kernel (10 ms) is a small part of the budget.
constexpr int kIdleSeconds = 30;

class Desktop {
public:
    Desktop()
        : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~Desktop() { xcb_disconnect(m_connection); }
    bool ok() const { return !xcb_connection_has_error(m_connection); }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }
    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        auto* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 1024), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }

    // The process's window "MARLEK Vesk" once the window manager lists it and it is viewable.
    xcb_window_t shownWindow(qint64 pid) {
        const QByteArray list = property(root(), m_clientList, XCB_ATOM_WINDOW);
        for (qsizetype i = 0; i + 4 <= list.size(); i += 4) {
            xcb_window_t window;
            std::memcpy(&window, list.constData() + i, 4);
            const QByteArray owner = property(window, m_pid, XCB_ATOM_CARDINAL);
            quint32 ownerPid = 0;
            if (owner.size() == 4)
                std::memcpy(&ownerPid, owner.constData(), 4);
            if (ownerPid != quint32(pid) || property(window, m_name, m_utf8) != "MARLEK Vesk")
                continue;
            auto* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (viewable)
                return window;
        }
        return XCB_WINDOW_NONE;
    }

    // What the window's close button does: WM_DELETE_WINDOW.
    void close(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
    }

    void prepare() {
        m_clientList = atom("_NET_CLIENT_LIST");
        m_pid = atom("_NET_WM_PID");
        m_name = atom("_NET_WM_NAME");
        m_utf8 = atom("UTF8_STRING");
    }

private:
    xcb_connection_t* m_connection;
    xcb_atom_t m_clientList = 0, m_pid = 0, m_name = 0, m_utf8 = 0;
};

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
double startToPanel(QProcess& program, Desktop& desktop, const QProcessEnvironment& env,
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
        if ((*window = desktop.shownWindow(program.processId())) != XCB_WINDOW_NONE)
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

void StartToPanel(benchmark::State& state) {
    Desktop desktop;
    if (!qEnvironmentVariableIsSet("DISPLAY") || !desktop.ok()) {
        state.SkipWithError("no X display: run inside scripts/x11-session.sh");
        return;
    }
    desktop.prepare();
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
    Desktop desktop;
    if (!qEnvironmentVariableIsSet("DISPLAY") || !desktop.ok()) {
        state.SkipWithError("no X display: run inside scripts/x11-session.sh");
        return;
    }
    desktop.prepare();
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
