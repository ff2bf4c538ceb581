// The program itself, started as a user or a script starts it: the self-tests as black boxes (their
// reports and pictures), and on the private desktop the main window by the settings, the login
// launch that puts it away, the hot key and a second start that bring it back, the demo switch, and
// a quit run that closes the terminal the program was started from.
#include "X11Client.h"
#include "app/SingleInstance.h"
#include "app/StopSettings.h"
#include "core/ModelCatalog.h"
#include "platform/JsonFileDefaults.h"
#include "platform/Paths.h"
#include "platform/linux/ProcFs.h"
#include "platform/linux/x11/X11Workspace.h"
#include "support/Files.h"
#include "support/HubServer.h"
#include "support/RuntimeModel.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

using namespace marlek;

namespace {

const QString kProgram = QStringLiteral(VESK_PROGRAM_PATH);

// Environment variables for a run: name and value.
using Variables = QList<std::pair<QString, QString>>;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The settings the program finds at its start, written where it reads them (the test's own home).
void saveSettings(const StopSettings& settings) {
    const auto restore = qScopeGuard([] { Defaults::setStandard(std::make_shared<MemoryDefaults>()); });
    QFile::remove(Paths::defaultsFile());
    Defaults::setStandard(std::make_shared<JsonFileDefaults>(Paths::defaultsFile()));
    ASSERT_TRUE(settings.save());
}

StopSettings savedSettings() {
    const auto restore = qScopeGuard([] { Defaults::setStandard(std::make_shared<MemoryDefaults>()); });
    Defaults::setStandard(std::make_shared<JsonFileDefaults>(Paths::defaultsFile()));
    return StopSettings::load();
}

StopSettings onboarded() {
    StopSettings settings;
    settings.onboarded = true;
    return settings;
}

// One run of the program, ended (killed if need be) when the object goes.
class Program {
public:
    explicit Program(const Variables& variables = {}, const QStringList& arguments = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const auto& [name, value] : variables)
            environment.insert(name, value);
        m_process.setProcessEnvironment(environment);
        m_process.start(kProgram, arguments);
    }
    ~Program() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10'000);
        }
    }
    QProcess& process() { return m_process; }
    qint32 pid() const { return qint32(m_process.processId()); }
    // Waits for the program to end by itself; its exit status, or -1 when it did not end.
    // The event loop runs meanwhile, so that servers of the test can answer the program.
    int finish() {
        if (!test::waitUntil([&] { return m_process.state() == QProcess::NotRunning; }))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
};

// A self-test run to its end: the exit status.
int runSelfTest(const Variables& variables) {
    Program program(variables + Variables{{"MARLEK_VESK_LANG", "en"}});
    return program.finish();
}

// How the window manager shows a window of the program.
enum class Shown { absent, withdrawn, minimised, onScreen };

// The test's look at the desktop: the program's window "MARLEK Vesk" and its state.
class Desktop : public test::X11Client {
public:
    xcb_window_t mainWindow(qint32 pid) { return topLevel(pid, QStringLiteral("MARLEK Vesk")); }

    Shown shown(xcb_window_t window) {
        if (window == XCB_WINDOW_NONE)
            return Shown::absent;
        if (!clientList().contains(window))
            return Shown::withdrawn;
        return isMinimized(window) ? Shown::minimised : Shown::onScreen;
    }

    // Waits for the program's window to be found and shown as asked.
    bool waitFor(qint32 pid, Shown wanted, xcb_window_t* found = nullptr) {
        return test::waitUntil([&] {
            const xcb_window_t window = mainWindow(pid);
            if (found)
                *found = window;
            return window != XCB_WINDOW_NONE && shown(window) == wanted;
        });
    }
};

// Keys typed on the desktop's keyboard (XTest, through xdotool), as xdotool names them.
void typeKeys(const QString& keys) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    ASSERT_TRUE(xdotool.waitForFinished(int(test::patience.count())))
        << "xdotool is not installed (scripts/setup.sh)";
    ASSERT_EQ(xdotool.exitCode(), 0);
}

// Control+Alt+Super+S.
void typeHotKey() {
    typeKeys(QStringLiteral("ctrl+alt+super+s"));
}

class ProgramIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(Paths::defaultsFile());
        for (const QString& folder : {QDir::homePath() + "/.config/autostart", Paths::modelsFolder()}) {
            if (QFileInfo::exists(folder)) {
                ASSERT_TRUE(test::removeTree(folder));
            }
        }
    }
};

TEST_F(ProgramIntegrationTest, TheLoginItemSelfTestReportsTheStatus) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString report = folder.filePath("status.txt");
    const Variables variables = {{"MARLEK_VESK_SELFTEST", "loginitem"}, {"MARLEK_VESK_SELFTEST_OUT", report}};
    ASSERT_EQ(runSelfTest(variables), 0);
    EXPECT_EQ(readFile(report), "status=notRegistered\n");

    // The item the settings' switch registers: the desktop's autostart entry.
    const QString entry = QDir::homePath() + "/.config/autostart/" VESK_BUNDLE_ID ".desktop";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).path()));
    {
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=MARLEK Vesk\nExec=\"" + kProgram.toUtf8() +
                   "\" --launched-at-login\n");
    }
    ASSERT_EQ(runSelfTest(variables), 0);
    EXPECT_EQ(readFile(report), "status=enabled\n");
}

TEST_F(ProgramIntegrationTest, TheDownloadSelfTestReportsTheEndOfADownloadFromTheHub) {
    const LocalModel model = ModelCatalog::all().first();
    // A model of exactly 3 MB: a small configuration and one weight file with its digest.
    const QByteArray config = R"({"model_type":"qwen3"})";
    QByteArray weights(3'000'000 - config.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < weights.size(); ++i)
        weights[i] = char((i * 131 + 7) & 0xff);
    const QJsonArray siblings{
        QJsonObject{{"rfilename", "config.json"}, {"size", qint64(config.size())}},
        QJsonObject{
            {"rfilename", "model.safetensors"},
            {"size", qint64(weights.size())},
            {"lfs", QJsonObject{{"sha256",
                                 QString::fromLatin1(
                                     QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex())},
                                {"size", qint64(weights.size())}}}}};
    const QByteArray listing = "/api/models/" + model.id.toUtf8() + "?blobs=true";
    const QByteArray files = "/" + model.id.toUtf8() + "/resolve/main/";

    struct Case {
        const char* name;
        bool listed;
        QRegularExpression report;
    };
    const Case cases[] = {
        {"the Hub lists the model", true,
         QRegularExpression(
             R"(^phase=done seconds=[1-9]\d* receivedMB=3 totalMB=3 installed=true sizeMB=3\n$)")},
        // Until the listing has come the total is the catalogue's estimate.
        {"the Hub does not know the model", false,
         QRegularExpression(
             R"(^phase=failed\(".+"\) seconds=[1-9]\d* receivedMB=0 totalMB=\d+ installed=false sizeMB=0\n$)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (QFileInfo::exists(Paths::modelsFolder())) {
            ASSERT_TRUE(test::removeTree(Paths::modelsFolder()));
        }
        test::HubServer hub;
        if (c.listed) {
            hub.route(
                listing,
                {.body = QJsonDocument(QJsonObject{{"id", model.id}, {"siblings", siblings}}).toJson()});
            hub.route(files + "config.json", {.body = config});
            hub.route(files + "model.safetensors", {.body = weights});
        }
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString report = folder.filePath("download.txt");
        ASSERT_EQ(runSelfTest({{"MARLEK_VESK_SELFTEST", "download"},
                               {"MARLEK_VESK_SELFTEST_OUT", report},
                               {"MARLEK_VESK_MODEL", model.id},
                               {"HF_ENDPOINT", hub.endpoint()}}),
                  0);
        EXPECT_TRUE(c.report.match(QString::fromUtf8(readFile(report))).hasMatch())
            << readFile(report).toStdString();
        EXPECT_TRUE(hub.received(listing));
    }
}

TEST_F(ProgramIntegrationTest, ThePanelSelfTestWritesOnePictureAtScaleTwoPerStage) {
    struct Case {
        const char* name;
        const char* demoApps;
        QStringList pictures;
    };
    const QStringList five = {"1-idle", "2-armed", "3-quitting-half", "4-done-one-waiting", "5-thinking"};
    const Case cases[] = {
        {"the running apps", "", five},
        {"the made-up apps", "1", five + QStringList{"6-ai-pending"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir parent;
        ASSERT_TRUE(parent.isValid());
        // A folder that does not exist yet.
        const QString folder = parent.filePath("shots/panel");
        ASSERT_EQ(runSelfTest({{"MARLEK_VESK_SELFTEST", "panel"},
                               {"MARLEK_VESK_SELFTEST_OUT", folder},
                               {"MARLEK_VESK_DEMO_APPS", c.demoApps},
                               {"QT_QPA_PLATFORM", "offscreen"}}),
                  0);
        QStringList written = QDir(folder).entryList(QDir::Files, QDir::Name);
        QStringList expected;
        for (const QString& name : c.pictures)
            expected << name + ".png";
        EXPECT_EQ(written, expected);
        for (const QString& file : written) {
            const QImage picture(QDir(folder).filePath(file));
            EXPECT_EQ(picture.size(), QSize(880, 1360)) << file.toStdString();
        }
    }
}

TEST_F(ProgramIntegrationTest, TheAISelfTestWithTheRulesReportsThePlanOfTheRunningApps) {
    // Two apps of no known kind, which the rules of focus leave to an engine.
    test::TestApp first({"--class", "NotebookOne"});
    test::TestApp second({"--class", "NotebookTwo"});
    ASSERT_TRUE(first.waitUntilReady());
    ASSERT_TRUE(second.waitUntilReady());

    StopSettings settings = onboarded();
    settings.engine = EngineChoice::rulesOnly;
    saveSettings(settings);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString report = folder.filePath("ai.txt");
    ASSERT_EQ(runSelfTest({{"MARLEK_VESK_SELFTEST", "ai"},
                           {"MARLEK_VESK_SELFTEST_OUT", report},
                           {"MARLEK_VESK_SCENARIO", "Focus"}}),
              0);
    const QStringList lines = QString::fromUtf8(readFile(report)).split(u'\n');
    ASSERT_GE(lines.size(), 4) << readFile(report).toStdString();
    EXPECT_EQ(lines[0], "engine=rules scenario=focus") << "a scenario in the wrong case is focus";
    EXPECT_TRUE(QRegularExpression(R"(^seconds=0\.0 answered=0/\d+$)").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    EXPECT_EQ(lines.last(), "") << "every line ends";
    for (const char* name : {"NotebookOne", "NotebookTwo"}) {
        bool listed = false;
        for (const QString& line : lines.mid(2)) {
            const QStringList fields = line.split(u'\t');
            if (fields.size() == 4 && fields[2] == QString::fromUtf8(name)) {
                listed = true;
                EXPECT_TRUE(fields[0] == "quit" || fields[0] == "keep") << line.toStdString();
                EXPECT_TRUE(
                    QStringList({"safety", "protected", "audio", "ai", "rule", "user"}).contains(fields[1]))
                    << line.toStdString();
            }
        }
        EXPECT_TRUE(listed) << name;
    }
}

TEST_F(ProgramIntegrationTest, TheAISelfTestAsksTheLocalEngineAndReportsItsRawReply) {
    test::TestApp app({"--class", "NotebookOne"});
    ASSERT_TRUE(app.waitUntilReady());
    // A catalogue model, installed as a tiny model that our runtime runs (its reply is noise).
    const LocalModel model = ModelCatalog::all().first();
    test::installRuntimeModel(model, QStringLiteral(VESK_QWEN3_TOKENIZER_DIR));
    StopSettings settings = onboarded();
    settings.engine = EngineChoice::local;
    settings.localModelID = model.id;
    saveSettings(settings);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString report = folder.filePath("ai.txt");
    ASSERT_EQ(runSelfTest({{"MARLEK_VESK_SELFTEST", "ai"},
                           {"MARLEK_VESK_SELFTEST_OUT", report},
                           {"MARLEK_VESK_SCENARIO", "focus"},
                           {"MARLEK_VESK_NOTE", "keep the notebook"}}),
              0);
    QStringList lines = QString::fromUtf8(readFile(report)).split(u'\n');
    ASSERT_GE(lines.size(), 4) << readFile(report).toStdString();
    // The engine's label, in English as the program runs here.
    EXPECT_EQ(lines.takeFirst().toStdString(), "engine=Qwen3 0.6B (light) scenario=focus");
    // Noise is no plan: the error's plain form, then the raw reply on one line, then no answers.
    if (lines.first().startsWith("AI_ERROR ")) {
        EXPECT_TRUE(lines.takeFirst().startsWith("AI_ERROR unparseable(\""));
    }
    ASSERT_TRUE(lines.first().startsWith("RAW: ")) << lines.first().toStdString();
    lines.removeFirst();
    EXPECT_TRUE(
        QRegularExpression(R"(^seconds=\d+\.\d answered=\d+/[1-9]\d*$)").match(lines.first()).hasMatch())
        << lines.first().toStdString();
    lines.removeFirst();
    bool listed = false;
    for (const QString& line : std::as_const(lines))
        listed = listed || line.split(u'\t').value(2) == "NotebookOne";
    EXPECT_TRUE(listed) << readFile(report).toStdString();
}

TEST_F(ProgramIntegrationTest, TheWindowShowsTheWizardOrThePanelByTheSettings) {
    Desktop desktop;
    ASSERT_TRUE(desktop.isConnected()) << "the integration tests need an X display";
    struct Case {
        const char* name;
        bool onboarded;
        QSize size;
    };
    for (const Case c : {Case{"not onboarded: the wizard", false, {440, 600}},
                         Case{"onboarded: the panel", true, {440, 680}}}) {
        SCOPED_TRACE(c.name);
        StopSettings settings;
        settings.onboarded = c.onboarded;
        saveSettings(settings);
        Program program(Variables{{"MARLEK_VESK_LANG", "en"}});
        xcb_window_t window = XCB_WINDOW_NONE;
        ASSERT_TRUE(desktop.waitFor(program.pid(), Shown::onScreen, &window));
        EXPECT_EQ(desktop.size(window), c.size);
    }
}

TEST_F(ProgramIntegrationTest, ALoginLaunchPutsTheWindowAwayAndTheHotKeyOrASecondStartBringsItBack) {
    Desktop desktop;
    ASSERT_TRUE(desktop.isConnected()) << "the integration tests need an X display";
    saveSettings(onboarded());
    Program program({{"MARLEK_VESK_LANG", "en"}}, {QStringLiteral("--launched-at-login")});
    // The private desktop has no tray: minimised, so the task bar still leads back to it.
    xcb_window_t window = XCB_WINDOW_NONE;
    ASSERT_TRUE(desktop.waitFor(program.pid(), Shown::minimised, &window));

    typeHotKey();
    ASSERT_TRUE(desktop.waitFor(program.pid(), Shown::onScreen));
    EXPECT_TRUE(test::waitUntil([&] { return desktop.activeWindow() == window; }))
        << "the window has the focus";

    // Put away by the user; a second start shows it and ends.
    desktop.minimize(window);
    ASSERT_TRUE(desktop.waitFor(program.pid(), Shown::minimised));
    Program second(Variables{{"MARLEK_VESK_LANG", "en"}});
    EXPECT_EQ(second.finish(), 0);
    ASSERT_TRUE(desktop.waitFor(program.pid(), Shown::onScreen));
    EXPECT_EQ(program.process().state(), QProcess::Running);
    EXPECT_EQ(StopSettings{}.previewBeforeQuit, savedSettings().previewBeforeQuit) << "nothing pressed";
}

TEST_F(ProgramIntegrationTest, TheDemoSwitchHoldsThePressInThePreview) {
    Desktop desktop;
    ASSERT_TRUE(desktop.isConnected()) << "the integration tests need an X display";
    test::TestApp app({"--class", "Notebook"});
    ASSERT_TRUE(app.waitUntilReady());
    StopSettings settings = onboarded();
    settings.previewBeforeQuit = false;
    saveSettings(settings);
    const auto runLogged = [] {
        return QFile::exists(Paths::actionLog()) && readFile(Paths::actionLog()).contains(" scenario=");
    };

    Program program(Variables{{"MARLEK_VESK_DEMO", "preview"}, {"MARLEK_VESK_LANG", "en"}});
    xcb_window_t window = XCB_WINDOW_NONE;
    ASSERT_TRUE(desktop.waitFor(program.pid(), Shown::onScreen, &window));
    // Both writes are saved; the demo pressed right after them.
    ASSERT_TRUE(test::waitUntil([&] {
        const StopSettings saved = savedSettings();
        return saved.previewBeforeQuit && saved.autoGoSeconds == 0;
    }));
    // The press waits in its preview: the notebook was not asked to quit and no run was logged.
    EXPECT_EQ(app.count(QStringLiteral("delete window=")), 0);
    EXPECT_FALSE(runLogged());

    // Return in the preview is the red button: the run the demo's press planned starts. (Without
    // that press, Return would only press now, into a preview of its own that waits.)
    desktop.activate(window);
    ASSERT_TRUE(test::waitUntil([&] { return desktop.activeWindow() == window; }));
    typeKeys(QStringLiteral("Return"));
    ASSERT_TRUE(app.waitForExit()) << "the notebook was never quit";
    EXPECT_EQ(app.count(QStringLiteral("delete window=")), 1);
    EXPECT_TRUE(test::waitUntil(runLogged));
}

TEST_F(ProgramIntegrationTest, ALogOutsTermOrACtrlCEndsTheProgramAsItsQuitEntryDoes) {
    Desktop desktop;
    ASSERT_TRUE(desktop.isConnected()) << "the integration tests need an X display";
    saveSettings(onboarded());
    const QString socket = SingleInstance::defaultSocketPath();
    ASSERT_FALSE(socket.isEmpty());
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        Program program(Variables{{"MARLEK_VESK_LANG", "en"}});
        ASSERT_TRUE(desktop.waitFor(program.pid(), Shown::onScreen));
        ASSERT_TRUE(QFileInfo::exists(socket)) << "the instance listens";
        ASSERT_EQ(::kill(program.pid(), number), 0);
        EXPECT_EQ(program.finish(), 0);
        EXPECT_FALSE(QFileInfo::exists(socket)) << "its socket went with it";
    }
}

TEST_F(ProgramIntegrationTest, AQuitRunThatClosesItsTerminalLeavesTheProgramRunning) {
    X11Workspace workspace;
    Desktop desktop;
    ASSERT_TRUE(workspace.isConnected() && desktop.isConnected())
        << "the integration tests need an X display";
    saveSettings(onboarded());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pidFile = folder.filePath("pid");
    QProcess terminal;
    terminal.start(QStringLiteral("xterm"),
                   {QStringLiteral("-e"), QStringLiteral("bash"), QStringLiteral("-c"),
                    QStringLiteral("echo $$ > '%1'; exec '%2'").arg(pidFile, kProgram)});
    ASSERT_TRUE(terminal.waitForStarted()) << "xterm is not installed (scripts/setup.sh)";
    const auto stop = qScopeGuard([&] {
        terminal.kill();
        terminal.waitForFinished(5000);
        const qint32 pid = readFile(pidFile).trimmed().toInt();
        if (pid > 0)
            ::kill(pid, SIGKILL);
    });
    ASSERT_TRUE(test::waitUntil([&] { return readFile(pidFile).trimmed().toInt() > 0; }));
    const qint32 pid = readFile(pidFile).trimmed().toInt();
    ASSERT_TRUE(desktop.waitFor(pid, Shown::onScreen));

    std::optional<RunningApplication> xterm;
    ASSERT_TRUE(test::waitUntil([&] {
        xterm = workspace.runningApplicationWithProcessIdentifier(qint32(terminal.processId()));
        return xterm && workspace.terminate(*xterm);
    }));
    ASSERT_TRUE(terminal.waitForFinished(int(test::patience.count()))) << "the terminal closed";
    const auto stat = ProcFs::stat(pid);
    EXPECT_TRUE(stat && !stat->hasEnded());
    EXPECT_EQ(desktop.shown(desktop.mainWindow(pid)), Shown::onScreen);
}

} // namespace
