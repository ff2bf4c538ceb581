#include "platform/linux/LinuxPlatform.h"

#include "platform/BackgroundProcessInfo.h"
#include "platform/linux/CanberraSound.h"
#include "platform/linux/DBusPowerAssertionSource.h"
#include "platform/linux/GioTrash.h"
#include "platform/linux/LinuxHardwareSource.h"
#include "platform/linux/LinuxSystemLanguageModel.h"
#include "platform/linux/PulseAudioActivitySource.h"
#include "platform/linux/XdgLoginItemService.h"
#include "platform/linux/wayland/CompositorWindowActivation.h"
#include "platform/linux/wayland/CompositorWorkspace.h"
#include "platform/linux/wayland/GnomeHotKey.h"
#include "platform/linux/wayland/KGlobalAccelHotKey.h"
#include "platform/linux/wayland/KWinToplevelSource.h"
#include "platform/linux/wayland/SwayToplevelSource.h"
#include "platform/linux/x11/X11HotKey.h"
#include "platform/linux/x11/X11WindowActivation.h"
#include "platform/linux/x11/X11Workspace.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Waits.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// Puts back the portable services, so that nothing installed here outlives the case.
void uninstall() {
    HardwareSource::setCurrent(nullptr);
    SystemLanguageModel::setDefaultModel(nullptr);
    Trash::setCurrent(nullptr);
    Sound::setCurrent(nullptr);
    HotKey::setShared(nullptr);
    LoginItemService::setCurrent(nullptr);
    ProcessInfo::setCurrent(nullptr);
    PowerAssertionSource::setCurrent(nullptr);
    AudioActivitySource::setCurrent(nullptr);
    Workspace::setShared(nullptr);
    WindowActivation::setCurrent(nullptr);
}

// Start-up installs the whole Linux layer, which talks to the display, the sound server and the
// buses at once. Here each of them is out of reach (the test main points the buses into the run
// folder, where nothing listens), so the test reaches nothing of whoever runs it.
TEST(LinuxPlatform, InstallsTheLinuxImplementationOfEveryService) {
    const test::ScopedEnvironment display("DISPLAY", QByteArray("vesk-no-such-host.invalid:97"));
    const test::ScopedEnvironment sound("PULSE_SERVER",
                                        "unix:" + QFile::encodeName(test::runFolder()) + "/no-sound-server");
    installLinuxPlatform();

    EXPECT_NE(dynamic_cast<const LinuxHardwareSource*>(&HardwareSource::current()), nullptr);
    EXPECT_NE(dynamic_cast<const LinuxSystemLanguageModel*>(&SystemLanguageModel::defaultModel()), nullptr);
    EXPECT_NE(dynamic_cast<const GioTrash*>(&Trash::current()), nullptr);
    EXPECT_NE(dynamic_cast<CanberraSound*>(&Sound::current()), nullptr);
    EXPECT_NE(dynamic_cast<X11HotKey*>(&HotKey::shared()), nullptr);
    EXPECT_NE(dynamic_cast<XdgLoginItemService*>(&LoginItemService::current()), nullptr);
    EXPECT_NE(dynamic_cast<const BackgroundProcessInfo*>(&ProcessInfo::current()), nullptr);
    const auto* workspace = dynamic_cast<X11Workspace*>(&Workspace::shared());
    ASSERT_NE(workspace, nullptr);
    EXPECT_FALSE(workspace->isConnected());
    EXPECT_TRUE(workspace->hasAnswered()) << "the X server is asked at every call";
    const auto* audio = dynamic_cast<PulseAudioActivitySource*>(&AudioActivitySource::current());
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->isReady());
    // No server at the address: there is nothing to wait for.
    EXPECT_TRUE(test::waitUntil([&] { return audio->hasAnswered(); }));
    const auto* power = dynamic_cast<DBusPowerAssertionSource*>(&PowerAssertionSource::current());
    ASSERT_NE(power, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return power->hasAnswered(); })) << "the missing buses answered";

    uninstall();
}

// On Wayland the desktop's own shortcut settings hold the hot key; elsewhere the X server does. Our
// windows are brought forward through the compositor on KDE Plasma and GNOME, which may refuse or
// hide the X11 request there.
TEST(LinuxPlatform, TheHotKeyAndOurWindowsActivationGoWhereTheSessionsDesktopKeepsThem) {
    const test::ScopedEnvironment display("DISPLAY", QByteArray("vesk-no-such-host.invalid:97"));
    const test::ScopedEnvironment sound("PULSE_SERVER",
                                        "unix:" + QFile::encodeName(test::runFolder()) + "/no-sound-server");
    enum class Kind { x11, kde, gnome };
    struct Case {
        QByteArray sessionType;
        QByteArray desktop;
        Kind kind;
    };
    const Case cases[] = {
        {"wayland", "GNOME", Kind::gnome}, {"wayland", "ubuntu:GNOME", Kind::gnome},
        {"wayland", "KDE", Kind::kde},     {"x11", "GNOME", Kind::x11},
        {"x11", "KDE", Kind::x11},         {"wayland", "XFCE", Kind::x11},
        {"", "GNOME", Kind::x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sessionType.toStdString() + " " + c.desktop.toStdString());
        const test::ScopedEnvironment type("XDG_SESSION_TYPE", c.sessionType);
        const test::ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", c.desktop);
        installLinuxPlatform();
        HotKey& hotKey = HotKey::shared();
        EXPECT_EQ(dynamic_cast<GnomeHotKey*>(&hotKey) != nullptr, c.kind == Kind::gnome);
        EXPECT_EQ(dynamic_cast<KGlobalAccelHotKey*>(&hotKey) != nullptr, c.kind == Kind::kde);
        EXPECT_EQ(dynamic_cast<X11HotKey*>(&hotKey) != nullptr, c.kind == Kind::x11);
        WindowActivation& activation = WindowActivation::current();
        EXPECT_EQ(dynamic_cast<CompositorWindowActivation*>(&activation) != nullptr, c.kind != Kind::x11);
        EXPECT_EQ(dynamic_cast<X11WindowActivation*>(&activation) != nullptr, c.kind == Kind::x11);
    }
    uninstall();
}

// A process beside the user's instance (a self-test) takes no hot key from it, and its KWin script
// has a name of its own, so that the instance's goes on.
TEST(LinuxPlatform, AGuestBesideTheInstanceLeavesTheInstancesDesktopStateAlone) {
    const test::ScopedEnvironment display("DISPLAY", QByteArray("vesk-no-such-host.invalid:97"));
    const test::ScopedEnvironment sound("PULSE_SERVER",
                                        "unix:" + QFile::encodeName(test::runFolder()) + "/no-sound-server");
    for (const QByteArray& desktop : {QByteArray("KDE"), QByteArray("GNOME"), QByteArray("XFCE")}) {
        SCOPED_TRACE(desktop.toStdString());
        const test::ScopedEnvironment type("XDG_SESSION_TYPE", QByteArray("wayland"));
        const test::ScopedEnvironment current("XDG_CURRENT_DESKTOP", desktop);
        for (const DesktopRole role : {DesktopRole::instance, DesktopRole::guest}) {
            installLinuxPlatform(role);
            const bool guest = role == DesktopRole::guest;
            EXPECT_EQ(dynamic_cast<UnavailableHotKey*>(&HotKey::shared()) != nullptr, guest);
            if (desktop == "KDE") {
                const auto* workspace = dynamic_cast<CompositorWorkspace*>(&Workspace::shared());
                ASSERT_NE(workspace, nullptr);
                const auto* kwin = dynamic_cast<KWinToplevelSource*>(&workspace->source());
                ASSERT_NE(kwin, nullptr);
                EXPECT_EQ(kwin->scriptName(),
                          guest ? KWinToplevelSource::guestPluginName() : KWinToplevelSource::pluginName());
                EXPECT_NE(KWinToplevelSource::guestPluginName(), KWinToplevelSource::pluginName());
            }
        }
    }
    uninstall();
}

// In a sway session the compositor lists the applications; sway is out of reach here too.
TEST(LinuxPlatform, InASwaySessionTheWorkspaceAsksSway) {
    const test::ScopedEnvironment display("DISPLAY", QByteArray("vesk-no-such-host.invalid:97"));
    const test::ScopedEnvironment sound("PULSE_SERVER",
                                        "unix:" + QFile::encodeName(test::runFolder()) + "/no-sound-server");
    const test::ScopedEnvironment type("XDG_SESSION_TYPE", QByteArray("wayland"));
    const test::ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", QByteArray("sway"));
    const test::ScopedEnvironment socket("SWAYSOCK", QFile::encodeName(test::runFolder()) + "/no-sway.sock");
    installLinuxPlatform();

    const auto* workspace = dynamic_cast<CompositorWorkspace*>(&Workspace::shared());
    ASSERT_NE(workspace, nullptr);
    EXPECT_NE(dynamic_cast<SwayToplevelSource*>(&workspace->source()), nullptr);
    EXPECT_FALSE(workspace->isConnected());
    // sway only marks an X11 request from XWayland urgent: our windows come forward through sway.
    EXPECT_NE(dynamic_cast<CompositorWindowActivation*>(&WindowActivation::current()), nullptr);
    uninstall();
}

} // namespace
