#pragma once

#include "app/AppModel.h"
#include "platform/HardwareSource.h"
#include "support/FakeSystemLanguageModel.h"
#include "support/FakeWorkspace.h"
#include "support/HubServer.h"
#include "support/ManualClock.h"
#include "ui/OnboardingView.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace marlek::test {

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

    // The controller and the wizard, made now and shown.
    OnboardingView& make();
    void setMachine(const HardwareFacts& facts);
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
    std::shared_ptr<FakeWorkspace> workspace;
    std::shared_ptr<FakeSystemLanguageModel> systemModel;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<OnboardingView> view;
};

// A Hub on the loopback interface serving one catalogue model's listing and files: one weight file
// whose bytes the test can hold back, and a small configuration file. HF_ENDPOINT points at it
// while it lives.
class FakeHub {
public:
    // `weightBytes` is the weight file's size; `heldFrom`, when set, is how many of its bytes go
    // out before the test releases the rest.
    FakeHub(const LocalModel& model, qint64 weightBytes, std::optional<qint64> heldFrom = std::nullopt);
    ~FakeHub();

    HubServer& server() { return m_server; }
    void release() { m_server.release(); }
    // How many times the listing was asked for.
    int listings() const;
    // The listing answers with this status from now on.
    void failListing(int status);

private:
    LocalModel m_model;
    HubServer m_server;
};

// Waits with the event loop running (network replies, hashing) until `condition` holds; a safety
// net of 20 s, not a measure of speed.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition);

} // namespace marlek::test
