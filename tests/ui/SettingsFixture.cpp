/*
 * Test doubles and a base fixture for the settings window's tabs. `FakeDialogs` answers alerts and
 * app choosers from the test's queues and records each question. `SilentHub` points `HF_ENDPOINT`
 * at a local server that accepts connections and never replies. `SettingsTest` puts fakes in for
 * the shared workspace, system model, dialogs and hardware, and empties the models folder on both
 * ends. `make` saves the starting settings before it builds the controller, then records every
 * settings announcement into `writes`.
 */
#include "SettingsFixture.h"

#include "Rendering.h"
#include "ai/ModelStore.h"
#include "platform/AudioActivitySource.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "support/Files.h"

#include <QApplication>
#include <QDir>
#include <QNetworkProxy>
#include <QPainter>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>

namespace marlek::test {

// The alert is recorded even when no answer is queued, and that case declines. Queued answers are
// used first in, first out.
bool FakeDialogs::confirm(QWidget*, const Alert& alert) {
    alerts.append(alert);
    if (answers.empty())
        return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

// An empty queue cancels with an empty list, and the choice is still recorded.
QStringList FakeDialogs::chooseApplications(QWidget*, const AppChoice& choice) {
    appChoices.append(choice);
    if (choices.empty())
        return {};
    QStringList chosen = choices.front();
    choices.pop_front();
    return chosen;
}

// Listening on port 0 lets the system pick a free port. Accepted sockets are parented to the
// server, so they stay open, unread, until the hub is destroyed. The endpoint is set only after
// listening, because only then is the port known. It stays in force for the hub's life.
SilentHub::SilentHub() {
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            socket->setParent(&m_server);
    });
    m_endpoint.emplace("HF_ENDPOINT",
                       QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()).toUtf8());
}

// With no proxy, downloads reach the local hubs directly. The models folder is emptied so that no
// model installed by an earlier run counts as installed here. The press estimate starts with no
// measured seconds.
void SettingsTest::SetUp() {
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
    setPressSeconds({});
    workspace = std::make_shared<FakeWorkspace>();
    Workspace::setShared(workspace);
    systemModel = std::make_shared<FakeSystemLanguageModel>();
    systemModel->setAvailability(SystemLanguageModel::Availability::unavailable(
        SystemLanguageModel::UnavailableReason::deviceNotEligible));
    SystemLanguageModel::setDefaultModel(systemModel);
    dialogs = std::make_shared<FakeDialogs>();
    Dialogs::setCurrent(dialogs);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(removeTree(Paths::modelsFolder()));
}

// The controller goes before the clock settles. Each shared source is cleared, and the models
// folder is emptied again so no download or installed copy leaks out.
void SettingsTest::TearDown() {
    model.reset();
    clock->settle();
    Dialogs::setCurrent(nullptr);
    AudioActivitySource::setCurrent(nullptr);
    Workspace::setShared(nullptr);
    SystemLanguageModel::setDefaultModel(nullptr);
    HardwareSource::setCurrent(nullptr);
    pressEstimate.reset();
    PressEstimate::setMeasurement({});
    ASSERT_TRUE(removeTree(Paths::modelsFolder()));
}

void SettingsTest::setMachine(const HardwareFacts& facts) {
    HardwareSource::setCurrent(std::make_shared<FixedHardwareSource>(facts));
}

// The previous estimate is destroyed and replaced, which forgets what it measured.
FakePressEstimate& SettingsTest::setPressSeconds(const QHash<QString, double>& seconds, bool held) {
    pressEstimate = std::make_unique<FakePressEstimate>(seconds, held);
    return *pressEstimate;
}

// The config file and the marker are written at the paths the model store uses for an installed
// model.
void SettingsTest::installModel(const LocalModel& model) {
    ASSERT_TRUE(writeFile(QDir(ModelStore::modelFolder(model)).filePath("config.json"), "{}"));
    ASSERT_TRUE(writeFile(ModelStore::markerPath(model), {}));
}

// The settings are saved before the controller exists, so it starts from them. The connection's
// context is the controller, so recording stops when it is destroyed.
AppModel& SettingsTest::make(const StopSettings& settings) {
    EXPECT_TRUE(settings.save());
    model = std::make_unique<AppModel>();
    QObject::connect(model.get(), &AppModel::settingsChanged, model.get(),
                     [this] { writes.append(model->settings()); });
    return *model;
}

RunningApplication SettingsTest::addApp(const QString& bundleID, const QString& name, FakeApp extra) {
    extra.bundleIdentifier = bundleID;
    extra.localizedName = name;
    return workspace->add(std::move(extra));
}

void SettingsTest::show(QWidget& widget) {
    widget.show();
    QApplication::processEvents();
}

// The assertion returns from this helper on null without clicking; the calling test goes on and is
// marked failed.
void SettingsTest::click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Unlike `render`, the window background is drawn too, so the picture shows the tab as it sits in
// its window.
QImage SettingsTest::keep(QWidget& widget, const QString& name) {
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    keepRendering(image, name);
    return image;
}

} // namespace marlek::test
