/*
 * Lists and acts on KWin's windows through a script that the source loads into KWin over KWin's
 * scripting service. load() unloads any script of the same name, writes the template with our
 * unique bus name, object path and interface filled in, loads it and then runs it; KWinScriptPeer
 * is the object the script calls. The script pushes JSON listings through update() and keeps one
 * next() call open, whose answer carries the queued close and activate actions. Only calls from
 * the unique name that answered loadScript are accepted. A change of KWin's owner, or a periodic
 * isScriptLoaded check that finds the script gone, drops the list and loads it again.
 */
#include "platform/linux/wayland/KWinToplevelSource.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace marlek {

namespace {

// Calls on the scripting interface go to the well-known name; the script's own calls are checked
// against the unique name kept in m_kwin.
const QString kwinService = QStringLiteral("org.kde.KWin");
const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
// Must match the D-Bus Interface class info of KWinScriptPeer, since the script is told to call
// this interface.
const QString peerInterface = QStringLiteral("com.marlek.vesk.KWinToplevels");

// Held calls of the script are answered at the latest after this, well before the bus gives up on
// them (25 seconds).
constexpr auto longestHold = 15s;

// The script. %1 is our unique bus name, %2 the path of our object, %3 its interface.
//
// It runs inside KWin, for as long as KWin keeps it loaded: it must never throw, and it keeps no
// state beyond the window signals it follows.
const char* const scriptTemplate = R"JS(
var service = "%1", path = "%2", iface = "%3";
var plasma6 = typeof workspace.windowList === "function";

function windows() { return plasma6 ? workspace.windowList() : workspace.clientList(); }
function activeWindow() { return plasma6 ? workspace.activeWindow : workspace.activeClient; }
function handleOf(w) { return String(w.internalId); }
function isX11(w) { return typeof w.windowId === "number" && w.windowId > 0; }

function describe(w, active) {
    var parent = w.transient && w.transientFor ? handleOf(w.transientFor) : "";
    return {
        handle: handleOf(w),
        desktopFileName: String(w.desktopFileName || ""),
        resourceClass: String(w.resourceClass || ""),
        title: String(w.caption || ""),
        pid: w.pid > 0 ? w.pid : 0,
        focused: active !== null && w === active,
        minimized: !!w.minimized,
        dialog: !!w.dialog || !!w.transient,
        parent: parent,
        auxiliary: !!w.skipTaskbar || !!w.specialWindow,
        closeable: !!w.closeable,
        x11Window: isX11(w) ? w.windowId : 0,
        stacking: typeof w.stackingOrder === "number" ? w.stackingOrder : 0
    };
}

function report(gone) {
    var active = activeWindow();
    var all = windows(), list = [];
    for (var i = 0; i < all.length; ++i) {
        if (all[i] !== gone && !all[i].deleted)
            list.push(describe(all[i], active));
    }
    list.sort(function (a, b) { return a.stacking - b.stacking; });
    callDBus(service, path, iface, "update", JSON.stringify(list));
}

function find(handle) {
    var all = windows();
    for (var i = 0; i < all.length; ++i) {
        if (handleOf(all[i]) === handle)
            return all[i];
    }
    return null;
}

function perform(text) {
    var actions = [];
    try { actions = JSON.parse(text); } catch (e) { return; }
    for (var i = 0; i < actions.length; ++i) {
        var w = find(String(actions[i].handle));
        if (w === null)
            continue;
        if (actions[i].action === "close")
            w.closeWindow();
        else if (actions[i].action === "activate") {
            if (plasma6)
                workspace.activeWindow = w;
            else
                workspace.activeClient = w;
        }
    }
}

var followed = [];
function follow(w) {
    if (followed.indexOf(w) >= 0)
        return;
    followed.push(w);
    var changed = function () { report(null); };
    w.captionChanged.connect(changed);
    w.minimizedChanged.connect(changed);
    if (w.desktopFileNameChanged) w.desktopFileNameChanged.connect(changed);
    if (w.skipTaskbarChanged) w.skipTaskbarChanged.connect(changed);
    if (w.transientChanged) w.transientChanged.connect(changed);
}

var added = plasma6 ? workspace.windowAdded : workspace.clientAdded;
var removed = plasma6 ? workspace.windowRemoved : workspace.clientRemoved;
var activated = plasma6 ? workspace.windowActivated : workspace.clientActivated;
added.connect(function (w) { follow(w); report(null); });
removed.connect(function (w) {
    var at = followed.indexOf(w);
    if (at >= 0) followed.splice(at, 1);
    report(w);
});
activated.connect(function () { report(null); });
var initial = windows();
for (var i = 0; i < initial.length; ++i)
    follow(initial[i]);

// One call to us is held open at all times; its answer is the next actions. A call that failed
// (we were gone, or slow to answer) is replaced once nothing was heard for a while.
var lastAnswer = Date.now();
function poll() {
    callDBus(service, path, iface, "next", function (actions) {
        lastAnswer = Date.now();
        perform(actions);
        poll();
    });
}
var watchdog = new QTimer();
watchdog.interval = 10000;
watchdog.timeout.connect(function () {
    if (Date.now() - lastAnswer > 40000) {
        lastAnswer = Date.now();
        poll();
    }
});
watchdog.start();

report(null);
poll();
)JS";

} // namespace

// Our object on the session bus, which the script calls.
class KWinScriptPeer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.marlek.vesk.KWinToplevels")
public:
    // Parented to the source, so it is deleted with it.
    explicit KWinScriptPeer(KWinToplevelSource* source)
        : QObject(source)
        , m_source(source) {}

    // Queued actions go out with the next reply to a held call; if none is held, they wait until
    // the script calls next() again.
    void queue(QJsonObject action) {
        m_actions.append(action);
        deliver();
    }

    // A script loaded anew holds calls of its own: one the script before it held is answered
    // empty (nobody reads it), so that no action goes there.
    void forgetHeld() { answerHeld(QJsonArray()); }

public Q_SLOTS:
    // Listings from anyone but the connection that answered loadScript get an AccessDenied error
    // and are dropped.
    Q_SCRIPTABLE void update(const QString& listing) {
        if (!fromKWin())
            return;
        m_source->receiveListing(listing);
    }

    // The value returned here is not sent: setDelayedReply makes Qt leave the answer to
    // answerHeld(), which replies with a JSON array of actions as text.
    Q_SCRIPTABLE QString next() {
        if (!fromKWin())
            return {};
        setDelayedReply(true);
        // Only the newest call is still waited on: an older one belongs to a chain the script gave up.
        answerHeld(QJsonArray());
        m_held = message();
        // Each held call gets a serial, so a timer left over from an earlier call does not answer
        // a newer one; for example, a timer for call 3 does nothing once call 4 has arrived.
        const quint64 serial = ++m_serial;
        // After longestHold with no actions, the call is answered with an empty array, and the
        // script's callback at once calls next() again.
        Clock::current().singleShot(longestHold, this, [this, serial] {
            if (serial == m_serial)
                answerHeld(QJsonArray());
        });
        deliver();
        return {};
    }

private:
    // Before loaded() sets m_kwin, this refuses every caller.
    bool fromKWin() {
        if (m_source->isFromKWin(message()))
            return true;
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("only KWin may call this object"));
        return false;
    }

    // Sends all queued actions in one reply, in the order they were queued, and only when a call
    // is being held.
    void deliver() {
        if (m_actions.isEmpty() || m_held.type() != QDBusMessage::MethodCallMessage)
            return;
        answerHeld(m_actions);
        m_actions = QJsonArray();
    }

    // The default QDBusMessage is not a method call, so this does nothing when no call is held.
    // Resetting m_held afterwards makes sure no call is answered twice.
    void answerHeld(const QJsonArray& actions) {
        if (m_held.type() != QDBusMessage::MethodCallMessage)
            return;
        m_source->m_bus.send(
            m_held.createReply(QString::fromUtf8(QJsonDocument(actions).toJson(QJsonDocument::Compact))));
        m_held = QDBusMessage();
    }

    // The owning source, which outlives the peer because the peer is its child.
    KWinToplevelSource* m_source;
    // The script's open next() call, or an empty message when none is held.
    QDBusMessage m_held;
    // Counts next() calls, so each hold timer can tell whether its call is still the newest.
    quint64 m_serial = 0;
    // Actions waiting for a held call, as objects with "action" and "handle" keys.
    QJsonArray m_actions;
};

QString KWinToplevelSource::pluginName() {
    return QStringLiteral("marlek-vesk-toplevels");
}

QString KWinToplevelSource::guestPluginName() {
    // The plugin name with this process's id appended, so each process has a name of its own; for
    // example, pid 4242 gives "marlek-vesk-toplevels-4242".
    return pluginName() + QStringLiteral("-") + QString::number(QCoreApplication::applicationPid());
}

KWinToplevelSource::KWinToplevelSource(QDBusConnection bus, QByteArray x11Display, QString scriptName,
                                       QObject* parent)
    : ToplevelSource(parent)
    , m_bus(std::move(bus))
    , m_closeCheck(std::move(x11Display), this)
    , m_scriptName(std::move(scriptName)) {
    // Shared by every source in the process, so each one exports its object at its own path; the
    // first gets /com/marlek/vesk/KWinToplevels/1.
    static quint64 instances = 0;
    m_objectPath = QStringLiteral("/com/marlek/vesk/KWinToplevels/%1").arg(++instances);
    // Made before the bus is checked, so load() and the destructor can always use the peer.
    m_peer = new KWinScriptPeer(this);
    if (!m_bus.isConnected()) {
        // fail() records the reason, so hasAnswered() turns true and callers stop waiting for a
        // listing that will never come.
        fail(QStringLiteral("no session bus"));
        return;
    }
    // Only the Q_SCRIPTABLE slots, update and next, are reachable on the bus.
    if (!m_bus.registerObject(m_objectPath, m_peer, QDBusConnection::ExportScriptableSlots)) {
        fail(QStringLiteral("cannot export ") + m_objectPath);
        return;
    }
    m_watcher = new QDBusServiceWatcher(kwinService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { kwinOwnerChanged(owner); });
    // Loading starts at once. isConnected() stays false until the script's first listing arrives.
    load();
}

KWinToplevelSource::~KWinToplevelSource() {
    // m_kwin is set only once a script was loaded, so unloading is asked for only then. The
    // message is sent without waiting, because the source is going away.
    if (!m_kwin.isEmpty()) {
        QDBusMessage unload = QDBusMessage::createMethodCall(
            kwinService, QStringLiteral("/Scripting"), scriptingInterface, QStringLiteral("unloadScript"));
        unload.setArguments({m_scriptName});
        m_bus.send(unload);
    }
    if (m_bus.isConnected())
        m_bus.unregisterObject(m_objectPath);
    removeScriptFile();
}

// Any call held by an earlier script is answered empty first, so queued actions wait for the new
// script's own call.
void KWinToplevelSource::load() {
    m_peer->forgetHeld();
    // Whatever an earlier run of ours left loaded goes first: KWin refuses a second script of the
    // same name.
    QDBusMessage unload = QDBusMessage::createMethodCall(kwinService, QStringLiteral("/Scripting"),
                                                         scriptingInterface, QStringLiteral("unloadScript"));
    unload.setArguments({m_scriptName});
    // Asynchronous, so the constructor and the owner-change handler never block on KWin. Only a
    // D-Bus error stops the load; a reply saying no script was loaded lets it go on.
    auto* unloading = new QDBusPendingCallWatcher(m_bus.asyncCall(unload), this);
    connect(unloading, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (call->isError()) {
            fail(QStringLiteral("KWin's scripting service does not answer: ") + call->error().message());
            return;
        }
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/MARLEK Vesk");
        m_scriptFile = folder + QStringLiteral("/kwin-toplevels.js");
        // The folder may not exist yet. Any failure here shows up as a failed write just below.
        QDir().mkpath(folder);
        QSaveFile file(m_scriptFile);
        // Our unique bus name is written into the script, so the script's calls reach this
        // connection even when another instance has the same path.
        const QString text =
            QString::fromUtf8(scriptTemplate).arg(m_bus.baseService(), m_objectPath, peerInterface);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
            fail(QStringLiteral("cannot write ") + m_scriptFile);
            return;
        }
        QDBusMessage loadScript = QDBusMessage::createMethodCall(
            kwinService, QStringLiteral("/Scripting"), scriptingInterface, QStringLiteral("loadScript"));
        loadScript.setArguments({m_scriptFile, m_scriptName});
        auto* loading = new QDBusPendingCallWatcher(m_bus.asyncCall(loadScript), this);
        connect(loading, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            // Every outcome, error replies included, goes to loaded(), which tells them apart.
            loaded(call->reply());
        });
    });
}

// loadScript answers with the script's id; a negative id means KWin turned the script down.
void KWinToplevelSource::loaded(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        fail(QStringLiteral("KWin did not load the script: ") + reply.errorMessage());
        return;
    }
    // The id names the script object that runs it, for example id 3 at /Scripting/Script3.
    const int id = reply.arguments().constFirst().toInt();
    if (id < 0) {
        fail(QStringLiteral("KWin refused the script"));
        return;
    }
    // Whoever answered for org.kde.KWin is KWin: from now on only its connection is heard.
    m_kwin = reply.service();
    // Plasma 5 names a loaded script by its number alone, later versions below /Scripting.
    runScript(id, true);
}

// With newerPath and id 3 this calls /Scripting/Script3 first. If KWin knows no such object or
// method, it tries /3 once, and an error there is final.
void KWinToplevelSource::runScript(int id, bool newerPath) {
    const QString path =
        newerPath ? QStringLiteral("/Scripting/Script%1").arg(id) : QStringLiteral("/%1").arg(id);
    QDBusMessage run = QDBusMessage::createMethodCall(m_kwin, path, QStringLiteral("org.kde.kwin.Script"),
                                                      QStringLiteral("run"));
    auto* running = new QDBusPendingCallWatcher(m_bus.asyncCall(run), this);
    connect(running, &QDBusPendingCallWatcher::finished, this,
            [this, id, newerPath](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                // Only these two errors point to the older path layout; any other error on the
                // newer path is reported as a failure.
                if (call->isError() && newerPath &&
                    (call->error().type() == QDBusError::UnknownObject ||
                     call->error().type() == QDBusError::UnknownMethod)) {
                    runScript(id, false);
                    return;
                }
                // KWin has read the script by now (it answers once the script ran): the file is no longer
                // needed.
                removeScriptFile();
                if (call->isError())
                    fail(QStringLiteral("KWin did not run the script: ") + call->error().message());
            });
}

// Leaves m_connected and the window list as they are. A failure is cleared again by the next
// listing or by a new KWin owner.
void KWinToplevelSource::fail(const QString& why) {
    m_failure = why;
    removeScriptFile();
    qWarning("KWin window list: %s", qPrintable(why));
}

void KWinToplevelSource::removeScriptFile() {
    // An empty path means no file was written yet; removing a file that is already gone has no
    // other effect.
    if (!m_scriptFile.isEmpty())
        QFile::remove(m_scriptFile);
}

void KWinToplevelSource::kwinOwnerChanged(const QString& owner) {
    // Repeated reports for the same owner change nothing; this includes KWin leaving before any
    // script was loaded, when both are empty.
    if (owner == m_kwin)
        return;
    const bool wasConnected = m_connected;
    m_connected = false;
    m_windows.clear();
    m_kwin.clear();
    // Listeners hear of the loss only when there was a list to lose.
    if (wasConnected)
        Q_EMIT changed();
    // A KWin that came back (after a crash, or `kwin_wayland --replace`) has none of our script.
    if (!owner.isEmpty()) {
        // A new KWin gets a fresh start, so hasAnswered() waits for its answer again.
        m_failure.clear();
        load();
    }
}

bool KWinToplevelSource::isFromKWin(const QDBusMessage& message) const {
    // Compares unique names, so no other program can pose as KWin, even one that later takes
    // org.kde.KWin.
    return !m_kwin.isEmpty() && message.service() == m_kwin;
}

std::optional<QList<KWinToplevelSource::Window>> KWinToplevelSource::readListing(const QString& listing) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(listing.toUtf8(), &error);
    // A listing that is not a JSON array is dropped whole, and the previous list stays.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        qWarning("KWin window list: the script sent an unreadable listing: %s",
                 qPrintable(error.errorString()));
        return std::nullopt;
    }
    QList<Window> windows;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        Window window;
        Toplevel& toplevel = window.toplevel;
        toplevel.handle = object.value(QStringLiteral("handle")).toString();
        // Entries without a handle cannot be closed or activated, so they are skipped.
        if (toplevel.handle.isEmpty())
            continue;
        // JSON numbers arrive as doubles, hence the cast; a Wayland window sends 0.
        toplevel.x11Window = static_cast<quint32>(object.value(QStringLiteral("x11Window")).toDouble());
        // A window is named by the desktop file KWin knows for it, else by its class. KWin keeps an
        // X11 window's class lowered, whatever case the window gave it.
        const QString desktopFile = object.value(QStringLiteral("desktopFileName")).toString();
        const QString resourceClass = object.value(QStringLiteral("resourceClass")).toString();
        // For example, an empty desktop file name, the class "firefox" and a nonzero x11Window
        // give the app id "firefox" with lowercasedClass true; a Wayland window with only a class
        // gives false.
        toplevel.appId = desktopFile.isEmpty() ? resourceClass : desktopFile;
        toplevel.lowercasedClass =
            desktopFile.isEmpty() && !resourceClass.isEmpty() && toplevel.x11Window != 0;
        toplevel.title = object.value(QStringLiteral("title")).toString();
        toplevel.pid = object.value(QStringLiteral("pid")).toInt();
        toplevel.focused = object.value(QStringLiteral("focused")).toBool();
        toplevel.minimized = object.value(QStringLiteral("minimized")).toBool();
        toplevel.dialog = object.value(QStringLiteral("dialog")).toBool();
        toplevel.parent = object.value(QStringLiteral("parent")).toString();
        toplevel.auxiliary = object.value(QStringLiteral("auxiliary")).toBool();
        // A listing without the key counts as closeable.
        window.closeable = object.value(QStringLiteral("closeable")).toBool(true);
        windows.append(window);
    }
    return windows;
}

void KWinToplevelSource::receiveListing(const QString& listing) {
    std::optional<QList<Window>> read = readListing(listing);
    if (!read)
        return;
    QList<Window> windows = std::move(*read);
    // Compared element by element in the script's stacking order, so a change of order alone
    // counts as a difference. The first listing after a load always counts.
    const bool differs =
        !m_connected || windows.size() != m_windows.size() ||
        !std::equal(windows.begin(), windows.end(), m_windows.begin(), [](const Window& a, const Window& b) {
            return a.toplevel == b.toplevel && a.closeable == b.closeable;
        });
    m_windows = std::move(windows);
    // The script runs, so KWin has read it: the file is no longer needed (the answer to our call to
    // run it may still be on its way). From now on it is watched.
    if (!m_connected) {
        removeScriptFile();
        scheduleCheck();
    }
    m_connected = true;
    m_failure.clear();
    // Identical listings, which the script sends on every window signal, emit nothing.
    if (differs)
        Q_EMIT changed();
}

void KWinToplevelSource::scheduleCheck() {
    // One chain of checks at a time: a newer one replaces any still pending.
    const quint64 serial = ++m_checks;
    Clock::current().singleShot(scriptCheckInterval, &m_checkTimer, [this, serial] {
        if (serial == m_checks)
            checkScript();
    });
}

void KWinToplevelSource::checkScript() {
    // Not while the script is being loaded or KWin is away: the listing or the owner's change
    // takes it from there.
    if (!m_connected || m_kwin.isEmpty())
        return;
    QDBusMessage ask = QDBusMessage::createMethodCall(kwinService, QStringLiteral("/Scripting"),
                                                      scriptingInterface, QStringLiteral("isScriptLoaded"));
    ask.setArguments({m_scriptName});
    auto* asking = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    // The reply is ignored if the source was disconnected or a newer chain started while the
    // question was out.
    const quint64 serial = m_checks;
    connect(asking, &QDBusPendingCallWatcher::finished, this, [this, serial](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // A KWin that does not answer is no sign the script went; its owner's change would be.
        const bool gone = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                          !reply.arguments().constFirst().toBool();
        if (!m_connected || serial != m_checks)
            return;
        if (!gone) {
            scheduleCheck();
            return;
        }
        qWarning("KWin window list: the script %s was unloaded; loading it again", qPrintable(m_scriptName));
        m_connected = false;
        m_windows.clear();
        Q_EMIT changed();
        // The same path as at start-up, with the old list already dropped and listeners told.
        load();
    });
}

bool KWinToplevelSource::isConnected() const {
    // True from the first listing after a load until KWin leaves or the script is found unloaded.
    return m_connected;
}

bool KWinToplevelSource::hasAnswered() const {
    // True once there is either a listing or a recorded failure; a failure alone still leaves
    // isConnected() false.
    return m_connected || !m_failure.isEmpty();
}

// A copy of the last listing; it is empty while not connected, even if a stale list remains after
// fail().
QList<Toplevel> KWinToplevelSource::toplevels() {
    QList<Toplevel> toplevels;
    if (!m_connected)
        return toplevels;
    toplevels.reserve(m_windows.size());
    for (const Window& window : std::as_const(m_windows))
        toplevels.append(window.toplevel);
    return toplevels;
}

bool KWinToplevelSource::close(const QString& handle) {
    const auto window = std::find_if(m_windows.cbegin(), m_windows.cend(),
                                     [&](const Window& w) { return w.toplevel.handle == handle; });
    // Windows KWin marks as not closeable are refused here, before anything is sent.
    if (!m_connected || window == m_windows.cend() || !window->closeable)
        return false;
    // XWayland windows are closed only when they accept the close request.
    if (window->toplevel.x11Window != 0 && !m_closeCheck.takesCloseRequest(window->toplevel.x11Window))
        return false;
    // True means the action was queued, not that the window closed; the new listing shows the
    // result.
    return send(QStringLiteral("close"), handle);
}

bool KWinToplevelSource::activate(const QString& handle) {
    const bool known = std::any_of(m_windows.cbegin(), m_windows.cend(),
                                   [&](const Window& w) { return w.toplevel.handle == handle; });
    if (!m_connected || !known)
        return false;
    return send(QStringLiteral("activate"), handle);
}

// Always true. The action reaches the script with the next reply to a held call, and the script
// skips a handle it no longer has.
bool KWinToplevelSource::send(const QString& action, const QString& handle) {
    m_peer->queue(QJsonObject{{QStringLiteral("action"), action}, {QStringLiteral("handle"), handle}});
    return true;
}

} // namespace marlek

#include "KWinToplevelSource.moc"
