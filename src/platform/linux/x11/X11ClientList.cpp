#include "platform/linux/x11/X11ClientList.h"

#include <QSet>
#include <algorithm>

namespace marlek {

// Owner and class of the listed windows, learnt once per window; forgets windows that are gone.
//
// The server hands the id range of a closed connection to a later one, so a window id may come
// back belonging to another program: the owner the server names is checked on every listing.
void X11ClientList::learnWindows(const std::vector<xcb_window_t>& list) {
    const QSet<xcb_window_t> current(list.begin(), list.end());
    m_windows.removeIf([&](auto it) { return !current.contains(it.key()); });
    const std::vector<xcb_window_t> changedOwner = learn(list);
    if (!changedOwner.empty())
        learn(changedOwner);
}

// Returns the windows whose owner differs from the one learnt before; they are forgotten.
std::vector<xcb_window_t> X11ClientList::learn(const std::vector<xcb_window_t>& list) {
    struct Asked {
        xcb_window_t window;
        bool known;
        std::optional<xcb_res_query_client_ids_cookie_t> owner;
        xcb_get_property_cookie_t pid, machine, windowClass, gtkId;
    };
    std::vector<Asked> asked;
    asked.reserve(list.size());
    for (xcb_window_t window : list) {
        Asked a{.window = window, .known = m_windows.contains(window)};
        if (m_connection.hasXRes()) {
            const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            a.owner = xcb_res_query_client_ids(m_connection.raw(), 1, &spec);
        }
        if (!a.known) {
            a.pid = m_connection.askProperty(window, m_connection.atom(NET_WM_PID), XCB_ATOM_CARDINAL);
            a.machine = m_connection.askProperty(window, XCB_ATOM_WM_CLIENT_MACHINE);
            a.windowClass = m_connection.askProperty(window, XCB_ATOM_WM_CLASS);
            a.gtkId = m_connection.askProperty(window, m_connection.atom(GTK_APPLICATION_ID));
        }
        asked.push_back(a);
    }
    std::vector<xcb_window_t> changedOwner;
    for (const Asked& a : asked) {
        const qint32 owner = a.owner ? serverKnownOwner(*a.owner) : 0;
        if (a.known) {
            if (owner > 0 && owner != m_windows.value(a.window).pid) {
                m_windows.remove(a.window);
                changedOwner.push_back(a.window);
            }
            continue;
        }
        WindowInfo info{.pid = owner};
        const auto claimedPid = cardinals(m_connection.property(a.pid).get());
        const QByteArray machine = bytes(m_connection.property(a.machine).get());
        // A client names its own pid, and it means a process on its own machine: believe it only
        // when the server cannot tell and the window comes from this machine.
        if (info.pid <= 0 && !claimedPid.empty() && !m_connection.hostName().isEmpty() &&
            machine == m_connection.hostName())
            info.pid = qint32(claimedPid.front());
        const QList<QByteArray> names = bytes(m_connection.property(a.windowClass).get()).split('\0');
        info.windowClass.instance = QString::fromLocal8Bit(names.value(0));
        info.windowClass.className = QString::fromLocal8Bit(names.value(1));
        info.windowClass.gtkApplicationId = QString::fromUtf8(bytes(m_connection.property(a.gtkId).get()));
        // A window whose owner is unknown is asked again next time.
        if (info.pid > 0)
            m_windows.insert(a.window, info);
    }
    return changedOwner;
}

qint32 X11ClientList::serverKnownOwner(xcb_res_query_client_ids_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    XReply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(m_connection.raw(), cookie, &error));
    std::free(error);
    m_connection.collectQueuedEvents();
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

qint32 X11ClientList::ownerOf(xcb_window_t window) {
    if (const auto it = m_windows.constFind(window); it != m_windows.cend())
        return it->pid;
    learn(std::vector<xcb_window_t>{window});
    const qint32 pid = m_windows.value(window).pid;
    m_windows.remove(window); // not a managed window: keep the cache to those
    return pid;
}

QList<X11ClientList::App> X11ClientList::scan() {
    if (!m_connection.isConnected())
        return {};
    const std::vector<xcb_window_t> clients = m_connection.windowList(NET_CLIENT_LIST);

    // Everything about the windows is asked at once, and answered in one round trip.
    std::vector<AskedState> asked;
    asked.reserve(clients.size());
    for (xcb_window_t window : clients)
        asked.push_back(askState(window));
    learnWindows(clients);

    QList<qint32> order;
    QHash<qint32, QList<WindowState>> byPid;
    for (const AskedState& a : asked) {
        const WindowState state = readState(a);
        const auto info = m_windows.constFind(a.window);
        if (info == m_windows.cend())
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
        const ProcessIdentity& identity =
            m_identities.identify(pid, *stat, m_windows.value(states.front().window).windowClass, entries);
        App app{identity.facts(pid), states};
        app.facts.activationPolicy =
            std::any_of(states.begin(), states.end(), [](const WindowState& w) { return !w.auxiliary; })
                ? ActivationPolicy::regular
                : ActivationPolicy::accessory;
        app.facts.isHidden =
            std::all_of(states.begin(), states.end(), [](const WindowState& w) { return w.hidden; });
        apps.append(app);
    }
    m_identities.forgetEnded(QSet<qint32>(order.begin(), order.end()));
    return apps;
}

X11ClientList::AskedState X11ClientList::askState(xcb_window_t window) {
    return AskedState{
        .window = window,
        .type = m_connection.askProperty(window, m_connection.atom(NET_WM_WINDOW_TYPE), XCB_ATOM_ATOM),
        .state = m_connection.askProperty(window, m_connection.atom(NET_WM_STATE), XCB_ATOM_ATOM),
        .transientFor = m_connection.askProperty(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW),
        .attributes = xcb_get_window_attributes(m_connection.raw(), window),
    };
}

X11ClientList::WindowState X11ClientList::readState(const AskedState& asked) {
    WindowState state{.window = asked.window};
    const auto types = cardinals(m_connection.property(asked.type).get());
    const auto flags = cardinals(m_connection.property(asked.state).get());
    const auto owners = cardinals(m_connection.property(asked.transientFor).get());
    XReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_connection.raw(), asked.attributes, nullptr));
    m_connection.collectQueuedEvents();
    if (!owners.empty())
        state.transientFor = owners.front();

    // The first type the window names is its type; without one it is an ordinary window.
    const xcb_atom_t type = types.empty() ? m_connection.atom(NET_WM_WINDOW_TYPE_NORMAL) : types.front();
    static constexpr X11Atom auxiliaryTypes[] = {
        NET_WM_WINDOW_TYPE_DOCK,       NET_WM_WINDOW_TYPE_DESKTOP,      NET_WM_WINDOW_TYPE_TOOLBAR,
        NET_WM_WINDOW_TYPE_MENU,       NET_WM_WINDOW_TYPE_NOTIFICATION, NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
        NET_WM_WINDOW_TYPE_POPUP_MENU, NET_WM_WINDOW_TYPE_TOOLTIP,      NET_WM_WINDOW_TYPE_COMBO,
        NET_WM_WINDOW_TYPE_DND,
    };
    const bool auxiliaryType = std::any_of(std::begin(auxiliaryTypes), std::end(auxiliaryTypes),
                                           [&](X11Atom a) { return m_connection.atom(a) == type; });
    const auto hasFlag = [&](X11Atom a) {
        return std::find(flags.begin(), flags.end(), m_connection.atom(a)) != flags.end();
    };
    state.hidden = hasFlag(NET_WM_STATE_HIDDEN);
    state.auxiliary = auxiliaryType || hasFlag(NET_WM_STATE_SKIP_TASKBAR);
    const bool ordinary = type == m_connection.atom(NET_WM_WINDOW_TYPE_NORMAL) ||
                          type == m_connection.atom(NET_WM_WINDOW_TYPE_DIALOG);
    state.onScreen =
        ordinary && !state.hidden && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // A transient window that names no type is a dialog, as window managers take it.
    state.dialog = type == m_connection.atom(NET_WM_WINDOW_TYPE_DIALOG) ||
                   (types.empty() && state.transientFor != XCB_WINDOW_NONE);
    return state;
}

const X11ClientList::App* X11ClientList::find(const QList<App>& apps, const RunningApplication& app) {
    for (const App& candidate : apps) {
        if (candidate.facts.isSameProcess(app))
            return &candidate;
    }
    return nullptr;
}

} // namespace marlek
