// A whole press on a real X server (scripts/x11-session.sh starts one for every case): the plan
// over real applications, the preview, the quit run with one app that keeps unsaved work and one
// that takes no close request, a force quit, reopening from the desktop entries, and the action log
// read back line by line.
#include "InstalledEntries.h"
#include "app/AppModel.h"
#include "platform/Paths.h"
#include "platform/linux/x11/X11Workspace.h"
#include "support/Files.h"
#include "support/ManualClock.h"
#include "support/RunningApps.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;
using Stage = AppModel::Stage;

namespace {

struct Kind {
    const char* id;
    const char* windowClass;
    QStringList behaviour;

    QString bundleID() const { return QString::fromLatin1(id); }
};

const Kind kMail{"org.vesk.press.Mail", "VeskPressMail", {}};
const Kind kDraft{
    "org.vesk.press.Draft", "VeskPressDraft", {QStringLiteral("--on-close"), QStringLiteral("ask")}};
const Kind kLegacy{"org.vesk.press.Legacy", "VeskPressLegacy", {QStringLiteral("--no-delete-protocol")}};
const Kind kKeeper{"org.vesk.press.Keeper", "VeskPressKeeper", {}};

class PressApplications : public ::testing::Environment {
public:
    void SetUp() override {
        for (const Kind* kind : {&kMail, &kDraft, &kLegacy, &kKeeper})
            ASSERT_TRUE(
                installTestApp(kind->bundleID(), QString::fromLatin1(kind->windowClass), kind->behaviour));
    }
};

[[maybe_unused]] ::testing::Environment* const installed =
    ::testing::AddGlobalTestEnvironment(new PressApplications);

std::unique_ptr<TestApp> start(const Kind& kind) {
    auto app = std::make_unique<TestApp>(
        QStringList{QStringLiteral("--class"), QString::fromLatin1(kind.windowClass)} + kind.behaviour,
        testAppLink(kind.bundleID()));
    EXPECT_TRUE(app->waitUntilReady()) << kind.id;
    return app;
}

QStringList bundleIDs(const QList<Decision>& plan) {
    QStringList ids;
    for (const Decision& decision : plan)
        ids.append(decision.app.bundleID);
    return ids;
}

const QuitResult* resultFor(const AppModel& model, const Kind& kind) {
    for (const QuitResult& result : model.results()) {
        if (result.app.bundleID == kind.bundleID())
            return &result;
    }
    return nullptr;
}

TEST(ControllerIntegrationTest, AWholePressQuitsForceQuitsReopensAndLogsIt) {
    const auto workspace = std::make_shared<X11Workspace>();
    ASSERT_TRUE(workspace->isConnected()) << "the integration tests need an X display";
    Workspace::setShared(workspace);
    const auto resetWorkspace = qScopeGuard([] { Workspace::setShared(nullptr); });
    ASSERT_TRUE(removeTree(Paths::logsFolder()));

    const auto mail = start(kMail);
    const auto draft = start(kDraft);
    const auto legacy = start(kLegacy);
    const auto keeper = start(kKeeper);

    AppModel model;
    model.updateSettings([](StopSettings& settings) {
        settings.scenario = Scenario::everything;
        settings.options.protectedBundleIDs = {kKeeper.bundleID()};
        settings.quitTimeout = 2;
        settings.previewBeforeQuit = true;
        settings.autoGoSeconds = 0;
    });
    model.startLive();
    ASSERT_TRUE(waitUntil([&] { return model.livePlan().size() == 4; }))
        << bundleIDs(model.livePlan()).join(u' ').toStdString();

    // The plan: every app but the protected one, quits first; the preview waits for the button.
    model.pressStop();
    ASSERT_EQ(model.stage(), Stage::preview);
    EXPECT_EQ(model.countdown(), 0);
    EXPECT_EQ(bundleIDs(model.decisions()),
              (QStringList{kDraft.bundleID(), kLegacy.bundleID(), kMail.bundleID(), kKeeper.bundleID()}));
    EXPECT_EQ(model.quitList().size(), 3);

    model.go();
    ASSERT_TRUE(waitUntil([&] { return model.stage() == Stage::done; }));
    const QuitResult* mailResult = resultFor(model, kMail);
    const QuitResult* draftResult = resultFor(model, kDraft);
    const QuitResult* legacyResult = resultFor(model, kLegacy);
    ASSERT_TRUE(mailResult && draftResult && legacyResult);
    EXPECT_EQ(mailResult->outcome, QuitOutcome::quit);
    EXPECT_EQ(draftResult->outcome, QuitOutcome::waiting); // it asks about its unsaved work
    EXPECT_EQ(legacyResult->outcome, QuitOutcome::refused);
    EXPECT_TRUE(mail->waitForExit());
    EXPECT_TRUE(draft->waitForLine(QStringLiteral("question window=")));
    EXPECT_EQ(legacy->count(QStringLiteral("delete")), 0);
    EXPECT_TRUE(keeper->isRunning());
    EXPECT_EQ(model.dark(), QSet<qint32>{mail->pid()});
    EXPECT_TRUE(model.firing());

    // The user gives up the unsaved work: the app ends, its lamp goes dark, it can be reopened.
    QSignalSpy ended(workspace.get(), &Workspace::didTerminateApplication);
    model.forceQuit(*draftResult);
    EXPECT_TRUE(draft->waitForExit());
    EXPECT_TRUE(waitUntil([&] { return model.dark().contains(draft->pid()); }));
    EXPECT_EQ(resultFor(model, kDraft)->outcome, QuitOutcome::quit);
    ASSERT_EQ(model.lastQuit().size(), 2);
    EXPECT_EQ(model.lastQuit()[0].bundleID, kMail.bundleID());
    EXPECT_EQ(model.lastQuit()[1].bundleID, kDraft.bundleID());
    EXPECT_TRUE(model.firing()); // the app without the close request is still open
    // Its process's end arrives and is heard: no second quit.
    const qint32 draftPid = draft->pid();
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(ended.cbegin(), ended.cend(), [&](const QList<QVariant>& arguments) {
            return fromSignal(arguments).processIdentifier == draftPid;
        });
    }));
    processReadyEvents();
    EXPECT_EQ(model.lastQuit().size(), 2);

    // Reopening starts both again from their desktop entries, and the live plan shows them.
    const qint32 oldMail = mail->pid();
    const qint32 oldDraft = draft->pid();
    model.restore();
    EXPECT_EQ(model.stage(), Stage::idle);
    QList<qint32> reopened;
    const auto killReopened = qScopeGuard([&] {
        for (qint32 pid : reopened)
            ::kill(pid, SIGKILL);
    });
    EXPECT_TRUE(waitUntil([&] {
        reopened.clear();
        for (const Decision& decision : model.livePlan()) {
            const QString& id = decision.app.bundleID;
            if ((id == kMail.bundleID() && decision.app.pid != oldMail) ||
                (id == kDraft.bundleID() && decision.app.pid != oldDraft))
                reopened.append(decision.app.pid);
        }
        return reopened.size() == 2;
    })) << bundleIDs(model.livePlan()).join(u' ').toStdString();
    EXPECT_TRUE(model.lastQuit().isEmpty());

    // The action log: the mail's lamp, the run, then the forced app's lamp; nothing for reopening.
    const QStringList lines =
        QString::fromUtf8(readFile(Paths::actionLog())).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    const QString stamp = QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )");
    const auto matches = [&](const QString& line, const QString& rest) {
        return QRegularExpression(QStringLiteral("^") + stamp + rest + QStringLiteral("$"))
            .match(line)
            .hasMatch();
    };
    EXPECT_TRUE(matches(lines[0], QStringLiteral(R"(dark org\.vesk\.press\.Mail t=\d+ms)")))
        << lines[0].toStdString();
    EXPECT_TRUE(matches(lines[1], QRegularExpression::escape(QStringLiteral(
                                      "scenario=everything engine=內建規則 org.vesk.press.Legacy:refused,"
                                      "org.vesk.press.Mail:quit,org.vesk.press.Draft:waiting"))))
        << lines[1].toStdString();
    EXPECT_TRUE(matches(lines[2], QStringLiteral(R"(dark org\.vesk\.press\.Draft t=\d+ms)")))
        << lines[2].toStdString();
}

} // namespace
