/*
 * Collects the processes that hold off sleep or idle, from logind's inhibitor list on the system
 * bus and the GNOME session manager's inhibitors on the session bus, and caches the results of the
 * last finished round of questions. The constructor starts the first round. Each call to
 * pidsPreventingSleep answers from the cache and then starts another round unless one is running.
 * A round asks both buses at once, stores logind's pids as soon as they arrive, then waits for the
 * per-inhibitor answers of the session manager, and only then clears the querying flag and emits
 * answered().
 */
#include "platform/linux/DBusPowerAssertionSource.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QPointer>

namespace marlek {

namespace {

// Each call gives up after five seconds with an error reply, so a round ends even when a service
// never answers.
constexpr int kCallTimeoutMs = 5000;
// These are the suspend and idle bits of the session manager's inhibit flags.
constexpr quint32 kSuspendFlag = 4;
constexpr quint32 kIdleFlag = 8;

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kSessionManagerService = QStringLiteral("org.gnome.SessionManager");
const QString kInhibitorInterface = QStringLiteral("org.gnome.SessionManager.Inhibitor");

// A call that never starts a service: a missing one simply adds nothing.
QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                  const QString& method) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setAutoStartService(false);
    return message;
}

// The user's session bus, only when there is one to join: asking Qt for it otherwise may start a
// bus of its own (X11 autolaunch).
QDBusConnection sessionBusIfAny() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // The bus is joined when its address is given or the runtime folder holds a "bus" socket path;
    // otherwise the connection returned has a name that was never connected.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
        (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime + "/bus")).exists()))
        return QDBusConnection::sessionBus();
    return QDBusConnection(QStringLiteral("marlek-vesk-no-session-bus"));
}

// The single argument of a successful answer, when it has the expected signature.
std::optional<QVariant> answer(const QDBusMessage& reply, const char* signature) {
    // An error reply, a timeout, a wrong signature or a wrong argument count all yield none, so
    // callers treat an unreadable answer like a missing service.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String(signature) ||
        reply.arguments().size() != 1)
        return std::nullopt;
    return reply.arguments().first();
}

void registerTypes() {
    // The static initializer makes the registration run once per process, before any reply is read
    // into inhibitor lists.
    static const bool registered = [] {
        qDBusRegisterMetaType<PowerHolds::LogindInhibitor>();
        qDBusRegisterMetaType<QList<PowerHolds::LogindInhibitor>>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

namespace PowerHolds {

bool preventsSleep(const LogindInhibitor& inhibitor) {
    // Only blocking holds count: e.g. what "shutdown:sleep" in mode "block" counts, and the same
    // in mode "delay" does not. Splitting on colons matches whole words only.
    if (inhibitor.mode != QLatin1String("block"))
        return false;
    const QStringList what = inhibitor.what.split(QLatin1Char(':'));
    return what.contains(QLatin1String("sleep")) || what.contains(QLatin1String("idle"));
}

bool preventsSleep(const SessionInhibitor& inhibitor) {
    // E.g. flags 12 or 4 count, but 3 (logout and user switch) does not.
    return (inhibitor.flags & (kSuspendFlag | kIdleFlag)) != 0;
}

QSet<qint32> pidsWithAppId(const QString& appId, const QHash<qint32, QString>& listedApps) {
    // E.g. " org.gnome.Foo.Desktop " becomes "org.gnome.Foo" (the suffix test ignores case) and
    // matches a listed "ORG.GNOME.FOO"; an id that is empty after trimming names no process.
    QString id = appId.trimmed();
    if (id.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive))
        id.chop(8);
    QSet<qint32> pids;
    if (id.isEmpty())
        return pids;
    for (auto it = listedApps.cbegin(); it != listedApps.cend(); ++it) {
        if (it.value().compare(id, Qt::CaseInsensitive) == 0)
            pids.insert(it.key());
    }
    return pids;
}

QDBusArgument& operator<<(QDBusArgument& argument, const LogindInhibitor& inhibitor) {
    // The fields follow the a(ssssuu) signature; both operators must keep this order for the
    // registered type to read logind's answer.
    argument.beginStructure();
    argument << inhibitor.what << inhibitor.who << inhibitor.why << inhibitor.mode << inhibitor.uid
             << inhibitor.pid;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, LogindInhibitor& inhibitor) {
    argument.beginStructure();
    argument >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> inhibitor.uid >>
        inhibitor.pid;
    argument.endStructure();
    return argument;
}

} // namespace PowerHolds

DBusPowerAssertionSource::DBusPowerAssertionSource(WindowOwner windowOwner)
    : DBusPowerAssertionSource(QDBusConnection::systemBus(), sessionBusIfAny(), std::move(windowOwner)) {}

DBusPowerAssertionSource::DBusPowerAssertionSource(QDBusConnection system, QDBusConnection session,
                                                   WindowOwner windowOwner)
    : m_system(std::move(system))
    , m_session(std::move(session))
    , m_windowOwner(std::move(windowOwner)) {
    registerTypes();
    // The first round starts at construction, so hasAnswered() becomes true without anyone calling
    // pidsPreventingSleep.
    refresh();
}

DBusPowerAssertionSource::~DBusPowerAssertionSource() = default;

QSet<qint32> DBusPowerAssertionSource::pidsPreventingSleep(const QHash<qint32, QString>& listedApps) {
    // The result comes from earlier rounds, and the refresh below only serves later calls; calls
    // made before the first answered() return an empty set.
    QSet<qint32> pids = m_logindPids;
    for (const Hold& hold : m_sessionHolds) {
        if (hold.windowOwner)
            pids.insert(*hold.windowOwner);
        pids.unite(PowerHolds::pidsWithAppId(hold.appId, listedApps));
    }
    refresh();
    return pids;
}

void DBusPowerAssertionSource::refresh() {
    // While a round is in flight, further refreshes are dropped, not queued; the first call after
    // answered() starts the next round.
    if (m_querying)
        return;
    m_querying = true;
    // The returned task is not kept. The round continues from the event loop, and m_querying stays
    // true until it reaches its end.
    queryRound(); // runs on by itself; its end is announced by answered()
}

QCoro::Task<> DBusPowerAssertionSource::queryRound() {
    // After each await the guard shows whether the object was destroyed while waiting; if so, the
    // coroutine stops without touching members.
    const QPointer<DBusPowerAssertionSource> self(this);
    // Both services are asked at once; the session manager's answer needs further questions.
    const QDBusPendingCall logind = m_system.asyncCall(
        call(kLogindService, QStringLiteral("/org/freedesktop/login1"),
             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")),
        kCallTimeoutMs);
    // This is started before logind's reply is awaited, so the session manager's questions run
    // alongside; its result is taken afterwards.
    QCoro::Task<QList<Hold>> sessionHolds = querySessionManager();

    const QDBusMessage logindReply = co_await logind;
    if (!self)
        co_return;
    QSet<qint32> logindPids;
    if (const std::optional<QVariant> value = answer(logindReply, "a(ssssuu)")) {
        QList<PowerHolds::LogindInhibitor> inhibitors;
        value->value<QDBusArgument>() >> inhibitors;
        for (const PowerHolds::LogindInhibitor& inhibitor : inhibitors) {
            if (PowerHolds::preventsSleep(inhibitor) && inhibitor.pid > 0)
                logindPids.insert(qint32(inhibitor.pid));
        }
    }
    // Stored before the session holds arrive, so a call in between sees the new logind pids with
    // the previous round's session holds.
    m_logindPids = logindPids;

    QList<Hold> holds = co_await sessionHolds;
    if (!self)
        co_return;
    m_sessionHolds = std::move(holds);
    m_querying = false;
    m_answered = true;
    Q_EMIT answered();
}

QCoro::Task<QList<DBusPowerAssertionSource::Hold>> DBusPowerAssertionSource::querySessionManager() {
    const QPointer<DBusPowerAssertionSource> self(this);
    const QDBusConnection bus = m_session;
    const WindowOwner windowOwner = m_windowOwner;
    QList<Hold> holds;

    const QDBusPendingCall listing =
        bus.asyncCall(call(kSessionManagerService, QStringLiteral("/org/gnome/SessionManager"),
                           kSessionManagerService, QStringLiteral("GetInhibitors")),
                      kCallTimeoutMs);
    const QDBusMessage listReply = co_await listing;
    const std::optional<QVariant> paths = answer(listReply, "ao");
    // A missing or unreadable listing gives no holds, which ends the session part of the round.
    if (!paths || !self)
        co_return holds;
    QList<QDBusObjectPath> inhibitorPaths;
    paths->value<QDBusArgument>() >> inhibitorPaths;

    struct Pending {
        QDBusPendingCall appId, flags, xid;
    };
    QList<Pending> pending;
    // All three questions of every inhibitor are sent before any answer is awaited, so the answers
    // come back in parallel and are not fetched one at a time.
    for (const QDBusObjectPath& path : inhibitorPaths) {
        const auto ask = [&](const char* method) {
            return bus.asyncCall(
                call(kSessionManagerService, path.path(), kInhibitorInterface, QString::fromLatin1(method)),
                kCallTimeoutMs);
        };
        pending.append({ask("GetAppId"), ask("GetFlags"), ask("GetToplevelXid")});
    }
    for (const Pending& inhibitor : pending) {
        const QDBusMessage appIdReply = co_await inhibitor.appId;
        const QDBusMessage flagsReply = co_await inhibitor.flags;
        const QDBusMessage xidReply = co_await inhibitor.xid;
        if (!self)
            co_return holds;
        const std::optional<QVariant> flags = answer(flagsReply, "u");
        if (!flags) // an inhibitor that went away meanwhile, or an answer we cannot read
            continue;
        // The flags decide whether the inhibitor counts. A missing app id stays empty and a
        // missing window stays 0, and the matching and owner lookup below then skip them.
        PowerHolds::SessionInhibitor session{.flags = flags->toUInt()};
        if (const std::optional<QVariant> appId = answer(appIdReply, "s"))
            session.appId = appId->toString();
        if (const std::optional<QVariant> xid = answer(xidReply, "u"))
            session.toplevelXid = xid->toUInt();
        if (!PowerHolds::preventsSleep(session))
            continue;
        Hold hold{.appId = session.appId};
        // A window id of 0 names no window; without a callback, the hold can still count through
        // its app id.
        if (session.toplevelXid != 0 && windowOwner)
            hold.windowOwner = windowOwner(session.toplevelXid);
        holds.append(hold);
    }
    co_return holds;
}

} // namespace marlek
