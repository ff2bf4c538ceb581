#pragma once

#include "app/AppModel.h"
#include "platform/HardwareSource.h"
#include "support/FakeLoginItemService.h"
#include "support/FakeModelRunner.h"
#include "support/FakeSystemLanguageModel.h"
#include "support/FakeWorkspace.h"
#include "support/HubServer.h"
#include "support/ManualClock.h"
#include "support/PressSeconds.h"
#include "support/Waits.h"
#include "ui/wizard/OnboardingView.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace marlek::test {

// The wizard's timing as it was given, each number written out once, here: the tests move the
// clock and the animations by these, never by the view's own constants, so that a changed constant
// fails them.
namespace WizardTiming {
// The check-up: twenty ticks of 70 ms, then the report.
inline constexpr int scanTicks = 20;
inline constexpr std::chrono::milliseconds scanTick{70};
// A step advance: ease-in-out over 0.25 s.
inline constexpr int stepMilliseconds = 250;
// The step marks slide on a critically damped spring of response 0.5 s.
inline constexpr double marksSpringResponse = 0.5;
// A step change made without a duration of its own takes the interface's default motion, the
// platform's default spring (response 0.55 s).
inline constexpr double defaultSpringResponse = 0.55;
} // namespace WizardTiming

// A machine for the check-up: `fast` stands for a processor the local models run well on.
HardwareFacts machine(bool fast, int memoryGB, int freeDiskGB = 200, int gpuCores = 0);

// The wizard over a controller on a fake desktop: a fake workspace, a system model that is
// unavailable unless the test says otherwise, a fixed machine, fresh user defaults, no models on
// the disk and a manual clock for the check-up's ticks. Animations are left to the test (see
// settle()).
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The controller and the wizard, made now and shown. `settings` are stored first, as an earlier
    // run of the application left them.
    OnboardingView& make(std::optional<StopSettings> settings = std::nullopt);
    void setMachine(const HardwareFacts& facts);
    // How long a press would wait for each model here, as the check-up measures it (by default
    // it measures nothing, and the recommendation goes by memory). `held`: the measurement ends
    // only when the test releases it.
    FakePressEstimate& setPressSeconds(const QHash<QString, double>& seconds, bool held = false);
    void setSystemModelAvailable(bool available);
    // An app that runs before the wizard lists them.
    RunningApplication addApp(const QString& bundleID, const QString& name, FakeApp extra = {});
    // These processes record audio from now on.
    void setRecording(const QList<qint32>& pids);

    // Ends every animation under way, as if its time had passed.
    void settle();
    // From the welcome to the end of the check-up, through the welcome button and the 20 ticks.
    void runCheckUp();
    // From the welcome to the engine choice, through the check-up's button.
    void reachEngineChoice();

    // The current page as its step's type; fails the test when it is another.
    template <typename Step>
    Step& page() {
        auto* step = qobject_cast<Step*>(view->page());
        if (!step)
            throw std::logic_error("the wizard shows another step");
        return *step;
    }

    // Keeps what the wizard draws now for a person to look at (with VESK_UI_RENDER_DIR).
    void keep(const QString& name);

    ScopedManualClock clock;
    std::unique_ptr<FakePressEstimate> pressEstimate;
    // The finish step's login item, never the desktop's own.
    std::shared_ptr<FakeLoginItemService> loginItems = std::make_shared<FakeLoginItemService>();
    std::shared_ptr<FakeWorkspace> workspace;
    std::shared_ptr<FakeSystemLanguageModel> systemModel;
    // The local engine's runner: its loads show the warm-up.
    FakeModelRunner runner;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<OnboardingView> view;
    // Every settings value the controller was given, in order.
    QList<StopSettings> writes;
};

// A Hub on the loopback interface serving one catalogue model's listing and files: a small
// configuration file, then weight files with their digests, the first of which the test can hold
// back in part. HF_ENDPOINT points at it while it lives.
class FakeHub {
public:
    // `weightBytes` is each weight file's size; `heldFrom`, when set, is how many of the first
    // one's bytes go out before the test releases the rest.
    FakeHub(const LocalModel& model, qint64 weightBytes, std::optional<qint64> heldFrom = std::nullopt,
            int weightFiles = 1);
    ~FakeHub();

    HubServer& server() { return m_server; }
    // Sends the held bytes. Wait for heldMB() first: what is asked for afterwards is held again.
    void release() { m_server.release(); }
    // What a download has received when it has everything the hub sends before the release.
    double heldMB() const { return m_heldMB; }
    // How many times the listing was asked for.
    int listings() const;
    // The listing answers with this status from now on.
    void failListing(int status);

private:
    LocalModel m_model;
    HubServer m_server;
    double m_heldMB = 0;
};

} // namespace marlek::test
