// vesk-test-app: a small X11 application for the tests of the workspace layer. It opens windows
// with a chosen class and title, answers the close request as a given kind of application would,
// and can play or record sound through PulseAudio. It reports what happens to it, one line at a
// time, on standard output or into a file (--report), so that a test can follow it.
//
//   --class NAME          WM_CLASS class (default VeskTestApp); --instance NAME its instance part
//   --title TEXT          window title
//   --windows N           number of windows (default 1)
//   --gtk-app-id ID       sets _GTK_APPLICATION_ID
//   --on-close WHAT       quit: a closed window goes, the app ends with its last window (default)
//                         stay: keeps everything open, as an app asking about unsaved work does
//                         ask: opens a modal "unsaved work" question, transient for the window,
//                           on the first request; closing the question cancels it (as Cancel
//                           does) and further requests to a window under the question do nothing
//                         tray: closes every window but keeps running
//                         delay:MS: closes everything and ends MS milliseconds after the request
//   --no-delete-protocol  takes no close request at all
//   --protocols A,B       lists these protocols in WM_PROTOCOLS instead (none for ""): a window
//                         that speaks other protocols than the close request, or none
//   --no-pid              does not set _NET_WM_PID
//   --claim-pid PID       sets _NET_WM_PID to another process's id
//   --minimized           starts minimised
//   --skip-taskbar        asks to be left out of task bars
//   --type NAME           _NET_WM_WINDOW_TYPE_<NAME> (NORMAL, DIALOG, DOCK, UTILITY...)
//   --play, --record      plays silence / records from the default source while it runs
//   --audio-idle          keeps a paused (corked) playback stream open while it runs
//   --report FILE         appends its report lines to FILE
//   --wait-for FILE       opens its windows only once FILE exists
//
// Started with a startup id (DESKTOP_STARTUP_ID), it hands it on with its windows as toolkits do:
// _NET_STARTUP_ID, and _NET_WM_USER_TIME from the id's "_TIME<time>" part.
//
// Report lines: "started pid=<pid> startup-id=<id or ->", "ready windows=<id>,<id>...",
// "delete window=<id>", "question window=<id>", "question cancelled", "closed",
// "audio <playing|recording|idle>", "audio-error <text>".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <pulse/stream.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

struct Options {
    std::string className = "VeskTestApp";
    std::string instance;
    std::string title = "Vesk test app";
    int windows = 1;
    std::string gtkAppId;
    std::string onClose = "quit";
    int closeDelayMs = 0;
    bool deleteProtocol = true;
    std::optional<std::vector<std::string>> protocols; // in place of WM_DELETE_WINDOW
    bool setPid = true;
    uint32_t claimedPid = 0;
    bool minimized = false;
    bool skipTaskbar = false;
    std::string type;
    bool play = false;
    bool record = false;
    bool audioIdle = false;
    std::string report;
    std::string waitFor;
};

FILE* reportFile = stdout;

void report(const std::string& line) {
    std::fprintf(reportFile, "%s\n", line.c_str());
    std::fflush(reportFile);
}

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr, "vesk-test-app: %s\n", problem);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value for " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--class")
            options.className = value();
        else if (arg == "--instance")
            options.instance = value();
        else if (arg == "--title")
            options.title = value();
        else if (arg == "--windows")
            options.windows = std::max(0, std::atoi(value().c_str()));
        else if (arg == "--gtk-app-id")
            options.gtkAppId = value();
        else if (arg == "--on-close") {
            options.onClose = value();
            if (options.onClose.rfind("delay:", 0) == 0) {
                options.closeDelayMs = std::atoi(options.onClose.c_str() + 6);
                options.onClose = "delay";
            } else if (options.onClose != "quit" && options.onClose != "stay" && options.onClose != "tray" &&
                       options.onClose != "ask") {
                usage("--on-close takes quit, stay, tray, ask or delay:MS");
            }
        } else if (arg == "--no-delete-protocol")
            options.deleteProtocol = false;
        else if (arg == "--protocols") {
            std::vector<std::string> names;
            std::string list = value();
            for (std::size_t start = 0; start < list.size();) {
                const std::size_t end = std::min(list.find(',', start), list.size());
                names.push_back(list.substr(start, end - start));
                start = end + 1;
            }
            options.protocols = std::move(names);
            options.deleteProtocol = false;
        } else if (arg == "--no-pid")
            options.setPid = false;
        else if (arg == "--claim-pid")
            options.claimedPid = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--minimized")
            options.minimized = true;
        else if (arg == "--skip-taskbar")
            options.skipTaskbar = true;
        else if (arg == "--type")
            options.type = value();
        else if (arg == "--play")
            options.play = true;
        else if (arg == "--record")
            options.record = true;
        else if (arg == "--audio-idle")
            options.audioIdle = true;
        else if (arg == "--report")
            options.report = value();
        else if (arg == "--wait-for")
            options.waitFor = value();
        else
            usage(("unknown option " + arg).c_str());
    }
    if (options.instance.empty()) {
        options.instance = options.className;
        std::transform(options.instance.begin(), options.instance.end(), options.instance.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    }
    return options;
}

// Plays silence or records, on a thread of its own, until the process ends.
void runAudio(const Options& options, bool recording) {
    std::thread([name = options.className, recording] {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
        int error = 0;
        pa_simple* stream =
            pa_simple_new(nullptr, name.c_str(), recording ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK, nullptr,
                          recording ? "test recording" : "test sound", &spec, nullptr, nullptr, &error);
        if (!stream) {
            report(std::string("audio-error ") + pa_strerror(error));
            return;
        }
        report(recording ? "audio recording" : "audio playing");
        std::vector<char> buffer(4410 * 4, 0);
        for (;;) {
            const int result = recording ? pa_simple_read(stream, buffer.data(), buffer.size(), &error)
                                         : pa_simple_write(stream, buffer.data(), buffer.size(), &error);
            if (result < 0) {
                report(std::string("audio-error ") + pa_strerror(error));
                pa_simple_free(stream);
                return;
            }
        }
    }).detach();
}

// Connects a playback stream that starts paused and stays so: a client of the audio server that
// plays nothing.
void runIdleAudio(const Options& options) {
    std::thread([name = options.className] {
        pa_mainloop* loop = pa_mainloop_new();
        pa_context* context = pa_context_new(pa_mainloop_get_api(loop), name.c_str());
        const auto fail = [&](const char* what) {
            report(std::string("audio-error ") + what + ": " + pa_strerror(pa_context_errno(context)));
        };
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return fail("connect");
        while (pa_context_get_state(context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                pa_mainloop_iterate(loop, 1, nullptr) < 0)
                return fail("connect");
        }
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
        pa_stream* stream = pa_stream_new(context, "idle sound", &spec, nullptr);
        if (!stream || pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_START_CORKED, nullptr,
                                                  nullptr) < 0)
            return fail("stream");
        while (pa_stream_get_state(stream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || pa_mainloop_iterate(loop, 1, nullptr) < 0)
                return fail("stream");
        }
        report("audio idle");
        pa_mainloop_run(loop, nullptr);
    }).detach();
}

class App {
public:
    explicit App(Options options)
        : m_options(std::move(options)) {}

    int run() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) {
            std::fprintf(stderr, "vesk-test-app: cannot open the display\n");
            return 1;
        }
        const char* startupId = std::getenv("DESKTOP_STARTUP_ID");
        report("started pid=" + std::to_string(getpid()) +
               " startup-id=" + (startupId && *startupId ? startupId : "-"));
        if (m_options.play)
            runAudio(m_options, false);
        if (m_options.record)
            runAudio(m_options, true);
        if (m_options.audioIdle)
            runIdleAudio(m_options);
        if (startupId && *startupId)
            m_startupId = startupId;
        while (!m_options.waitFor.empty() && access(m_options.waitFor.c_str(), F_OK) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        openWindows();
        return loop();
    }

private:
    xcb_atom_t atom(const std::string& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.c_str()), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    void setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, int format, const void* data,
                     uint32_t length) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, type, uint8_t(format),
                            length, data);
    }

    void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
        setProperty(window, property, type, 8, text.data(), uint32_t(text.size()));
    }

    void openWindows() {
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_wmProtocols = atom("WM_PROTOCOLS");
        m_wmDeleteWindow = atom("WM_DELETE_WINDOW");
        std::string ready = "ready windows=";
        for (int i = 0; i < m_options.windows; ++i) {
            const std::string title =
                m_options.windows > 1 ? m_options.title + " " + std::to_string(i + 1) : m_options.title;
            const xcb_window_t window = createWindow(title, m_options.type, XCB_WINDOW_NONE, 30 * i);
            if (m_options.minimized) {
                // WM_HINTS: input and initial state given; the initial state is iconic.
                const uint32_t hints[9] = {(1u << 0) | (1u << 1), 1, 3, 0, 0, 0, 0, 0, 0};
                setProperty(window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, hints, 9);
            }
            if (m_options.skipTaskbar) {
                const xcb_atom_t state = atom("_NET_WM_STATE_SKIP_TASKBAR");
                setProperty(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, &state, 1);
            }
            xcb_map_window(m_connection, window);
            m_windows.push_back(window);
            ready += (i ? "," : "") + std::to_string(window);
        }
        roundTrip();
        report(ready);
    }

    // A window with the app's class, pid and machine, not yet mapped.
    xcb_window_t createWindow(const std::string& title, const std::string& type, xcb_window_t transientFor,
                              int offset) {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const uint32_t values[] = {m_screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, int16_t(40 + offset),
                          int16_t(40 + offset), 240, 160, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        setText(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
        setText(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
        setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                m_options.instance + '\0' + m_options.className + '\0');
        setText(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
        if (m_options.setPid) {
            const uint32_t pid = m_options.claimedPid ? m_options.claimedPid : uint32_t(getpid());
            setProperty(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, &pid, 1);
        }
        if (!m_options.gtkAppId.empty())
            setText(window, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), m_options.gtkAppId);
        if (m_options.deleteProtocol)
            setProperty(window, m_wmProtocols, XCB_ATOM_ATOM, 32, &m_wmDeleteWindow, 1);
        if (m_options.protocols) {
            std::vector<xcb_atom_t> atoms;
            for (const std::string& name : *m_options.protocols)
                atoms.push_back(atom(name));
            setProperty(window, m_wmProtocols, XCB_ATOM_ATOM, 32, atoms.data(), uint32_t(atoms.size()));
        }
        if (!type.empty()) {
            const xcb_atom_t typeAtom = atom("_NET_WM_WINDOW_TYPE_" + type);
            setProperty(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, &typeAtom, 1);
        }
        if (transientFor != XCB_WINDOW_NONE)
            setProperty(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, &transientFor, 1);
        if (!m_startupId.empty()) {
            setText(window, atom("_NET_STARTUP_ID"), atom("UTF8_STRING"), m_startupId);
            const auto at = m_startupId.rfind("_TIME");
            const uint32_t time = at == std::string::npos
                                      ? 0
                                      : uint32_t(std::strtoul(m_startupId.c_str() + at + 5, nullptr, 10));
            if (time != 0)
                setProperty(window, atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, &time, 1);
        }
        return window;
    }

    // Every request so far has reached the server when this returns.
    void roundTrip() {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    // The modal question an editor asks before it closes a window with unsaved work.
    void ask(xcb_window_t window) {
        m_question = createWindow("Unsaved work", "DIALOG", window, 60);
        const xcb_atom_t modal = atom("_NET_WM_STATE_MODAL");
        setProperty(m_question, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, &modal, 1);
        xcb_map_window(m_connection, m_question);
        roundTrip();
        report("question window=" + std::to_string(m_question));
    }

    void closeWindow(xcb_window_t window) {
        xcb_destroy_window(m_connection, window);
        m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
        xcb_flush(m_connection);
    }

    void closeAll() {
        while (!m_windows.empty())
            closeWindow(m_windows.back());
        roundTrip();
        report("closed");
    }

    void onDelete(xcb_window_t window) {
        report("delete window=" + std::to_string(window));
        if (m_question != XCB_WINDOW_NONE && window == m_question) {
            xcb_destroy_window(m_connection, m_question);
            m_question = XCB_WINDOW_NONE;
            roundTrip();
            report("question cancelled");
        } else if (m_options.onClose == "ask") {
            // A window under the modal question takes no request of its own.
            if (m_question == XCB_WINDOW_NONE)
                ask(window);
        } else if (m_options.onClose == "quit") {
            closeWindow(window);
            if (m_windows.empty()) {
                report("closed");
                std::exit(0);
            }
        } else if (m_options.onClose == "tray") {
            closeAll();
        } else if (m_options.onClose == "delay" && !m_quitAt) {
            closeAll();
            m_quitAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.closeDelayMs);
        }
    }

    int loop() {
        pollfd watched{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    if (message->type == m_wmProtocols && message->data.data32[0] == m_wmDeleteWindow)
                        onDelete(message->window);
                }
                std::free(event);
            }
            if (xcb_connection_has_error(m_connection))
                return 3; // the display went away
            int timeout = -1;
            if (m_quitAt) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *m_quitAt - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return 0;
                timeout = int(left.count());
            }
            poll(&watched, 1, timeout);
        }
    }

    Options m_options;
    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_wmProtocols = XCB_ATOM_NONE;
    xcb_atom_t m_wmDeleteWindow = XCB_ATOM_NONE;
    xcb_screen_t* m_screen = nullptr;
    std::vector<xcb_window_t> m_windows;
    xcb_window_t m_question = XCB_WINDOW_NONE;
    std::string m_startupId;
    std::optional<std::chrono::steady_clock::time_point> m_quitAt;
};

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (!options.report.empty()) {
        reportFile = std::fopen(options.report.c_str(), "a");
        if (!reportFile)
            usage(("cannot write " + options.report).c_str());
    }
    return App(std::move(options)).run();
}
