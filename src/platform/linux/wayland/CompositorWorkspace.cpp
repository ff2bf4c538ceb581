#include "platform/linux/wayland/CompositorWorkspace.h"

#include "platform/linux/CloseRequest.h"
#include "platform/linux/ProcFs.h"

#include <QSet>
#include <algorithm>

namespace marlek {

namespace {

// What a window's application id tells of the application behind it. A Wayland client names its
// desktop entry (some with the ".desktop" suffix), an XWayland window its class: either way it is
// tried as the entry's id first, then against StartupWMClass and the entry ids in any case.
WindowClass windowClassOf(const Toplevel& window) {
    QString appId = window.appId;
    if (appId.endsWith(QLatin1String(".desktop")))
        appId.chop(8);
    return WindowClass{.gtkApplicationId = appId,
                       .instance = appId,
                       .className = appId,
                       .lowercased = window.lowercasedClass};
}

// How long a reopened application is watched: a splash screen and a main window may follow each
// other after its first window; an application may take long to show any.
constexpr std::chrono::seconds settleAfterFirstWindow{5};
constexpr std::chrono::seconds waitForFirstWindow{30};

} // namespace

CompositorWorkspace::CompositorWorkspace(std::unique_ptr<ToplevelSource> source)
    : m_source(std::move(source))
    , m_events(*this, [this](qint32 pid, quint64 startTime) { m_identities.forget(pid, startTime); }) {
    connect(m_source.get(), &ToplevelSource::changed, this, [this] {
        // A burst of changes is listed once.
        if (m_rescanScheduled)
            return;
        m_rescanScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_rescanScheduled = false;
                sourceChanged();
            },
            Qt::QueuedConnection);
    });
    sourceChanged();
}

CompositorWorkspace::~CompositorWorkspace() = default;

bool CompositorWorkspace::isConnected() const {
    return m_source->isConnected();
}

void CompositorWorkspace::sourceChanged() {
    if (!m_source->isConnected())
        return;
    const Listing listing = scan();
    m_events.noteActive(listing.focused);
    // What is there at the first answer of the compositor is not news, however late it came.
    m_events.startAnnouncing();
}

CompositorWorkspace::Listing CompositorWorkspace::scan() {
    if (!m_source->isConnected())
        return {};
    const QList<Toplevel> toplevels = m_source->toplevels();

    QSet<QString> current;
    for (const Toplevel& window : toplevels) {
        current.insert(window.handle);
        if (!m_firstSeen.contains(window.handle))
            m_firstSeen.insert(window.handle, m_seen++);
    }
    m_firstSeen.removeIf([&](auto it) { return !current.contains(it.key()); });

    // Windows whose owner the compositor cannot tell belong to no application.
    QHash<qint32, QList<Toplevel>> byPid;
    for (const Toplevel& window : toplevels) {
        if (window.pid > 0)
            byPid[window.pid].append(window);
    }
    const auto firstSeen = [&](qint32 pid) {
        quint64 first = std::numeric_limits<quint64>::max();
        for (const Toplevel& window : byPid[pid])
            first = std::min(first, m_firstSeen.value(window.handle));
        return first;
    };
    QList<qint32> order = byPid.keys();
    std::sort(order.begin(), order.end(), [&](qint32 a, qint32 b) { return firstSeen(a) < firstSeen(b); });

    std::optional<DesktopEntries> entries; // read only when a new process needs them
    Listing listing;
    QList<RunningApplication> facts;
    for (qint32 pid : order) {
        const auto stat = ProcFs::stat(pid);
        if (!stat || stat->hasEnded())
            continue; // its windows go as soon as the compositor notices
        const QList<Toplevel>& windows = byPid[pid];
        // The application id of its oldest window that names one.
        QList<Toplevel> byAge = windows;
        std::stable_sort(byAge.begin(), byAge.end(), [&](const Toplevel& a, const Toplevel& b) {
            return m_firstSeen.value(a.handle) < m_firstSeen.value(b.handle);
        });
        const auto named =
            std::find_if(byAge.begin(), byAge.end(), [](const Toplevel& w) { return !w.appId.isEmpty(); });
        const WindowClass windowClass = named == byAge.end() ? WindowClass{} : windowClassOf(*named);

        App app{m_identities.identify(pid, *stat, windowClass, entries).facts(pid), windows};
        app.facts.activationPolicy =
            std::any_of(windows.begin(), windows.end(), [](const Toplevel& w) { return !w.auxiliary; })
                ? ActivationPolicy::regular
                : ActivationPolicy::accessory;
        app.facts.isHidden =
            std::all_of(windows.begin(), windows.end(), [](const Toplevel& w) { return w.minimized; });
        if (std::any_of(windows.begin(), windows.end(), [](const Toplevel& w) { return w.focused; }))
            listing.focused = app.facts;
        facts.append(app.facts);
        listing.apps.append(app);
    }
    m_identities.forgetEnded(QSet<qint32>(order.begin(), order.end()));
    m_events.watch(facts);
    if (!m_launches.isEmpty())
        keepFocus(toplevels);
    return listing;
}

std::optional<CompositorWorkspace::App> CompositorWorkspace::listed(const RunningApplication& app) {
    if (!m_source->isConnected() || !ProcFs::isAlive(app.processIdentifier, app.processStartTime))
        return std::nullopt;
    for (const App& running : scan().apps) {
        if (running.facts.isSameProcess(app))
            return running;
    }
    return std::nullopt;
}

std::optional<qint32> CompositorWorkspace::processOwningWindow(quint32 x11Window) {
    if (x11Window == 0 || !m_source->isConnected())
        return std::nullopt;
    for (const Toplevel& window : m_source->toplevels()) {
        if (window.x11Window == x11Window && window.pid > 0)
            return window.pid;
    }
    return std::nullopt;
}

QList<RunningApplication> CompositorWorkspace::runningApplications() {
    QList<RunningApplication> apps;
    for (const App& app : scan().apps)
        apps.append(app.facts);
    return apps;
}

std::optional<RunningApplication> CompositorWorkspace::frontmostApplication() {
    return scan().focused;
}

std::optional<RunningApplication> CompositorWorkspace::runningApplicationWithProcessIdentifier(qint32 pid) {
    for (const App& app : scan().apps) {
        if (app.facts.processIdentifier == pid)
            return app.facts;
    }
    if (!m_source->isConnected())
        return std::nullopt;
    // An application that lives on without windows, as long as it is the same process.
    const auto identity = m_identities.find(pid);
    if (!identity || !ProcFs::isAlive(pid, identity->startTime))
        return std::nullopt;
    return identity->facts(pid);
}

QHash<qint32, int> CompositorWorkspace::onScreenWindowCounts() {
    QHash<qint32, int> counts;
    for (const App& app : scan().apps) {
        const auto shown = std::count_if(app.windows.begin(), app.windows.end(),
                                         [](const Toplevel& w) { return !w.minimized && !w.auxiliary; });
        if (shown > 0)
            counts.insert(app.facts.processIdentifier, int(shown));
    }
    return counts;
}

bool CompositorWorkspace::terminate(const RunningApplication& app) {
    const auto running = listed(app);
    if (!running)
        return false;
    QList<CloseRequest::Window<QString>> windows;
    for (const Toplevel& window : running->windows)
        windows.append({.id = window.handle, .dialog = window.dialog, .parent = window.parent});
    int delivered = 0;
    for (const QString& handle : CloseRequest::targets(windows)) {
        if (m_source->close(handle))
            ++delivered;
    }
    return delivered > 0;
}

bool CompositorWorkspace::activate(const RunningApplication& app) {
    const auto running = listed(app);
    if (!running)
        return false;
    // Its most recent window: the highest in the stacking order, an ordinary one when it has any.
    const auto ordinary = std::find_if(running->windows.crbegin(), running->windows.crend(),
                                       [](const Toplevel& w) { return !w.auxiliary; });
    const Toplevel& chosen = ordinary != running->windows.crend() ? *ordinary : running->windows.back();
    return m_source->activate(chosen.handle);
}

QCoro::Task<OpenApplicationResult> CompositorWorkspace::openApplication(QString bundleLocation) {
    if (!m_source->isConnected())
        co_return OpenApplicationResult{
            .error = QStringLiteral("cannot open %1: the compositor does not answer").arg(bundleLocation)};
    QString focused;
    for (const Toplevel& window : m_source->toplevels()) {
        if (window.focused)
            focused = window.handle;
    }
    // Started without an activation token, a compositor keeps the new windows from taking the focus
    // where it can; where it does not, the focus is given back.
    const Launched launched = launch(bundleLocation);
    if (launched.error)
        co_return OpenApplicationResult{.error = launched.error};
    const OpenApplicationResult result = launchedApplication(bundleLocation, launched.pid, m_identities);
    if (result.application && !result.application->isTerminated && !focused.isEmpty())
        m_launches.append(Launch{.pid = result.application->processIdentifier,
                                 .startTime = result.application->processStartTime,
                                 .keep = focused,
                                 .begun = Clock::now()});
    co_return result;
}

void CompositorWorkspace::keepFocus(const QList<Toplevel>& windows) {
    const Clock::time_point now = Clock::now();
    const auto focused =
        std::find_if(windows.begin(), windows.end(), [](const Toplevel& w) { return w.focused; });
    QSet<qint32> launched;
    for (const Launch& launch : std::as_const(m_launches))
        launched.insert(launch.pid);
    QString giveBackTo;
    for (auto it = m_launches.begin(); it != m_launches.end();) {
        const auto own = [&](const Toplevel& w) { return w.pid == it->pid; };
        if (!it->firstWindow && std::any_of(windows.begin(), windows.end(), own))
            it->firstWindow = now;
        const bool settled = it->firstWindow ? now - *it->firstWindow > settleAfterFirstWindow
                                             : now - it->begun > waitForFirstWindow;
        const bool keepIsGone = std::none_of(windows.begin(), windows.end(),
                                             [&](const Toplevel& w) { return w.handle == it->keep; });
        if (settled || keepIsGone || !ProcFs::isAlive(it->pid, it->startTime)) {
            it = m_launches.erase(it);
            continue;
        }
        if (focused != windows.end() && own(*focused)) {
            giveBackTo = it->keep;
        } else if (focused != windows.end() && focused->handle != it->keep &&
                   !launched.contains(focused->pid)) {
            // The user moved the focus elsewhere: that is where it belongs now.
            it = m_launches.erase(it);
            continue;
        }
        ++it;
    }
    if (!giveBackTo.isEmpty())
        m_source->activate(giveBackTo);
}

} // namespace marlek
