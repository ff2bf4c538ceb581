/*
 * Sets up and tears down the shared fakes behind each controller test, and offers helpers to build
 * the AppModel, wait on the manual clock and read results. SetUp installs fresh in-memory
 * defaults, the counting workspace, an unavailable system model and the sound, then clears the log
 * and models folders. make must be called after SetUp so the controller finds these fakes.
 * TearDown destroys the controller, settles the clock, and only then removes the fakes.
 */
#include "ControllerFixture.h"

#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "support/Files.h"

#include <QFile>

namespace marlek::test {

void ControllerTest::SetUp() {
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
    workspace = std::make_shared<CountingWorkspace>();
    Workspace::setShared(workspace);
    systemModel = std::make_shared<FakeSystemLanguageModel>();
    systemModel->setAvailability(SystemLanguageModel::Availability::unavailable(
        SystemLanguageModel::UnavailableReason::deviceNotEligible));
    SystemLanguageModel::setDefaultModel(systemModel);
    Sound::setCurrent(sound);
    // Whatever an earlier test of this process left in the log's and the models' places goes: a
    // model another test installed would be found by a test that counts on its absence.
    ASSERT_TRUE(removeTree(Paths::logsFolder()));
    ASSERT_TRUE(removeTree(Paths::modelsFolder()));
    // Holding the scope with no value keeps the unload variable unset from the start of each test,
    // until setUnloadSeconds replaces the scope or TearDown ends it.
    unloadSeconds.emplace(AppModel::unloadSecondsVariable, std::nullopt);
}

void ControllerTest::TearDown() {
    model.reset();
    // Let the tasks of the controller that went wake up and end before the next test.
    clock->settle();
    // The shared fakes are cleared only after the clock has settled, so nothing run while settling
    // finds them gone.
    Workspace::setShared(nullptr);
    SystemLanguageModel::setDefaultModel(nullptr);
    Sound::setCurrent(nullptr);
    unloadSeconds.reset();
}

void ControllerTest::setUnloadSeconds(const char* value) {
    // The previous scope ends before the new one begins, so two scopes never hold the variable at
    // once.
    unloadSeconds.reset();
    unloadSeconds.emplace(AppModel::unloadSecondsVariable, QByteArray(value));
}

AppModel& ControllerTest::make(double aiTimeLimitSeconds) {
    // Both factories count their calls, so tests can tell how many engines the controller made.
    // The system engine shares the test's single script, and each local engine runs on the
    // fixture's runner.
    AppModel::EngineFactory engines{
        .apple =
            [this] {
                ++enginesMade;
                return std::make_shared<FakeAIEngine>(script);
            },
        .local =
            [this](const LocalModel& local) {
                ++localEnginesMade;
                return std::make_shared<MLXEngine>(local, runner.loader());
            },
    };
    model = std::make_unique<AppModel>(std::move(engines), aiTimeLimitSeconds);
    return *model;
}

RunningApplication ControllerTest::addApp(const QString& bundleID, const QString& name, FakeApp extra) {
    // The given bundle ID and name override any that extra carried.
    extra.bundleIdentifier = bundleID;
    extra.localizedName = name;
    return workspace->add(std::move(extra));
}

void ControllerTest::useAvailableAI() {
    systemModel->setAvailability(SystemLanguageModel::Availability::available());
    change([](StopSettings& settings) { settings.engine = EngineChoice::apple; });
}

bool ControllerTest::waitFor(const std::function<bool()>& condition, int ms) {
    // The limit is in clock time, not wall time. With ms 60000 at now 1000, timers run until the
    // condition holds or the clock reaches 61000.
    const qint64 limit = now() + ms;
    // Events already queued run first, so a condition they satisfy passes without moving the
    // clock.
    processReadyEvents();
    while (!condition()) {
        // Once time is up or no timer is left, the condition's answer at that moment becomes the
        // result.
        if (now() >= limit || !clock->advanceToNextTimer())
            return condition();
    }
    return true;
}

bool ControllerTest::waitForStage(AppModel::Stage stage, int ms) {
    return waitFor([&] { return model->stage() == stage; }, ms);
}

QStringList ControllerTest::logLines() {
    QFile file(Paths::actionLog());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString& line :
         QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "2026-03-01T08:15:30Z text": the time stamp is the first field.
        lines.append(line.section(QLatin1Char(' '), 1));
    }
    return lines;
}

Decision ControllerTest::decisionFor(const QList<Decision>& plan, const QString& bundleID) {
    for (const Decision& decision : plan) {
        if (decision.app.bundleID == bundleID)
            return decision;
    }
    // ADD_FAILURE is not fatal, so the test goes on with a default Decision after reporting the
    // missing app.
    ADD_FAILURE() << "no decision for " << bundleID.toStdString();
    return {};
}

QStringList ControllerTest::bundleIDs(const QList<AppSnapshot>& apps) {
    QStringList ids;
    for (const AppSnapshot& app : apps)
        ids.append(app.bundleID);
    return ids;
}

QStringList ControllerTest::bundleIDs(const QList<Decision>& plan) {
    QStringList ids;
    for (const Decision& decision : plan)
        ids.append(decision.app.bundleID);
    return ids;
}

StageRecorder::StageRecorder(AppModel& model)
    : m_connection(QObject::connect(&model, &AppModel::stageChanged, &model,
                                    [this, &model] { stages.append(model.stage()); })) {}

StageRecorder::~StageRecorder() {
    // Disconnecting here stops a model that outlives the recorder from calling into a destroyed
    // recorder.
    QObject::disconnect(m_connection);
}

} // namespace marlek::test
