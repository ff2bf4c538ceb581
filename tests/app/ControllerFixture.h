#pragma once

#include "app/AppModel.h"
#include "support/Environment.h"
#include "support/FakeAIEngine.h"
#include "support/FakeModelRunner.h"
#include "support/FakeSound.h"
#include "support/FakeSystemLanguageModel.h"
#include "support/FakeWorkspace.h"
#include "support/ManualClock.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace marlek::test {

// The fake workspace, counting the inventories taken from it: each refresh of the live plan and
// each press reads the running applications once.
class CountingWorkspace : public FakeWorkspace {
public:
    QList<RunningApplication> runningApplications() override {
        ++listings;
        return FakeWorkspace::runningApplications();
    }
    int listings = 0;
};

// A controller over a fake desktop: a fake workspace, a system model that is unavailable unless
// the test says otherwise, fake engines from one script, fresh user defaults, an empty action log
// and a manual clock: time moves only when the test moves it, so every pause is checked exactly.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The controller, made now (after the fakes are installed, as the application does).
    AppModel& make(double aiTimeLimitSeconds = AppModel::defaultAITimeLimit);

    // An app that was running before the controller started.
    RunningApplication addApp(const QString& bundleID, const QString& name, FakeApp extra = {});
    // The system model becomes available and the settings choose it.
    void useAvailableAI();
    // Sets MARLEK_VESK_UNLOAD_SECONDS for the rest of the test (unset at its start).
    void setUnloadSeconds(const char* value);
    // Changes the settings as a view does.
    void change(const std::function<void(StopSettings&)>& edit) { model->updateSettings(edit); }

    // Moves the clock from timer to timer until the condition holds; false when `ms` of clock
    // time pass without it, or nothing is left that could bring it.
    bool waitFor(const std::function<bool()>& condition, int ms = 60000);
    bool waitForStage(AppModel::Stage stage, int ms = 60000);
    // Moves the clock on by `ms`, running whatever falls due: for checking that something does not
    // happen, or not yet.
    void spin(int ms) { clock->advance(std::chrono::milliseconds(ms)); }
    // Clock time since the test began, in milliseconds.
    qint64 now() const { return clock->elapsed().count(); }

    // The lines of the action log, each without its time stamp.
    static QStringList logLines();

    // The decision for an app in a plan; fails the test when there is none.
    static Decision decisionFor(const QList<Decision>& plan, const QString& bundleID);
    static QStringList bundleIDs(const QList<AppSnapshot>& apps);
    static QStringList bundleIDs(const QList<Decision>& plan);

    ScopedManualClock clock;
    std::shared_ptr<CountingWorkspace> workspace;
    std::shared_ptr<FakeSystemLanguageModel> systemModel;
    std::shared_ptr<FakeAIScript> script = std::make_shared<FakeAIScript>();
    int enginesMade = 0;
    FakeModelRunner runner; // behind every local engine the controller makes
    int localEnginesMade = 0;
    std::shared_ptr<FakeSound> sound = std::make_shared<FakeSound>();
    std::optional<ScopedEnvironment> unloadSeconds;
    std::unique_ptr<AppModel> model;
};

// Every stage the controller entered, in order.
class StageRecorder {
public:
    explicit StageRecorder(AppModel& model);
    ~StageRecorder();
    StageRecorder(const StageRecorder&) = delete;
    StageRecorder& operator=(const StageRecorder&) = delete;

    QList<AppModel::Stage> stages;

private:
    QMetaObject::Connection m_connection;
};

} // namespace marlek::test
