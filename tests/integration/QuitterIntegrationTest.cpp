// The quitter over real applications on a real X server (scripts/x11-session.sh starts one for every
// case): each outcome comes from an application that behaves as a real one does, and reopening goes
// through the desktop entries.
#include "InstalledEntries.h"
#include "X11Client.h"
#include "core/Quitter.h"
#include "platform/linux/x11/X11Workspace.h"
#include "support/Snapshots.h"
#include "support/Tasks.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <csignal>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;

namespace {

// The applications of the run: the desktop entry id, the window class, and how it answers the
// request to close.
struct Kind {
    const char* id;
    const char* windowClass;
    QStringList behaviour;
};

const Kind kMail{"org.vesk.Mail", "VeskMail", {}};
const Kind kDraft{"org.vesk.Draft", "VeskDraft", {QStringLiteral("--on-close"), QStringLiteral("stay")}};
const Kind kLegacy{"org.vesk.Legacy", "VeskLegacy", {QStringLiteral("--no-delete-protocol")}};
const Kind kScratch{"org.vesk.Scratch", "VeskScratch", {}};
const Kind kEditor{"org.vesk.Editor", "VeskEditor", {QStringLiteral("--on-close"), QStringLiteral("ask")}};
const Kind kSelf{VESK_BUNDLE_ID, "VeskSelf", {}}; // this system's own entry: never quit

QStringList argumentsFor(const Kind& kind) {
    return QStringList{QStringLiteral("--class"), QString::fromLatin1(kind.windowClass)} + kind.behaviour;
}

// The entries are written before any test reads the installed applications.
class InstalledApplications : public ::testing::Environment {
public:
    void SetUp() override {
        for (const Kind* kind : {&kMail, &kDraft, &kLegacy, &kScratch, &kEditor, &kSelf})
            ASSERT_TRUE(installTestApp(QString::fromLatin1(kind->id), QString::fromLatin1(kind->windowClass),
                                       kind->behaviour));
    }
};

[[maybe_unused]] ::testing::Environment* const installed =
    ::testing::AddGlobalTestEnvironment(new InstalledApplications);

std::string describe(const QList<QuitResult>& results) {
    QStringList lines;
    for (const QuitResult& result : results)
        lines.append(result.app.bundleID + u'=' + rawValue(result.outcome));
    return lines.join(QStringLiteral(", ")).toStdString();
}

class QuitterIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(workspace->isConnected()) << "the integration tests need an X display";
        Workspace::setShared(workspace);
    }
    void TearDown() override { Workspace::setShared(nullptr); }

    std::unique_ptr<TestApp> start(const Kind& kind) {
        auto app = std::make_unique<TestApp>(argumentsFor(kind), testAppLink(QString::fromLatin1(kind.id)));
        EXPECT_TRUE(app->waitUntilReady()) << kind.id;
        return app;
    }

    // The snapshot of the listed application with this bundle identifier, once it is listed; with
    // `except`, one whose process is not that one.
    std::optional<AppSnapshot> listed(const QString& bundleID, qint32 except = 0) {
        std::optional<AppSnapshot> found;
        (void)waitUntil([&] {
            for (const RunningApplication& app : workspace->runningApplications()) {
                if (app.bundleIdentifier == bundleID && app.processIdentifier != except) {
                    found = snapshotOf(app);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    X11Client client;
    std::shared_ptr<X11Workspace> workspace = std::make_shared<X11Workspace>();
    Quitter quitter;
};

TEST_F(QuitterIntegrationTest, ARunOverRealApplicationsThenForceQuitAndReopen) {
    const auto mail = start(kMail);
    const auto draft = start(kDraft);
    const auto legacy = start(kLegacy);
    const auto scratch = start(kScratch);
    const auto self = start(kSelf);
    const auto mailApp = listed(QString::fromLatin1(kMail.id));
    const auto draftApp = listed(QString::fromLatin1(kDraft.id));
    const auto legacyApp = listed(QString::fromLatin1(kLegacy.id));
    const auto scratchApp = listed(QString::fromLatin1(kScratch.id));
    const auto selfApp = listed(QString::fromLatin1(kSelf.id));
    ASSERT_TRUE(mailApp && draftApp && legacyApp && scratchApp && selfApp);

    // Closed by its user between the plan and the run.
    ::kill(scratch->pid(), SIGKILL);
    ASSERT_TRUE(scratch->waitForExit());

    QList<QuitResult> reported;
    const QList<QuitResult> results =
        run(quitter.quit({*mailApp, *scratchApp, *selfApp, *draftApp, *legacyApp}, 2.0,
                         [&](const QuitResult& result) { reported.append(result); }));

    const QList<QuitResult> expected{
        {*scratchApp, QuitOutcome::alreadyGone},
        {*legacyApp, QuitOutcome::refused},
        {*mailApp, QuitOutcome::quit},
        {*draftApp, QuitOutcome::waiting},
    };
    EXPECT_EQ(describe(results), describe(expected));
    EXPECT_TRUE(results == expected) << "a result does not carry the snapshot it was given";
    EXPECT_TRUE(reported == results) << "progress: " << describe(reported);

    // Each was asked as its close button asks: the one that quit and the one that stayed open with
    // unsaved work both had the request, the one without the close protocol never had it and still
    // shows its window, and this system's own app was not asked at all.
    ASSERT_TRUE(mail->waitForExit());
    EXPECT_GE(mail->count(QStringLiteral("delete window=")), 1);
    EXPECT_TRUE(draft->waitForLine(QStringLiteral("delete window=")));
    EXPECT_TRUE(draft->isRunning());
    EXPECT_TRUE(legacy->isRunning());
    EXPECT_EQ(legacy->count(QStringLiteral("delete")), 0);
    EXPECT_EQ(workspace->onScreenWindowCounts().value(legacy->pid()), 1);
    EXPECT_TRUE(self->isRunning());
    EXPECT_EQ(self->count(QStringLiteral("delete")), 0);

    // Bringing the waiting app forward, then forcing it: only the same app, never this system's.
    quitter.reveal(*draftApp);
    EXPECT_TRUE(waitUntil([&] { return draft->windows().contains(client.activeWindow()); }));
    AppSnapshot renamed = *legacyApp;
    renamed.bundleID = QStringLiteral("org.vesk.SomethingElse");
    EXPECT_FALSE(quitter.forceQuit(renamed));
    EXPECT_FALSE(quitter.forceQuit(*selfApp));
    EXPECT_TRUE(quitter.forceQuit(*draftApp));
    ASSERT_TRUE(draft->waitForExit());
    // The refused ones sent nothing (their answers say so): the others run on.
    EXPECT_TRUE(legacy->isRunning());
    EXPECT_TRUE(self->isRunning());

    // Reopening the apps that quit from their desktop entries, in the background: the window the
    // user works in keeps the focus.
    quitter.reveal(*legacyApp);
    ASSERT_TRUE(waitUntil([&] { return legacy->windows().contains(client.activeWindow()); }));
    AppSnapshot noEntry = *scratchApp;
    noEntry.bundlePath.reset();
    // Window ids of ended programs come back: only the requests from now on count.
    const qsizetype activationsBefore = client.rootMessageWindows("_NET_ACTIVE_WINDOW").size();
    run(quitter.relaunch({*mailApp, noEntry, *draftApp}));
    const auto reopenedMail = listed(QString::fromLatin1(kMail.id), mailApp->pid);
    const auto reopenedDraft = listed(QString::fromLatin1(kDraft.id), draftApp->pid);
    const auto cleanUp = qScopeGuard([&] {
        for (const auto& reopened : {reopenedMail, reopenedDraft}) {
            if (reopened)
                ::kill(reopened->pid, SIGKILL);
        }
    });
    EXPECT_TRUE(reopenedMail) << "the mail app did not come back";
    EXPECT_TRUE(reopenedDraft) << "the draft app did not come back";
    for (const RunningApplication& app : workspace->runningApplications())
        EXPECT_NE(app.bundleIdentifier, QString::fromLatin1(kScratch.id))
            << "the app without a bundle path was opened";
    ASSERT_TRUE(client.syncWithWindowManager());
    EXPECT_TRUE(waitUntil([&] { return legacy->windows().contains(client.activeWindow()); }))
        << "a reopened app took the focus";
    for (const xcb_window_t window : client.rootMessageWindows("_NET_ACTIVE_WINDOW").mid(activationsBefore)) {
        const auto owner = workspace->processOwningWindow(window);
        EXPECT_TRUE(!owner || (owner != reopenedMail->pid && owner != reopenedDraft->pid))
            << "a reopened app was asked to come forward";
    }
}

// A press while an editor still asks about unsaved work, and the next one, find it waiting again and
// leave its question on screen: the user's answer is the only way out of it.
TEST_F(QuitterIntegrationTest, RunsAgainWhileAnAppAsksAboutUnsavedWorkLeaveItsQuestionAlone) {
    const auto editor = start(kEditor);
    const auto editorApp = listed(QString::fromLatin1(kEditor.id));
    ASSERT_TRUE(editorApp);

    for (int press = 1; press <= 3; ++press) {
        SCOPED_TRACE(press);
        const QList<QuitResult> results = run(quitter.quit({*editorApp}, 0.5, [](const QuitResult&) {}));
        EXPECT_EQ(describe(results), describe({{*editorApp, QuitOutcome::waiting}}));
        ASSERT_TRUE(waitUntil([&] { return editor->count(QStringLiteral("delete window=")) == press; }));
    }
    EXPECT_EQ(editor->count(QStringLiteral("question window=")), 1);
    EXPECT_EQ(editor->count(QStringLiteral("question cancelled")), 0);
    EXPECT_EQ(editor->count(QStringLiteral("delete window=%1").arg(editor->windows().front())), 3);
    EXPECT_TRUE(editor->isRunning());
}

} // namespace
