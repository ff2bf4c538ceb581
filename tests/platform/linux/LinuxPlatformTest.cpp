#include "platform/linux/LinuxPlatform.h"

#include "platform/BackgroundProcessInfo.h"
#include "platform/linux/CanberraSound.h"
#include "platform/linux/DBusPowerAssertionSource.h"
#include "platform/linux/GioTrash.h"
#include "platform/linux/LinuxHardwareSource.h"
#include "platform/linux/LinuxSystemLanguageModel.h"
#include "platform/linux/PulseAudioActivitySource.h"
#include "platform/linux/X11HotKey.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XdgLoginItemService.h"
#include "support/Environment.h"
#include "support/Files.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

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
    const auto* audio = dynamic_cast<PulseAudioActivitySource*>(&AudioActivitySource::current());
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->isReady());
    EXPECT_NE(dynamic_cast<DBusPowerAssertionSource*>(&PowerAssertionSource::current()), nullptr);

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
}

} // namespace
