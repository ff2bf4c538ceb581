/*
 * Lists GNOME Shell's windows and closes or raises them by calling the extension's List, Close and
 * Activate methods at the unique bus name that owns org.gnome.Shell, blocking up to kAnswerMs on
 * each call. The extension's Changed signal and every change of owner are passed on as changed().
 * Nothing is cached: toplevels(), close() and isConnected() each ask the shell again, and a call
 * with no known owner, an error, a reply from another sender or an unexpected signature yields
 * nothing.
 */
#include "platform/linux/wayland/GnomeToplevelSource.h"

#include "core/Lang.h"
#include "platform/Paths.h"
#include "platform/linux/wayland/GnomeShellExtension.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <algorithm>

namespace marlek {

namespace {

// Failed calls are logged only at debug level, which this category hides unless it is enabled;
// answers from the wrong sender or with the wrong types are logged as warnings.
Q_LOGGING_CATEGORY(lcGnome, "vesk.gnome.windows", QtWarningMsg)

const QString kShell = QStringLiteral("org.gnome.Shell");
const QString kPath = QStringLiteral("/com/marlek/Vesk/Windows");
const QString kInterface = QStringLiteral("com.marlek.Vesk.Windows1");
// The shell answers from its main loop; one that takes longer than this is busy or hung, and a
// caller on the main thread must not wait for it.
constexpr int kAnswerMs = 2000;
// The reply signature of List: an array of (handle, app id, title, pid, focused, minimized,
// dialog, parent, auxiliary, X11 window id), streamed in exactly this order by toplevels().
const QString kListed = QStringLiteral("a(sssibbbsbu)");

} // namespace

GnomeToplevelSource::GnomeToplevelSource(const QDBusConnection& bus, QByteArray x11Display, QObject* parent)
    : ToplevelSource(parent)
    , m_bus(bus)
    , m_closeCheck(std::move(x11Display), this) {
    // Without a bus, no watcher or subscription is made and m_owner stays empty, so every call()
    // returns nothing and the source reports no windows.
    if (!m_bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(kShell, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { ownerChanged(owner); });
    if (QDBusConnectionInterface* daemon = m_bus.interface()) {
        // The owner at construction time. An unowned name leaves m_owner empty until the watcher
        // reports a shell that arrived.
        const QDBusReply<QString> owner = daemon->serviceOwner(kShell);
        if (owner.isValid())
            m_owner = owner.value();
    }
    // Qt delivers a signal subscribed under a well-known name only when it comes from that name's
    // owner.
    m_bus.connect(kShell, kPath, kInterface, QStringLiteral("Changed"), this, SLOT(onChanged()));
}

GnomeToplevelSource::~GnomeToplevelSource() {
    if (m_bus.isConnected())
        m_bus.disconnect(kShell, kPath, kInterface, QStringLiteral("Changed"), this, SLOT(onChanged()));
}

std::unique_ptr<GnomeToplevelSource> GnomeToplevelSource::start(const QDBusConnection& bus, bool setUp) {
    // The source is returned even when the extension cannot be prepared; it simply answers nothing
    // until the shell serves the interface.
    auto source = std::make_unique<GnomeToplevelSource>(bus);
    if (!setUp)
        return source;
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // `answering` is whether List already succeeds, that is, whether the running shell has the
    // extension loaded. The lambda runs during prepare() only, and `told` is moved on to tell().
    GnomeShellExtension::prepare(bus, source->isConnected(), dataHome, [&bus](std::function<void()> told) {
        GnomeShellExtension::tell(bus, logOutText(), std::move(told));
    });
    return source;
}

QString GnomeToplevelSource::logOutText() {
    return L("請登出再登入一次，MARLEK Vesk 才能在 GNOME 上看到並關閉 App");
}

// An empty owner means the shell left the bus; every call then returns nothing until a new owner
// appears.
void GnomeToplevelSource::ownerChanged(const QString& owner) {
    m_owner = owner;
    // A shell that went or came (a restart) has a different set of windows.
    Q_EMIT changed();
}

void GnomeToplevelSource::onChanged() {
    Q_EMIT changed();
}

std::optional<QDBusMessage> GnomeToplevelSource::call(const QString& method, const QVariantList& arguments,
                                                      const QString& signature) const {
    // With no known owner there is no one to ask.
    if (m_owner.isEmpty())
        return std::nullopt;
    // Addressed to the unique name rather than org.gnome.Shell, so a process that takes over the
    // well-known name later never receives it.
    QDBusMessage message = QDBusMessage::createMethodCall(m_owner, kPath, kInterface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, kAnswerMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCDebug(lcGnome) << method << "failed:" << reply.errorName() << reply.errorMessage();
        return std::nullopt;
    }
    // The signature check guards the QDBusArgument reads in toplevels() and the toBool() in
    // close() and activate() against a reply of other types.
    if (reply.service() != m_owner || reply.signature() != signature) {
        qCWarning(lcGnome) << method << "answered by" << reply.service() << "with" << reply.signature()
                           << "instead of the shell's" << signature;
        return std::nullopt;
    }
    return reply;
}

bool GnomeToplevelSource::isConnected() const {
    // A full blocking List round trip, so this can take up to kAnswerMs.
    return call(QStringLiteral("List"), {}, kListed).has_value();
}

QList<Toplevel> GnomeToplevelSource::toplevels() {
    const auto reply = call(QStringLiteral("List"), {}, kListed);
    if (!reply)
        return {};
    QList<Toplevel> windows;
    // call() has already checked the signature against kListed, so the structure read here matches
    // it field by field.
    const QDBusArgument list = reply->arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Toplevel window;
        list.beginStructure();
        list >> window.handle >> window.appId >> window.title >> window.pid >> window.focused >>
            window.minimized >> window.dialog >> window.parent >> window.auxiliary >> window.x11Window;
        list.endStructure();
        windows.append(window);
    }
    list.endArray();
    return windows;
}

bool GnomeToplevelSource::close(const QString& handle) {
    // The list is fetched anew, so a handle that has gone since the caller last looked returns
    // false without any Close call.
    const QList<Toplevel> windows = toplevels();
    const auto window =
        std::find_if(windows.cbegin(), windows.cend(), [&](const Toplevel& w) { return w.handle == handle; });
    // A nonzero X11 window id marks an XWayland window; it is closed only when it accepts the
    // close request.
    if (window == windows.cend() ||
        (window->x11Window != 0 && !m_closeCheck.takesCloseRequest(window->x11Window)))
        return false;
    const auto reply = call(QStringLiteral("Close"), {handle}, QStringLiteral("b"));
    // The extension's own boolean result; no reply also gives false.
    return reply && reply->arguments().constFirst().toBool();
}

bool GnomeToplevelSource::activate(const QString& handle) {
    const auto reply = call(QStringLiteral("Activate"), {handle}, QStringLiteral("b"));
    return reply && reply->arguments().constFirst().toBool();
}

} // namespace marlek
