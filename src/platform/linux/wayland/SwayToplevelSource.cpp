/*
 * Lists sway's windows through its IPC socket, over two connections. One connection asks questions
 * (the tree, a command) and blocks up to a second for each answer. The other subscribes to window
 * events and emits changed() when any arrive. Every message is framed as the magic, then a 32-bit
 * payload length and a 32-bit type in host byte order, then the payload, and takeMessage cuts
 * whole messages off a buffer. When either connection drops or an answer goes astray, a timer
 * tries both again every two seconds.
 */
#include "platform/linux/wayland/SwayToplevelSource.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>

namespace marlek {

namespace {

constexpr char magic[] = "i3-ipc";
constexpr qsizetype magicSize = sizeof(magic) - 1;
// 6 magic bytes plus length and type make a 14-byte header.
constexpr qsizetype headerSize = magicSize + 2 * sizeof(quint32);
// Events carry this bit in their type.
constexpr quint32 eventBit = 0x80000000u;
// sway answers at once; one that does not counts as not answering, and the program goes on.
constexpr int answerTimeoutMs = 1000;
constexpr int reconnectIntervalMs = 2000;

// The workspace that holds the scratchpad; every window found beneath it is reported as minimised.
const QString scratchpad = QStringLiteral("__i3_scratch");

// X window types that are not windows the user switches to.
bool isAuxiliaryType(const QString& type) {
    static const QStringList auxiliary = {
        QStringLiteral("dock"),       QStringLiteral("desktop"),      QStringLiteral("toolbar"),
        QStringLiteral("menu"),       QStringLiteral("notification"), QStringLiteral("dropdown_menu"),
        QStringLiteral("popup_menu"), QStringLiteral("tooltip"),      QStringLiteral("combo"),
        QStringLiteral("dnd"),
    };
    return auxiliary.contains(type);
}

// The Toplevel plus what windowsOfTree needs to find parents; only `window` leaves this file.
struct View {
    Toplevel window;
    qint64 id = 0;
    bool floating = false;
    bool xwayland = false;
    quint32 transientFor = 0;
};

// Walks the tree depth first, into tiled and floating children alike. `inScratchpad` is passed by
// value, so it marks only the subtree under the scratchpad workspace.
void collect(const QJsonObject& node, bool inScratchpad, QList<View>& views) {
    const QString type = node.value(QLatin1String("type")).toString();
    if (type == QLatin1String("workspace") && node.value(QLatin1String("name")).toString() == scratchpad)
        inScratchpad = true;
    // Only the nodes that show a client's surface name its process.
    if ((type == QLatin1String("con") || type == QLatin1String("floating_con")) &&
        node.contains(QLatin1String("pid"))) {
        View view;
        // The container id becomes the handle that close() and activate() hand back in a command.
        view.id = node.value(QLatin1String("id")).toInteger();
        view.floating = type == QLatin1String("floating_con");
        view.xwayland = node.value(QLatin1String("shell")).toString() == QLatin1String("xwayland");
        Toplevel& window = view.window;
        window.handle = QString::number(view.id);
        window.title = node.value(QLatin1String("name")).toString();
        window.pid = qint32(node.value(QLatin1String("pid")).toInteger());
        window.focused = node.value(QLatin1String("focused")).toBool();
        window.minimized = inScratchpad;
        if (view.xwayland) {
            const QJsonObject properties = node.value(QLatin1String("window_properties")).toObject();
            window.appId = properties.value(QLatin1String("class")).toString();
            window.x11Window = quint32(node.value(QLatin1String("window")).toInteger());
            view.transientFor = quint32(properties.value(QLatin1String("transient_for")).toInteger());
            const QString windowType = properties.value(QLatin1String("window_type")).toString();
            // An X window counts as a dialog by its type or by naming a window it is transient
            // for.
            window.dialog = windowType == QLatin1String("dialog") || view.transientFor != 0;
            window.auxiliary = isAuxiliaryType(windowType);
        } else {
            window.appId = node.value(QLatin1String("app_id")).toString();
        }
        views.append(view);
    }
    // The order children are visited in does not matter: windowsOfTree sorts the views by id
    // afterwards.
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
            collect(child.toObject(), inScratchpad, views);
    }
}

} // namespace

// An empty `socketPath` means the one sway names in SWAYSOCK.
SwayToplevelSource::SwayToplevelSource(const QString& socketPath)
    : m_socketPath(socketPath.isEmpty() ? qEnvironmentVariable("SWAYSOCK") : socketPath) {
    connect(&m_events, &QLocalSocket::readyRead, this, &SwayToplevelSource::readEvents);
    // The command socket is dropped too, so that the timer brings both back together; changed()
    // lets listeners see the source is no longer connected.
    connect(&m_events, &QLocalSocket::disconnected, this, [this] {
        qWarning("workspace: sway's IPC connection closed; trying again");
        m_commands.abort();
        m_reconnect.start();
        Q_EMIT changed();
    });
    m_reconnect.setInterval(reconnectIntervalMs);
    // Events are reconnected first, and commands only once events are up. The timer stops only
    // when both connections stand.
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        connectEvents();
        if (m_events.state() == QLocalSocket::ConnectedState && connectCommands()) {
            m_reconnect.stop();
            Q_EMIT changed();
        }
    });
    // With no socket path no timer starts, so the source stays unconnected for good.
    if (m_socketPath.isEmpty()) {
        qWarning("workspace: SWAYSOCK is not set; sway's windows cannot be seen");
        return;
    }
    connectEvents();
    // Both connections are tried; if either is missing, the timer keeps trying.
    if (!connectCommands() || m_events.state() != QLocalSocket::ConnectedState) {
        qWarning("workspace: sway does not answer on %s; trying again", qPrintable(m_socketPath));
        m_reconnect.start();
    }
}

// Detaching from the event socket keeps its disconnected signal, raised while members are torn
// down, from reaching the reconnect handler.
SwayToplevelSource::~SwayToplevelSource() {
    // No change is news any more.
    m_events.disconnect(this);
}

// For example, type 4 with an empty payload gives 14 bytes: the magic, a length of 0, then 4.
QByteArray SwayToplevelSource::message(quint32 type, const QByteArray& payload) {
    QByteArray bytes(magic, magicSize);
    const quint32 length = quint32(payload.size());
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    bytes.append(payload);
    return bytes;
}

// Returns nothing until a whole message is buffered, leaving the buffer as it is. With length 10,
// 20 buffered bytes are too few, since 24 are needed.
std::optional<SwayToplevelSource::Reply> SwayToplevelSource::takeMessage(QByteArray& buffer) {
    if (buffer.size() < headerSize)
        return std::nullopt;
    quint32 length = 0;
    quint32 type = 0;
    std::memcpy(&length, buffer.constData() + magicSize, sizeof length);
    std::memcpy(&type, buffer.constData() + magicSize + sizeof length, sizeof type);
    if (buffer.size() < headerSize + qsizetype(length))
        return std::nullopt;
    Reply reply{type, buffer.mid(headerSize, length)};
    buffer.remove(0, headerSize + length);
    return reply;
}

// Blocks for up to a second. Bytes left from a dead connection are discarded, so they cannot be
// read as answers.
bool SwayToplevelSource::connectCommands() {
    if (m_commands.state() == QLocalSocket::ConnectedState)
        return true;
    if (m_socketPath.isEmpty())
        return false;
    m_commands.abort();
    m_commandBuffer.clear();
    m_commands.connectToServer(m_socketPath);
    return m_commands.waitForConnected(answerTimeoutMs);
}

// The subscription is sent only once connected. A failed attempt leaves the socket unconnected for
// the caller's timer to retry.
void SwayToplevelSource::connectEvents() {
    if (m_events.state() == QLocalSocket::ConnectedState || m_socketPath.isEmpty())
        return;
    m_events.abort();
    m_eventBuffer.clear();
    m_events.connectToServer(m_socketPath);
    if (m_events.waitForConnected(answerTimeoutMs))
        m_events.write(message(subscribe, QByteArrayLiteral(R"(["window"])")));
}

// Only the command socket decides this, as that is where listings and actions go.
bool SwayToplevelSource::isConnected() const {
    return m_commands.state() == QLocalSocket::ConnectedState;
}

// Asks one question at a time, so the first whole reply must carry the request's type. Any other
// type, or no reply within the one-second deadline, drops the connection and starts the reconnect
// timer.
std::optional<QByteArray> SwayToplevelSource::ask(quint32 type, const QByteArray& payload) {
    if (!connectCommands())
        return std::nullopt;
    m_commands.write(message(type, payload));
    const QDeadlineTimer deadline(answerTimeoutMs);
    while (true) {
        if (auto reply = takeMessage(m_commandBuffer)) {
            if (reply->type == type)
                return reply->payload;
            break; // not the answer to this question: the conversation is lost
        }
        if (!m_commands.waitForReadyRead(int(deadline.remainingTime())))
            break;
        m_commandBuffer.append(m_commands.readAll());
    }
    // A late answer would be taken for the next question's: start afresh.
    qWarning("workspace: sway did not answer in time");
    m_commands.abort();
    m_commandBuffer.clear();
    m_reconnect.start();
    return std::nullopt;
}

// Without an answer the list is empty. A reply that is not JSON gives an empty object, in which
// collect finds no windows.
QList<Toplevel> SwayToplevelSource::toplevels() {
    const auto tree = ask(getTree, {});
    if (!tree)
        return {};
    return windowsOfTree(QJsonDocument::fromJson(*tree).object());
}

// After sorting, a smaller id is taken to mean a window opened earlier, which the parent search
// below relies on.
QList<Toplevel> SwayToplevelSource::windowsOfTree(const QJsonObject& tree) {
    QList<View> views;
    collect(tree, false, views);
    std::sort(views.begin(), views.end(), [](const View& a, const View& b) { return a.id < b.id; });

    for (View& view : views) {
        if (view.xwayland) {
            // An X window names the window it belongs to by its X id.
            if (view.transientFor != 0) {
                // If several X windows carry the same id, the last one in id order becomes the
                // parent.
                for (const View& other : views) {
                    if (other.xwayland && other.window.x11Window == view.transientFor)
                        view.window.parent = other.window.handle;
                }
            }
            continue;
        }
        // sway tells no parent of a Wayland window, but floats every window that has one (a
        // dialog). A floating window of an application that has windows in the layout is taken
        // for a dialog of the latest of them opened before it; an application whose windows all
        // float keeps them all as windows of their own.
        if (!view.floating || view.window.minimized)
            continue;
        // `before` ends as the same process's latest tiled window with a smaller id, `after` as
        // its first with a larger one. With tiled 5 and 9, a floating 7 gets parent 5, and a
        // floating 3 also gets 5 (through `after`).
        const View* before = nullptr;
        const View* after = nullptr;
        for (const View& other : std::as_const(views)) {
            if (other.xwayland || other.floating || other.window.minimized ||
                other.window.pid != view.window.pid)
                continue;
            if (other.id < view.id)
                before = &other;
            else if (!after)
                after = &other;
        }
        const View* parent = before ? before : after;
        if (parent) {
            view.window.dialog = true;
            view.window.parent = parent->window.handle;
        }
    }
    QList<Toplevel> windows;
    windows.reserve(views.size());
    for (const View& view : views)
        windows.append(view.window);
    return windows;
}

// The 1–19 digit pattern keeps the handle within a qint64 container id and lets nothing else into
// the command string.
bool SwayToplevelSource::runOnWindow(const QString& handle, const char* command) {
    // The handle goes into a command: only a container id is taken.
    static const QRegularExpression containerId(QStringLiteral("^[0-9]{1,19}$"));
    if (!containerId.match(handle).hasMatch())
        return false;
    const auto reply =
        ask(runCommand, QStringLiteral("[con_id=%1] %2").arg(handle, QLatin1String(command)).toUtf8());
    if (!reply)
        return false;
    const QJsonArray results = QJsonDocument::fromJson(*reply).array();
    // sway answers with one result per command run. An empty array, or any result without success,
    // counts as failure.
    return !results.isEmpty() && std::all_of(results.begin(), results.end(), [](const QJsonValue& result) {
        return result.toObject().value(QLatin1String("success")).toBool();
    });
}

bool SwayToplevelSource::close(const QString& handle) {
    return runOnWindow(handle, "kill");
}

bool SwayToplevelSource::activate(const QString& handle) {
    return runOnWindow(handle, "focus");
}

// Drains every whole message now buffered, leaving a partial tail for the next read, and emits
// changed() at most once however many events arrived.
void SwayToplevelSource::readEvents() {
    m_eventBuffer.append(m_events.readAll());
    bool windowEvent = false;
    while (const auto event = takeMessage(m_eventBuffer)) {
        if (event->type & eventBit)
            windowEvent = true; // the subscription's own answer is no news
    }
    if (windowEvent)
        Q_EMIT changed();
}

} // namespace marlek
