#include "platform/linux/LinuxPlatform.h"

#include "platform/BackgroundProcessInfo.h"
#include "platform/linux/CanberraSound.h"
#include "platform/linux/DBusPowerAssertionSource.h"
#include "platform/linux/GioTrash.h"
#include "platform/linux/LinuxHardwareSource.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/LinuxSystemLanguageModel.h"
#include "platform/linux/PulseAudioActivitySource.h"
#include "platform/linux/WorkspaceChoice.h"
#include "platform/linux/XdgLoginItemService.h"
#include "platform/linux/wayland/CompositorWindowActivation.h"
#include "platform/linux/wayland/CompositorWorkspace.h"
#include "platform/linux/wayland/GnomeHotKey.h"
#include "platform/linux/wayland/GnomeToplevelSource.h"
#include "platform/linux/wayland/KGlobalAccelHotKey.h"
#include "platform/linux/wayland/KWinToplevelSource.h"
#include "platform/linux/wayland/SwayToplevelSource.h"
#include "platform/linux/x11/X11HotKey.h"
#include "platform/linux/x11/X11WindowActivation.h"
#include "platform/linux/x11/X11Workspace.h"

#include <QCoreApplication>

namespace marlek {

namespace {

// A Wayland session of the named desktop (XDG_CURRENT_DESKTOP may name several, e.g. "ubuntu:GNOME").
bool isWaylandDesktop(const QString& name) {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland") &&
           desktops.contains(name, Qt::CaseInsensitive);
}

// On Wayland no program may take keys for itself: KDE Plasma's global-shortcut service or GNOME's
// keyboard settings hold the hot key for us.
std::shared_ptr<HotKey> hotKeyForSession() {
    if (isWaylandDesktop(QStringLiteral("KDE")))
        return std::make_shared<KGlobalAccelHotKey>();
    if (isWaylandDesktop(QStringLiteral("GNOME")))
        return std::make_shared<GnomeHotKey>(QCoreApplication::applicationFilePath());
    return std::make_shared<X11HotKey>();
}

// Installs the workspace the session calls for, and returns who owns a window named by its X id.
template <typename W>
DBusPowerAssertionSource::WindowOwner install(std::shared_ptr<W> workspace) {
    Workspace::setShared(workspace);
    return [workspace = std::weak_ptr<W>(workspace)](quint32 window) -> std::optional<qint32> {
        const auto alive = workspace.lock();
        return alive ? alive->processOwningWindow(window) : std::nullopt;
    };
}

DBusPowerAssertionSource::WindowOwner
installActivatingThroughCompositor(std::unique_ptr<ToplevelSource> source) {
    auto workspace = std::make_shared<CompositorWorkspace>(std::move(source));
    WindowActivation::setCurrent(std::make_shared<CompositorWindowActivation>(
        &workspace->source(), std::make_shared<X11WindowActivation>()));
    return install(workspace);
}

DBusPowerAssertionSource::WindowOwner installWorkspace(DesktopRole role) {
    const WorkspaceChoice::Choice choice = WorkspaceChoice::choose(WorkspaceChoice::Session::current());
    if (!choice.warning.isEmpty())
        qWarning("%s", qPrintable(choice.warning));
    switch (choice.backend) {
    // sway only marks an X11 request from XWayland urgent, KWin's higher levels of focus-stealing
    // prevention refuse it when a Wayland window has the focus, and it leaves GNOME Shell's overview
    // in front of the window: our own windows are brought forward by the compositor itself (on GNOME
    // through the extension, which leaves the overview first).
    case WorkspaceChoice::Backend::sway:
        return installActivatingThroughCompositor(std::make_unique<SwayToplevelSource>());
    case WorkspaceChoice::Backend::kwin:
        return installActivatingThroughCompositor(std::make_unique<KWinToplevelSource>(
            QDBusConnection::sessionBus(), qgetenv("DISPLAY"),
            role == DesktopRole::instance ? KWinToplevelSource::pluginName()
                                          : KWinToplevelSource::guestPluginName()));
    case WorkspaceChoice::Backend::gnome:
        return installActivatingThroughCompositor(
            GnomeToplevelSource::start(QDBusConnection::sessionBus(), role == DesktopRole::instance));
    case WorkspaceChoice::Backend::x11:
        break;
    }
    return install(std::make_shared<X11Workspace>());
}

} // namespace

void installLinuxPlatform(DesktopRole role) {
    // The user defaults and the preferred languages need nothing beyond their portable
    // implementations, which the layer uses unless told otherwise.
    HardwareSource::setCurrent(std::make_shared<LinuxHardwareSource>());
    SystemLanguageModel::setDefaultModel(std::make_shared<LinuxSystemLanguageModel>());
    Trash::setCurrent(std::make_shared<GioTrash>());
    Sound::setCurrent(std::make_shared<CanberraSound>());
    // The instance holds the combination: a guest that took it would take it from the instance.
    HotKey::setShared(role == DesktopRole::instance ? hotKeyForSession()
                                                    : std::make_shared<UnavailableHotKey>());
    // The program's windows are on X11 in every session (XWayland on Wayland); the workspace's
    // choice may put the compositor in front of the X11 request.
    WindowActivation::setCurrent(std::make_shared<X11WindowActivation>());
    LoginItemService::setCurrent(std::make_shared<XdgLoginItemService>(QStringLiteral(VESK_BUNDLE_ID)));
    // Reading a footprint takes time in proportion to the memory the process uses: measured on a
    // worker thread, answered from the last measurement.
    ProcessInfo::setCurrent(std::make_shared<BackgroundProcessInfo>(std::make_shared<LinuxProcessInfo>()));
    const DBusPowerAssertionSource::WindowOwner windowOwner = installWorkspace(role);
    // Both start talking to their services at once, so that the first snapshot has answers.
    AudioActivitySource::setCurrent(std::make_shared<PulseAudioActivitySource>());
    PowerAssertionSource::setCurrent(std::make_shared<DBusPowerAssertionSource>(windowOwner));
}

} // namespace marlek
