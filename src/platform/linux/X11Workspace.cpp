#include "platform/linux/X11Workspace.h"

#include "platform/linux/DesktopEntries.h"
#include "platform/linux/ProcFs.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSet>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <gio/gdesktopappinfo.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace marlek {

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XReply = std::unique_ptr<T, FreeDeleter>;

enum Atom {
    NET_CLIENT_LIST,
    NET_CLIENT_LIST_STACKING,
    NET_ACTIVE_WINDOW,
    NET_WM_PID,
    NET_WM_STATE,
    NET_WM_STATE_HIDDEN,
    NET_WM_STATE_SKIP_TASKBAR,
    NET_WM_WINDOW_TYPE,
    NET_WM_WINDOW_TYPE_NORMAL,
    NET_WM_WINDOW_TYPE_DIALOG,
    NET_WM_WINDOW_TYPE_DOCK,
    NET_WM_WINDOW_TYPE_DESKTOP,
    NET_WM_WINDOW_TYPE_TOOLBAR,
    NET_WM_WINDOW_TYPE_MENU,
    NET_WM_WINDOW_TYPE_NOTIFICATION,
    NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
    NET_WM_WINDOW_TYPE_POPUP_MENU,
    NET_WM_WINDOW_TYPE_TOOLTIP,
    NET_WM_WINDOW_TYPE_COMBO,
    NET_WM_WINDOW_TYPE_DND,
    WM_PROTOCOLS,
    WM_DELETE_WINDOW,
    GTK_APPLICATION_ID,
    atomCount
};

constexpr std::array<const char*, atomCount> atomNames = {
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "_GTK_APPLICATION_ID",
};

// The source indication of an activation request that comes from a pager or task bar: window
// managers honour it without their focus-stealing prevention, as they do a click in the task bar.
constexpr uint32_t activationFromPager = 2;

std::vector<uint32_t> cardinals(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply) / 4);
}

QByteArray bytes(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                      xcb_get_property_value_length(reply));
}

int pidfdOpen(qint32 pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdKill(int pidfd) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
}

QString localHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

} // namespace

struct X11Workspace::Private {
    using Window = xcb_window_t;

    // What never changes while a window lives: its owner and its class.
    struct WindowInfo {
        qint32 pid = 0;
        WindowClass windowClass;
    };

    // What may change: read anew for every listing.
    struct WindowState {
        Window window = 0;
        bool auxiliary = false; // a panel, dock, menu...: not a window the user switches to
        bool hidden = false;    // minimised
        bool onScreen = false;  // mapped, not minimised, an ordinary window or a dialog
    };

    struct App {
        RunningApplication facts;
        QList<WindowState> windows;
    };

    // The identity of one process, worked out once.
    struct Identity {
        quint64 startTime = 0;
        std::optional<QString> bundleIdentifier;
        std::optional<QString> localizedName;
        std::optional<QString> bundleLocation;
        std::optional<QString> category;
    };

    // An application whose launch was announced: its end is announced when its process ends.
    struct Watch {
        quint64 startTime = 0;
        int pidfd = -1;
        QSocketNotifier* notifier = nullptr;
        RunningApplication last;
    };

    X11Workspace* q;
    xcb_connection_t* connection = nullptr;
    Window root = 0;
    bool hasXRes = false;
    std::array<xcb_atom_t, atomCount> atoms{};
    QByteArray hostName = localHostName().toLocal8Bit();
    QSocketNotifier* notifier = nullptr;
    std::deque<xcb_generic_event_t*> pending;
    bool drainScheduled = false;

    QHash<Window, WindowInfo> windows;
    QHash<qint32, Identity> identities;
    QHash<qint32, Watch> known;
    std::optional<std::pair<qint32, quint64>> active;
    bool announcing = false; // what is there when the workspace starts is not news
    std::deque<std::pair<void (X11Workspace::*)(const RunningApplication&), RunningApplication>>
        notifications;
    bool deliveryScheduled = false;

    explicit Private(X11Workspace* owner)
        : q(owner) {}

    ~Private() {
        for (Watch& watch : known)
            stopWatching(watch);
        for (xcb_generic_event_t* event : pending)
            std::free(event);
        delete notifier;
        if (connection)
            xcb_disconnect(connection);
    }

    bool connected() const { return connection && !xcb_connection_has_error(connection); }

    bool connect(const QByteArray& display) {
        connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
        if (xcb_connection_has_error(connection)) {
            const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : display;
            qWarning("workspace: cannot open the X display %s; no application can be seen",
                     name.isEmpty() ? "(DISPLAY is not set)" : name.constData());
            return false;
        }
        const xcb_setup_t* setup = xcb_get_setup(connection);
        root = xcb_setup_roots_iterator(setup).data->root;

        std::array<xcb_intern_atom_cookie_t, atomCount> cookies;
        for (int i = 0; i < atomCount; ++i)
            cookies[i] = xcb_intern_atom(connection, 0, uint16_t(strlen(atomNames[i])), atomNames[i]);
        for (int i = 0; i < atomCount; ++i) {
            XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
            atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        const xcb_query_extension_reply_t* res = xcb_get_extension_data(connection, &xcb_res_id);
        hasXRes = res && res->present;

        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, q, [this] { handleEvents(); });
        return connected();
    }

    // --- reading the server ------------------------------------------------------------------------

    xcb_get_property_cookie_t askProperty(Window window, xcb_atom_t property,
                                          xcb_atom_t type = XCB_ATOM_ANY) {
        return xcb_get_property(connection, 0, window, property, type, 0, 4096);
    }

    XReply<xcb_get_property_reply_t> property(xcb_get_property_cookie_t cookie) {
        xcb_generic_error_t* error = nullptr;
        XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
        std::free(error); // a window that went away meanwhile simply has no properties
        collectQueuedEvents();
        return reply;
    }

    std::vector<Window> windowList(Atom name) {
        return cardinals(property(askProperty(root, atoms[name], XCB_ATOM_WINDOW)).get());
    }

    Window activeWindow() {
        const auto list =
            cardinals(property(askProperty(root, atoms[NET_ACTIVE_WINDOW], XCB_ATOM_WINDOW)).get());
        return list.empty() ? Window(XCB_WINDOW_NONE) : list.front();
    }

    // Owner and class of the listed windows, learnt once per window; forgets windows that are gone.
    //
    // The server hands the id range of a closed connection to a later one, so a window id may come
    // back belonging to another program: the owner the server names is checked on every listing.
    void learnWindows(const std::vector<Window>& list) {
        const QSet<Window> current(list.begin(), list.end());
        windows.removeIf([&](auto it) { return !current.contains(it.key()); });
        const std::vector<Window> changedOwner = learn(list);
        if (!changedOwner.empty())
            learn(changedOwner);
    }

    // Returns the windows whose owner differs from the one learnt before; they are forgotten.
    std::vector<Window> learn(const std::vector<Window>& list) {
        struct Asked {
            Window window;
            bool known;
            std::optional<xcb_res_query_client_ids_cookie_t> owner;
            xcb_get_property_cookie_t pid, machine, windowClass, gtkId;
        };
        std::vector<Asked> asked;
        asked.reserve(list.size());
        for (Window window : list) {
            Asked a{.window = window, .known = windows.contains(window)};
            if (hasXRes) {
                const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
                a.owner = xcb_res_query_client_ids(connection, 1, &spec);
            }
            if (!a.known) {
                a.pid = askProperty(window, atoms[NET_WM_PID], XCB_ATOM_CARDINAL);
                a.machine = askProperty(window, XCB_ATOM_WM_CLIENT_MACHINE);
                a.windowClass = askProperty(window, XCB_ATOM_WM_CLASS);
                a.gtkId = askProperty(window, atoms[GTK_APPLICATION_ID]);
            }
            asked.push_back(a);
        }
        std::vector<Window> changedOwner;
        for (const Asked& a : asked) {
            const qint32 owner = a.owner ? serverKnownOwner(*a.owner) : 0;
            if (a.known) {
                if (owner > 0 && owner != windows.value(a.window).pid) {
                    windows.remove(a.window);
                    changedOwner.push_back(a.window);
                }
                continue;
            }
            WindowInfo info{.pid = owner};
            const auto claimedPid = cardinals(property(a.pid).get());
            const QByteArray machine = bytes(property(a.machine).get());
            // A client names its own pid, and it means a process on its own machine: believe it
            // only when the server cannot tell and the window comes from this machine.
            if (info.pid <= 0 && !claimedPid.empty() && !hostName.isEmpty() && machine == hostName)
                info.pid = qint32(claimedPid.front());
            const QList<QByteArray> names = bytes(property(a.windowClass).get()).split('\0');
            info.windowClass.instance = QString::fromLocal8Bit(names.value(0));
            info.windowClass.className = QString::fromLocal8Bit(names.value(1));
            info.windowClass.gtkApplicationId = QString::fromUtf8(bytes(property(a.gtkId).get()));
            // A window whose owner is unknown is asked again next time.
            if (info.pid > 0)
                windows.insert(a.window, info);
        }
        return changedOwner;
    }

    qint32 serverKnownOwner(xcb_res_query_client_ids_cookie_t cookie) {
        xcb_generic_error_t* error = nullptr;
        XReply<xcb_res_query_client_ids_reply_t> reply(
            xcb_res_query_client_ids_reply(connection, cookie, &error));
        std::free(error);
        collectQueuedEvents();
        if (!reply)
            return 0;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
             xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                xcb_res_client_id_value_value_length(it.data) >= 1)
                return qint32(*xcb_res_client_id_value_value(it.data));
        }
        return 0;
    }

    qint32 ownerOf(Window window) {
        if (const auto it = windows.constFind(window); it != windows.cend())
            return it->pid;
        learn(std::vector<Window>{window});
        const qint32 pid = windows.value(window).pid;
        windows.remove(window); // not a managed window: keep the cache to those
        return pid;
    }

    // Every application with managed windows, in the order of their oldest window.
    QList<App> scan() {
        if (!connected())
            return {};
        const std::vector<Window> clients = windowList(NET_CLIENT_LIST);

        // Everything about the windows is asked at once, and answered in one round trip.
        struct Asked {
            Window window;
            xcb_get_property_cookie_t type, state;
            xcb_get_window_attributes_cookie_t attributes;
        };
        std::vector<Asked> asked;
        asked.reserve(clients.size());
        for (Window window : clients)
            asked.push_back({window, askProperty(window, atoms[NET_WM_WINDOW_TYPE], XCB_ATOM_ATOM),
                             askProperty(window, atoms[NET_WM_STATE], XCB_ATOM_ATOM),
                             xcb_get_window_attributes(connection, window)});
        learnWindows(clients);

        QList<qint32> order;
        QHash<qint32, QList<WindowState>> byPid;
        for (const Asked& a : asked) {
            const WindowState state = readState(a.window, a.type, a.state, a.attributes);
            const auto info = windows.constFind(a.window);
            if (info == windows.cend())
                continue; // its owner is unknown
            if (!byPid.contains(info->pid))
                order.append(info->pid);
            byPid[info->pid].append(state);
        }

        std::optional<DesktopEntries> entries; // read only when a new process needs them
        QList<App> apps;
        for (qint32 pid : order) {
            const auto stat = ProcFs::stat(pid);
            if (!stat || stat->hasEnded())
                continue; // its windows go as soon as the server notices
            const QList<WindowState>& states = byPid[pid];
            const Identity& identity =
                identityOf(pid, *stat, windows.value(states.front().window).windowClass, entries);
            App app{facts(pid, identity), states};
            app.facts.activationPolicy =
                std::any_of(states.begin(), states.end(), [](const WindowState& w) { return !w.auxiliary; })
                    ? ActivationPolicy::regular
                    : ActivationPolicy::accessory;
            app.facts.isHidden =
                std::all_of(states.begin(), states.end(), [](const WindowState& w) { return w.hidden; });
            apps.append(app);
        }
        forgetEndedIdentities(byPid);
        watchNewApplications(apps);
        collectQueuedEvents();
        return apps;
    }

    WindowState readState(Window window, xcb_get_property_cookie_t typeCookie,
                          xcb_get_property_cookie_t stateCookie,
                          xcb_get_window_attributes_cookie_t attributesCookie) {
        WindowState state{.window = window};
        const auto types = cardinals(property(typeCookie).get());
        const auto flags = cardinals(property(stateCookie).get());
        XReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
        collectQueuedEvents();

        // The first type the window names is its type; without one it is an ordinary window.
        const xcb_atom_t type = types.empty() ? atoms[NET_WM_WINDOW_TYPE_NORMAL] : types.front();
        static constexpr Atom auxiliaryTypes[] = {
            NET_WM_WINDOW_TYPE_DOCK,       NET_WM_WINDOW_TYPE_DESKTOP,      NET_WM_WINDOW_TYPE_TOOLBAR,
            NET_WM_WINDOW_TYPE_MENU,       NET_WM_WINDOW_TYPE_NOTIFICATION, NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
            NET_WM_WINDOW_TYPE_POPUP_MENU, NET_WM_WINDOW_TYPE_TOOLTIP,      NET_WM_WINDOW_TYPE_COMBO,
            NET_WM_WINDOW_TYPE_DND,
        };
        const bool auxiliaryType = std::any_of(std::begin(auxiliaryTypes), std::end(auxiliaryTypes),
                                               [&](Atom a) { return atoms[a] == type; });
        const auto hasFlag = [&](Atom a) {
            return std::find(flags.begin(), flags.end(), atoms[a]) != flags.end();
        };
        state.hidden = hasFlag(NET_WM_STATE_HIDDEN);
        state.auxiliary = auxiliaryType || hasFlag(NET_WM_STATE_SKIP_TASKBAR);
        const bool ordinary =
            type == atoms[NET_WM_WINDOW_TYPE_NORMAL] || type == atoms[NET_WM_WINDOW_TYPE_DIALOG];
        state.onScreen =
            ordinary && !state.hidden && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        return state;
    }

    const Identity& identityOf(qint32 pid, const ProcFs::ProcessStat& stat, const WindowClass& windowClass,
                               std::optional<DesktopEntries>& entries) {
        const auto it = identities.constFind(pid);
        if (it != identities.cend() && it->startTime == stat.startTime)
            return *it;
        if (!entries)
            entries = DesktopEntries::installed();
        Identity identity{.startTime = stat.startTime};
        if (const auto entry = entries->match(windowClass, ProcFs::executableNames(pid)))
            identity = identityOf(*entry, stat.startTime);
        else if (!windowClass.className.isEmpty())
            identity.bundleIdentifier = windowClass.className;
        return *identities.insert(pid, identity);
    }

    static Identity identityOf(const DesktopEntry& entry, quint64 startTime) {
        return Identity{.startTime = startTime,
                        .bundleIdentifier = entry.id,
                        .localizedName = entry.name.isEmpty() ? std::nullopt : std::optional(entry.name),
                        .bundleLocation = entry.path,
                        .category = entry.category()};
    }

    // Identities are kept while their process lives, windows or not, so that an application that
    // closed its windows is still recognised.
    void forgetEndedIdentities(const QHash<qint32, QList<WindowState>>& listed) {
        identities.removeIf([&](auto it) {
            return !listed.contains(it.key()) && !ProcFs::isAlive(it.key(), it.value().startTime);
        });
    }

    static RunningApplication facts(qint32 pid, const Identity& identity) {
        return RunningApplication{
            .processIdentifier = pid,
            .processStartTime = identity.startTime,
            .bundleIdentifier = identity.bundleIdentifier,
            .localizedName = identity.localizedName,
            .bundleLocation = identity.bundleLocation,
            .category = identity.category,
            .activationPolicy = ActivationPolicy::prohibited,
            .isHidden = false,
            .isTerminated = false,
            .launchDate = ProcFs::launchDate(identity.startTime),
        };
    }

    static const App* find(const QList<App>& apps, const RunningApplication& app) {
        for (const App& candidate : apps) {
            if (candidate.facts.isSameProcess(app))
                return &candidate;
        }
        return nullptr;
    }

    // --- notifications -----------------------------------------------------------------------------

    // Events that arrived while waiting for a reply are queued inside xcb, where the socket
    // notifier cannot see them: every reply is followed by this, and they are handled at the next
    // turn of the event loop.
    void collectQueuedEvents() {
        if (!connection)
            return;
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection))
            pending.push_back(event);
        if (!pending.empty() && !drainScheduled) {
            drainScheduled = true;
            QMetaObject::invokeMethod(
                q, [this] { handleEvents(); }, Qt::QueuedConnection);
        }
    }

    void handleEvents() {
        drainScheduled = false;
        bool changed = false;
        const auto handle = [&](xcb_generic_event_t* event) {
            // Errors of requests to windows that went away meanwhile arrive here too; they change nothing.
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                if (change->window == root &&
                    (change->atom == atoms[NET_CLIENT_LIST] || change->atom == atoms[NET_ACTIVE_WINDOW]))
                    changed = true;
            }
            std::free(event);
        };
        while (!pending.empty()) {
            handle(pending.front());
            pending.pop_front();
        }
        if (connection) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
                handle(event);
        }
        if (!connected()) {
            if (notifier && notifier->isEnabled()) {
                qWarning("workspace: the connection to the X display was lost; no application can be seen");
                notifier->setEnabled(false);
            }
            return;
        }
        // The listing itself notes new applications.
        if (changed)
            noteActive(scan());
    }

    // Every application a listing sees is watched from then on, whichever call listed it, so that
    // the end of its process is noticed even when its windows were gone before the next event.
    void watchNewApplications(const QList<App>& apps) {
        for (const App& app : apps) {
            const qint32 pid = app.facts.processIdentifier;
            const auto it = known.find(pid);
            if (it != known.end() && it->startTime == app.facts.processStartTime) {
                it->last = app.facts;
                continue;
            }
            if (it != known.end())
                processEnded(pid, it->startTime); // its id was reused before its end was seen
            Watch watch{.startTime = app.facts.processStartTime, .last = app.facts};
            if (!startWatching(pid, watch))
                continue; // ended already
            known.insert(pid, watch);
            notify(&X11Workspace::didLaunchApplication, app.facts);
        }
    }

    void noteActive(const QList<App>& apps) {
        const Window window = activeWindow();
        if (window == XCB_WINDOW_NONE)
            return;
        const qint32 owner = ownerOf(window);
        for (const App& app : apps) {
            const bool owns = std::any_of(app.windows.begin(), app.windows.end(),
                                          [&](const WindowState& w) { return w.window == window; });
            if (!owns && app.facts.processIdentifier != owner)
                continue;
            const std::pair identity{app.facts.processIdentifier, app.facts.processStartTime};
            if (active == identity)
                return;
            active = identity;
            notify(&X11Workspace::didActivateApplication, app.facts);
            return;
        }
    }

    // Notifications are delivered in the order they arose, each at a later turn of the event loop,
    // never inside a call of the workspace's user: a receiver may call the workspace again.
    using Notification = void (X11Workspace::*)(const RunningApplication&);

    void notify(Notification signal, const RunningApplication& app) {
        if (!announcing)
            return;
        notifications.emplace_back(signal, app);
        if (!deliveryScheduled) {
            deliveryScheduled = true;
            QMetaObject::invokeMethod(
                q, [this] { deliver(); }, Qt::QueuedConnection);
        }
    }

    void deliver() {
        deliveryScheduled = false;
        while (!notifications.empty()) {
            const auto [signal, app] = notifications.front();
            notifications.pop_front();
            Q_EMIT(q->*signal)(app);
        }
    }

    bool startWatching(qint32 pid, Watch& watch) {
        watch.pidfd = pidfdOpen(pid);
        if (watch.pidfd < 0)
            return false;
        // The id may have passed to another process between the listing and the pidfd.
        if (!ProcFs::isAlive(pid, watch.startTime)) {
            ::close(watch.pidfd);
            return false;
        }
        watch.notifier = new QSocketNotifier(watch.pidfd, QSocketNotifier::Read);
        const quint64 startTime = watch.startTime;
        QObject::connect(watch.notifier, &QSocketNotifier::activated, q,
                         [this, pid, startTime] { processEnded(pid, startTime); });
        return true;
    }

    static void stopWatching(Watch& watch) {
        if (watch.notifier) {
            watch.notifier->setEnabled(false);
            watch.notifier->deleteLater();
            watch.notifier = nullptr;
        }
        if (watch.pidfd >= 0)
            ::close(watch.pidfd);
        watch.pidfd = -1;
    }

    void processEnded(qint32 pid, quint64 startTime) {
        const auto it = known.find(pid);
        if (it == known.end() || it->startTime != startTime)
            return;
        Watch watch = *it;
        known.erase(it);
        stopWatching(watch);
        if (const auto identity = identities.constFind(pid);
            identity != identities.cend() && identity->startTime == startTime)
            identities.remove(pid);
        if (active == std::pair{pid, startTime})
            active.reset();
        RunningApplication ended = watch.last;
        ended.isTerminated = true;
        notify(&X11Workspace::didTerminateApplication, ended);
    }

    // --- actions -----------------------------------------------------------------------------------

    void sendClientMessage(Window destination, Window window, xcb_atom_t type, std::array<uint32_t, 5> data,
                           uint32_t eventMask, int* delivered) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = type;
        std::copy(data.begin(), data.end(), message.data.data32);
        const auto cookie = xcb_send_event_checked(connection, 0, destination, eventMask,
                                                   reinterpret_cast<const char*>(&message));
        if (delivered) {
            xcb_generic_error_t* error = xcb_request_check(connection, cookie);
            if (!error)
                ++*delivered;
            std::free(error);
            collectQueuedEvents();
        } else {
            xcb_discard_reply(connection, cookie.sequence);
        }
    }
};

X11Workspace::X11Workspace(const QByteArray& display)
    : d(std::make_unique<Private>(this)) {
    if (!d->connect(display))
        return;
    d->noteActive(d->scan());
    d->announcing = true;
}

X11Workspace::~X11Workspace() = default;

std::optional<qint32> X11Workspace::processOwningWindow(quint32 window) {
    if (window == XCB_WINDOW_NONE || !d->connected())
        return std::nullopt;
    const qint32 owner = d->ownerOf(window);
    return owner > 0 ? std::optional<qint32>(owner) : std::nullopt;
}

bool X11Workspace::isConnected() const {
    return d->connected();
}

QList<RunningApplication> X11Workspace::runningApplications() {
    QList<RunningApplication> apps;
    for (const Private::App& app : d->scan())
        apps.append(app.facts);
    return apps;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    const QList<Private::App> apps = d->scan();
    if (apps.isEmpty())
        return std::nullopt;
    const xcb_window_t window = d->activeWindow();
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;
    for (const Private::App& app : apps) {
        for (const Private::WindowState& state : app.windows) {
            if (state.window == window)
                return app.facts;
        }
    }
    // The active window may be one the window manager does not list, such as a transient menu.
    const qint32 owner = d->ownerOf(window);
    for (const Private::App& app : apps) {
        if (app.facts.processIdentifier == owner)
            return app.facts;
    }
    return std::nullopt;
}

std::optional<RunningApplication> X11Workspace::runningApplicationWithProcessIdentifier(qint32 pid) {
    const QList<Private::App> apps = d->scan();
    for (const Private::App& app : apps) {
        if (app.facts.processIdentifier == pid)
            return app.facts;
    }
    if (!d->connected())
        return std::nullopt;
    // An application that lives on without windows, as long as it is the same process.
    const auto identity = d->identities.constFind(pid);
    if (identity == d->identities.cend() || !ProcFs::isAlive(pid, identity->startTime))
        return std::nullopt;
    return Private::facts(pid, *identity);
}

bool X11Workspace::isTerminated(const RunningApplication& app) {
    return !ProcFs::isAlive(app.processIdentifier, app.processStartTime);
}

bool X11Workspace::terminate(const RunningApplication& app) {
    if (!d->connected() || isTerminated(app))
        return false;
    const QList<Private::App> apps = d->scan();
    const Private::App* running = Private::find(apps, app);
    if (!running)
        return false;
    std::vector<std::pair<xcb_window_t, xcb_get_property_cookie_t>> asked;
    for (const Private::WindowState& window : running->windows)
        asked.emplace_back(window.window,
                           d->askProperty(window.window, d->atoms[WM_PROTOCOLS], XCB_ATOM_ATOM));
    int delivered = 0;
    for (const auto& [window, cookie] : asked) {
        const auto protocols = cardinals(d->property(cookie).get());
        if (std::find(protocols.begin(), protocols.end(), d->atoms[WM_DELETE_WINDOW]) == protocols.end())
            continue;
        // Exactly what a window's close button sends.
        d->sendClientMessage(window, window, d->atoms[WM_PROTOCOLS],
                             {d->atoms[WM_DELETE_WINDOW], XCB_CURRENT_TIME}, XCB_EVENT_MASK_NO_EVENT,
                             &delivered);
    }
    xcb_flush(d->connection);
    d->collectQueuedEvents();
    return delivered > 0;
}

bool X11Workspace::forceTerminate(const RunningApplication& app) {
    if (!d->connected() || app.processIdentifier <= 0 || app.processIdentifier == qint32(getpid()))
        return false;
    // The pidfd holds on to the process it was opened for, so once it is the same process no
    // newcomer can take the signal.
    const int pidfd = pidfdOpen(app.processIdentifier);
    if (pidfd < 0)
        return false;
    const bool accepted = ProcFs::isAlive(app.processIdentifier, app.processStartTime) && pidfdKill(pidfd);
    ::close(pidfd);
    return accepted;
}

bool X11Workspace::activate(const RunningApplication& app) {
    if (!d->connected() || isTerminated(app))
        return false;
    const QList<Private::App> apps = d->scan();
    const Private::App* running = Private::find(apps, app);
    if (!running)
        return false;
    // Its most recent window: the highest in the stacking order, an ordinary one when it has any.
    const std::vector<xcb_window_t> stacking = d->windowList(NET_CLIENT_LIST_STACKING);
    std::optional<xcb_window_t> chosen;
    for (const bool ordinaryOnly : {true, false}) {
        for (auto it = stacking.rbegin(); it != stacking.rend() && !chosen; ++it) {
            for (const Private::WindowState& window : running->windows) {
                if (window.window == *it && (!ordinaryOnly || !window.auxiliary))
                    chosen = window.window;
            }
        }
    }
    if (!chosen)
        chosen = running->windows.back().window;
    d->sendClientMessage(d->root, *chosen, d->atoms[NET_ACTIVE_WINDOW],
                         {activationFromPager, XCB_CURRENT_TIME, d->activeWindow()},
                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, nullptr);
    xcb_flush(d->connection);
    d->collectQueuedEvents();
    return true;
}

QCoro::Task<OpenApplicationResult> X11Workspace::openApplication(QString bundleLocation) {
    if (!d->connected())
        co_return OpenApplicationResult{
            .error = QStringLiteral("cannot open %1: no X display").arg(bundleLocation)};
    GDesktopAppInfo* info =
        g_desktop_app_info_new_from_filename(QFile::encodeName(bundleLocation).constData());
    if (!info)
        co_return OpenApplicationResult{
            .error =
                QStringLiteral("cannot open %1: not an application's desktop entry").arg(bundleLocation)};
    const auto entry = DesktopEntries::atPath(bundleLocation);

    // A plain launch context asks for no startup notification, so nothing tells the window manager
    // to give the new window focus; nor may a token this process was started with be passed on.
    GAppLaunchContext* context = g_app_launch_context_new();
    g_app_launch_context_unsetenv(context, "DESKTOP_STARTUP_ID");
    g_app_launch_context_unsetenv(context, "XDG_ACTIVATION_TOKEN");
    GPid pid = 0;
    GError* error = nullptr;
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, context, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid started, gpointer data) { *static_cast<GPid*>(data) = started; }, &pid,
        &error);
    g_object_unref(context);
    g_object_unref(info);
    if (!launched) {
        const QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
        g_clear_error(&error);
        co_return OpenApplicationResult{
            .error = QStringLiteral("cannot open %1: %2").arg(bundleLocation, message)};
    }
    if (pid <= 0)
        co_return OpenApplicationResult{}; // started through D-Bus activation: no process of ours to name

    const auto stat = ProcFs::stat(pid);
    Private::Identity identity = entry ? Private::identityOf(*entry, stat ? stat->startTime : 0)
                                       : Private::Identity{.startTime = stat ? stat->startTime : 0};
    RunningApplication app = Private::facts(pid, identity);
    if (stat && !stat->hasEnded())
        d->identities.insert(pid, identity);
    else
        app.isTerminated = true;
    co_return OpenApplicationResult{.application = app};
}

QHash<qint32, int> X11Workspace::onScreenWindowCounts() {
    QHash<qint32, int> counts;
    for (const Private::App& app : d->scan()) {
        const auto shown = std::count_if(app.windows.begin(), app.windows.end(),
                                         [](const Private::WindowState& w) { return w.onScreen; });
        if (shown > 0)
            counts.insert(app.facts.processIdentifier, int(shown));
    }
    return counts;
}

QIcon X11Workspace::iconForFile(const QString& path) {
    // Icons are drawn by the GUI; a process without one has no use for them.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(QFile::encodeName(path).constData());
    if (!info)
        return {};
    QIcon icon;
    GIcon* gicon = g_app_info_get_icon(G_APP_INFO(info));
    if (gicon && G_IS_FILE_ICON(gicon)) {
        char* file = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(gicon)));
        if (file)
            icon = QIcon(QString::fromLocal8Bit(file));
        g_free(file);
    } else if (gicon && G_IS_THEMED_ICON(gicon)) {
        for (const char* const* name = g_themed_icon_get_names(G_THEMED_ICON(gicon));
             name && *name && icon.isNull(); ++name)
            icon = QIcon::fromTheme(QString::fromUtf8(*name));
    }
    g_object_unref(info);
    return icon;
}

std::optional<QString> X11Workspace::urlForApplicationWithBundleIdentifier(const QString& bundleIdentifier) {
    const auto entry = DesktopEntries::byId(bundleIdentifier);
    return entry ? std::optional(entry->path) : std::nullopt;
}

std::optional<QString> X11Workspace::bundleIdentifierAtLocation(const QString& path) {
    const auto entry = DesktopEntries::atPath(path);
    return entry ? std::optional(entry->id) : std::nullopt;
}

bool X11Workspace::openURL(const QUrl& url) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qWarning("workspace: cannot open %s without the graphical application", qPrintable(url.toString()));
        return false;
    }
    return QDesktopServices::openUrl(url);
}

} // namespace marlek
