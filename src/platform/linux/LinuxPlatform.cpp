#include "platform/linux/LinuxPlatform.h"

#include "platform/BackgroundProcessInfo.h"
#include "platform/linux/CanberraSound.h"
#include "platform/linux/DBusPowerAssertionSource.h"
#include "platform/linux/GioTrash.h"
#include "platform/linux/KGlobalAccelHotKey.h"
#include "platform/linux/LinuxHardwareSource.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/LinuxSystemLanguageModel.h"
#include "platform/linux/PulseAudioActivitySource.h"
#include "platform/linux/X11HotKey.h"
#include "platform/linux/X11WindowActivation.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XdgLoginItemService.h"

namespace marlek {

namespace {

// KDE Plasma on Wayland, where no program may take keys for itself and the desktop's own shortcut
// service holds the hot key for us.
bool isPlasmaOnWayland() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland") &&
           desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

} // namespace

void installLinuxPlatform() {
    // The user defaults and the preferred languages need nothing beyond their portable
    // implementations, which the layer uses unless told otherwise.
    HardwareSource::setCurrent(std::make_shared<LinuxHardwareSource>());
    SystemLanguageModel::setDefaultModel(std::make_shared<LinuxSystemLanguageModel>());
    Trash::setCurrent(std::make_shared<GioTrash>());
    Sound::setCurrent(std::make_shared<CanberraSound>());
    if (isPlasmaOnWayland())
        HotKey::setShared(std::make_shared<KGlobalAccelHotKey>());
    else
        HotKey::setShared(std::make_shared<X11HotKey>());
    WindowActivation::setCurrent(std::make_shared<X11WindowActivation>());
    LoginItemService::setCurrent(std::make_shared<XdgLoginItemService>(QStringLiteral(VESK_BUNDLE_ID)));
    // Reading a footprint takes time in proportion to the memory the process uses: measured on a
    // worker thread, answered from the last measurement.
    ProcessInfo::setCurrent(std::make_shared<BackgroundProcessInfo>(std::make_shared<LinuxProcessInfo>()));
    auto workspace = std::make_shared<X11Workspace>();
    Workspace::setShared(workspace);
    // Both start talking to their services at once, so that the first snapshot has answers.
    AudioActivitySource::setCurrent(std::make_shared<PulseAudioActivitySource>());
    PowerAssertionSource::setCurrent(std::make_shared<DBusPowerAssertionSource>(
        [workspace = std::weak_ptr<X11Workspace>(workspace)](quint32 window) -> std::optional<qint32> {
            const auto alive = workspace.lock();
            return alive ? alive->processOwningWindow(window) : std::nullopt;
        }));
}

} // namespace marlek
