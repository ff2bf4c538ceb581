/*
 * Sets up the wizard tests and a loopback model hub. SetUp installs fakes as the process-wide
 * current services (user defaults, workspace, system model, login items, hardware, press estimate)
 * and empties the models folder. TearDown destroys the wizard and controller, drains the manual
 * clock and the event loop, then clears those services, so no test sees another's. make() builds
 * the controller and wizard over whatever the test has installed by then. FakeHub serves one
 * model's listing and files, and points HF_ENDPOINT at itself for as long as it lives.
 */
#include "WizardFixture.h"

#include "Rendering.h"
#include "platform/AudioActivitySource.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "ui/wizard/CheckUpStep.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/StepIndicator.h"
#include "ui/wizard/StepStack.h"
#include "ui/wizard/WelcomeStep.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>

namespace marlek::test {

HardwareFacts machine(bool fast, int memoryGB, int freeDiskGB, int gpuCores) {
    HardwareFacts facts;
    facts.processorName =
        fast ? QStringLiteral("AMD Ryzen 7 7840U") : QStringLiteral("Intel Core 2 Duo E8400");
    facts.localModelsRunFast = fast;
    // Memory counts binary gigabytes and disk decimal ones: 16 gives 17,179,869,184 bytes of
    // memory, while the default 200 gives 200,000,000,000 bytes free.
    facts.installedMemoryBytes = quint64(memoryGB) << 30;
    facts.physicalCores = 8;
    facts.gpuCores = gpuCores;
    facts.homeVolumeAvailableBytes = quint64(freeDiskGB) * 1'000'000'000;
    facts.systemVersion = SystemVersion{12, 0, 0};
    facts.systemName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    return facts;
}

void WizardTest::SetUp() {
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
    workspace = std::make_shared<FakeWorkspace>();
    Workspace::setShared(workspace);
    systemModel = std::make_shared<FakeSystemLanguageModel>();
    setSystemModelAvailable(false);
    SystemLanguageModel::setDefaultModel(systemModel);
    LoginItemService::setCurrent(loginItems);
    // The default machine is fast, with 16 GB of memory, 200 GB free and no GPU cores; a test
    // calls setMachine to change it.
    setMachine(machine(true, 16));
    // An empty measurement, replacing any estimate a previous test left.
    setPressSeconds({});
    // Network requests go straight to their host, the loopback hub included, instead of through a
    // configured proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(removeTree(Paths::modelsFolder()));
}

void WizardTest::TearDown() {
    // The wizard was built on a reference to the controller, so it is destroyed first.
    view.reset();
    model.reset();
    // Let the tasks of what went wake up and end before the next test.
    clock->settle();
    processReadyEvents();
    Workspace::setShared(nullptr);
    SystemLanguageModel::setDefaultModel(nullptr);
    LoginItemService::setCurrent(nullptr);
    HardwareSource::setCurrent(nullptr);
    AudioActivitySource::setCurrent(nullptr);
    pressEstimate.reset();
    PressEstimate::setMeasurement({});
    ASSERT_TRUE(removeTree(Paths::modelsFolder()));
}

// Saving before the controller exists means the settings are already stored when it is
// constructed.
OnboardingView& WizardTest::make(std::optional<StopSettings> settings) {
    if (settings)
        settings->save();
    AppModel::EngineFactory engines = AppModel::EngineFactory::standard();
    // Local models run on MLXEngine with the fixture runner's loader, so their loads go through
    // the fake runner.
    engines.local = [this](const LocalModel& local) {
        return std::make_shared<MLXEngine>(local, runner.loader());
    };
    model = std::make_unique<AppModel>(std::move(engines));
    // Cleared before connecting, so a second make() records only the new controller's writes, and
    // changes made while the controller was being constructed are never recorded.
    writes.clear();
    QObject::connect(model.get(), &AppModel::settingsChanged, model.get(),
                     [this] { writes.append(model->settings()); });
    view = std::make_unique<OnboardingView>(*model);
    view->show();
    return *view;
}

void WizardTest::setMachine(const HardwareFacts& facts) {
    HardwareSource::setCurrent(std::make_shared<FixedHardwareSource>(facts));
}

FakePressEstimate& WizardTest::setPressSeconds(const QHash<QString, double>& seconds, bool held) {
    pressEstimate = std::make_unique<FakePressEstimate>(seconds, held);
    return *pressEstimate;
}

void WizardTest::setSystemModelAvailable(bool available) {
    systemModel->setAvailability(available ? SystemLanguageModel::Availability::available()
                                           : SystemLanguageModel::Availability::unavailable(
                                                 SystemLanguageModel::UnavailableReason::deviceNotEligible));
}

RunningApplication WizardTest::addApp(const QString& bundleID, const QString& name, FakeApp extra) {
    extra.bundleIdentifier = bundleID;
    extra.localizedName = name;
    return workspace->add(std::move(extra));
}

void WizardTest::setRecording(const QList<qint32>& pids) {
    AudioProcessActivity activity;
    for (const qint32 pid : pids)
        activity.byPID.insert(pid, {.input = true});
    AudioActivitySource::setCurrent(std::make_shared<FixedAudioActivitySource>(activity));
}

void WizardTest::settle() {
    processReadyEvents();
    // Only the step indicator's and the step stack's animations are finished, and only if running;
    // jumping one to its duration ends it as if its time had passed. Events are processed before,
    // so changes already queued take effect, and after, so what the animations' ending triggers
    // also runs.
    for (QVariantAnimation* animation : {&view->indicator()->animation(), &view->stack()->transition()}) {
        if (animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(animation->duration());
    }
    processReadyEvents();
}

void WizardTest::runCheckUp() {
    page<WelcomeStep>().button()->click();
    // Twenty ticks of 70 ms: the clock moves 1,400 ms at once.
    clock->advance(WizardTiming::scanTick * WizardTiming::scanTicks);
    EXPECT_TRUE(view->scanDone()) << "the check-up takes longer than its twenty ticks of 70 ms";
    settle();
}

void WizardTest::reachEngineChoice() {
    runCheckUp();
    page<CheckUpStep>().button()->click();
    settle();
}

void WizardTest::keep(const QString& name) {
    processReadyEvents();
    keepRendering(render(*view), name);
}

namespace {

// For a model id org/m and the name config.json this gives /org/m/resolve/main/config.json.
QByteArray fileTarget(const LocalModel& model, const QByteArray& name) {
    return "/" + model.id.toUtf8() + "/resolve/main/" + name;
}

QByteArray listingTarget(const LocalModel& model) {
    return "/api/models/" + model.id.toUtf8() + "?blobs=true";
}

} // namespace

FakeHub::FakeHub(const LocalModel& model, qint64 weightBytes, std::optional<qint64> heldFrom, int weightFiles)
    : m_model(model) {
    // 22 bytes: with weights of 999,978 bytes (or two of 499,989) a model of exactly 1 MB.
    const QByteArray config = R"({"model_type":"qwen3"})";
    QJsonArray siblings{QJsonObject{{"rfilename", "config.json"}, {"size", qint64(config.size())}}};
    m_server.route(fileTarget(model, "config.json"), {.body = config});
    for (int file = 0; file < weightFiles; ++file) {
        // Each byte depends on its index and on the file's number, so every file differs and the
        // listed digest matches exactly the bytes served.
        QByteArray weights(weightBytes, Qt::Uninitialized);
        for (qint64 i = 0; i < weightBytes; ++i)
            weights[i] = char((i * 131 + 7 * file + 7) & 0xff);
        // One file is model.safetensors; three are model-1-of-3.safetensors to
        // model-3-of-3.safetensors.
        const QString name =
            weightFiles == 1 ? QStringLiteral("model.safetensors")
                             : QStringLiteral("model-%1-of-%2.safetensors").arg(file + 1).arg(weightFiles);
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex());
        siblings.append(QJsonObject{{"rfilename", name},
                                    {"size", weightBytes},
                                    {"lfs", QJsonObject{{"sha256", digest}, {"size", weightBytes}}}});
        // Only the first weight file is given heldFrom; every other file, and the first when
        // heldFrom is unset, gets -1.
        const qint64 first = file == 0 ? heldFrom.value_or(-1) : -1;
        m_server.route(fileTarget(model, name.toUtf8()), {.body = weights, .firstBytes = first});
    }
    m_server.route(listingTarget(model),
                   {.body = QJsonDocument(QJsonObject{{"id", model.id}, {"siblings", siblings}}).toJson()});
    // Counts the configuration plus the held bytes, or one whole weight file when nothing is held:
    // 999,978 weight bytes held from 500,000 give (22 + 500,000) / 1e6 = 0.500022.
    m_heldMB = double(config.size() + heldFrom.value_or(weightBytes)) / 1e6;
    qputenv("HF_ENDPOINT", m_server.endpoint().toUtf8());
}

FakeHub::~FakeHub() {
    m_server.release();
    qunsetenv("HF_ENDPOINT");
}

int FakeHub::listings() const {
    return int(m_server.requests().count(listingTarget(m_model)));
}

// Replaces the listing's route, so later requests for it get this status with the body
// unavailable.
void FakeHub::failListing(int status) {
    m_server.route(listingTarget(m_model), {.status = status, .body = "unavailable"});
}

} // namespace marlek::test
