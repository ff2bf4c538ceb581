// A quit run: the lamp queue with its log lines, late and forced quits in done, reopening and
// closing a run.
#include "ControllerFixture.h"
#include "support/Snapshots.h"

#include <QRegularExpression>

using namespace marlek;
using namespace marlek::test;
using namespace std::chrono_literals;
using Stage = AppModel::Stage;

namespace {

QString id(const char* name) {
    return QStringLiteral("org.example.") + QString::fromUtf8(name);
}

// One "dark <name> t=<ms>ms" line of the action log.
struct DarkLine {
    QString name;
    qint64 ms = 0;
};

QList<DarkLine> darkLines(const QStringList& lines) {
    static const QRegularExpression pattern(QStringLiteral(R"(^dark (\S+) t=(\d+)ms$)"));
    QList<DarkLine> found;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            found.append({match.captured(1), match.captured(2).toLongLong()});
    }
    return found;
}

QStringList runLines(const QStringList& lines) {
    return lines.filter(QRegularExpression(QStringLiteral("^scenario=")));
}

class QuitRunTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        make();
    }

    // The apps, then a press in `everything` with the rules alone and a preview that waits for the
    // button; returns once the plan is shown.
    void pressWithPreview(double quitTimeout = 10) {
        change([&](StopSettings& settings) {
            settings.autoGoSeconds = 0;
            settings.quitTimeout = quitTimeout;
        });
        model->startLive();
        model->pressStop();
        ASSERT_EQ(model->stage(), Stage::preview);
    }

    // A first run that leaves something behind: Alpha quits, Stubborn waits and is then force-quit
    // from its lamp, both lamps go dark, and time passes before the next press. Returns Stubborn's
    // process id, which the next run finds again in another app.
    qint32 firstRunWithAForcedQuit() {
        addApp(id("Alpha"), QStringLiteral("Alpha"));
        const qint32 stubborn =
            addApp(id("Stubborn"), QStringLiteral("Stubborn"), {.onTerminate = FakeQuitBehaviour::staysOpen})
                .processIdentifier;
        pressWithPreview(0.4);
        model->go();
        if (!waitForStage(Stage::done)) {
            ADD_FAILURE() << "the first run never ended";
            return stubborn;
        }
        model->forceQuit(resultFor(id("Stubborn")));
        spin(5000);
        EXPECT_EQ(model->dark().size(), 2);
        EXPECT_EQ(bundleIDs(model->lastQuit()), (QStringList{id("Alpha"), id("Stubborn")}));
        EXPECT_EQ(darkLines(logLines()).size(), 2);
        return stubborn;
    }

    // The run after it, once pressed into its preview: Bravo and Charlie quit at once, and Newcomer,
    // which now has the id of the app force-quit before, waits. Nothing of the first run counts:
    // the lamps start lit, the times of the lamps count from this run's start, and the forced quit
    // of the first run is not one of this run.
    void expectASecondRunOfItsOwn(qint32 reusedPid, const QSet<qint32>& quitting) {
        ASSERT_EQ(model->stage(), Stage::preview);
        model->go();
        EXPECT_TRUE(model->dark().isEmpty());
        ASSERT_TRUE(waitForStage(Stage::done));

        EXPECT_EQ(resultFor(id("Newcomer")).outcome, QuitOutcome::waiting);
        EXPECT_EQ(resultFor(id("Newcomer")).app.pid, reusedPid);
        EXPECT_EQ(bundleIDs(model->lastQuit()), (QStringList{id("Bravo"), id("Charlie")}));
        EXPECT_EQ(model->dark(), quitting);
        EXPECT_TRUE(model->firing());

        const QList<DarkLine> dark = darkLines(logLines());
        ASSERT_EQ(dark.size(), 4);
        EXPECT_EQ(dark[2].name, id("Bravo"));
        EXPECT_EQ(dark[2].ms, 200);
        EXPECT_EQ(dark[3].name, id("Charlie"));
        EXPECT_EQ(dark[3].ms, 440);
        const QStringList runs = runLines(logLines());
        ASSERT_EQ(runs.size(), 2);
        EXPECT_EQ(runs[1], QStringLiteral("scenario=everything engine=內建規則 ") + id("Bravo") +
                               QStringLiteral(":quit,") + id("Charlie") + QStringLiteral(":quit,") +
                               id("Newcomer") + QStringLiteral(":waiting"));
    }

    // The apps of the second run: Newcomer under the first run's forced id, Bravo and Charlie new.
    // Returns the ids of the two that will quit.
    QSet<qint32> startTheSecondRunsApps(qint32 reusedPid) {
        workspace->reusePid(reusedPid, {.bundleIdentifier = id("Newcomer"),
                                        .localizedName = QStringLiteral("Newcomer"),
                                        .onTerminate = FakeQuitBehaviour::staysOpen});
        return {
            workspace->launch({.bundleIdentifier = id("Bravo"), .localizedName = QStringLiteral("Bravo")})
                .processIdentifier,
            workspace->launch({.bundleIdentifier = id("Charlie"), .localizedName = QStringLiteral("Charlie")})
                .processIdentifier};
    }

    QuitResult resultFor(const QString& bundleID) const {
        for (const QuitResult& result : model->results()) {
            if (result.app.bundleID == bundleID)
                return result;
        }
        ADD_FAILURE() << "no result for " << bundleID.toStdString();
        return {};
    }
};

TEST_F(QuitRunTest, LampsGoDarkOneByOneWithALogLineEachThenTheRunIsDone) {
    const qint32 a = addApp(id("Alpha"), QStringLiteral("Alpha")).processIdentifier;
    const qint32 b = addApp(id("Bravo"), QStringLiteral("Bravo")).processIdentifier;
    const qint32 c = addApp(id("Charlie"), QStringLiteral("Charlie")).processIdentifier;
    pressWithPreview();

    // When each lamp goes dark, and how many clicks were heard before it.
    QList<std::pair<qint32, qint64>> darkened;
    QList<qsizetype> clicksBefore;
    QObject::connect(model.get(), &AppModel::lampDarkening, model.get(), [&](qint32 pid) {
        darkened.append({pid, now()});
        clicksBefore.append(sound->played().size());
        // The lamp is in `dark` by the time the view is told to fade it.
        EXPECT_TRUE(model->dark().contains(pid));
    });
    qint64 doneAt = -1;
    QObject::connect(model.get(), &AppModel::stageChanged, model.get(), [&] {
        if (model->stage() == Stage::done)
            doneAt = now();
    });
    const qint64 started = now();
    model->go();
    EXPECT_EQ(model->stage(), Stage::quitting);
    EXPECT_TRUE(model->firing());
    ASSERT_TRUE(waitForStage(Stage::done));

    // All three are seen gone at the quitter's first look; their lamps go out one by one, and the
    // run is over one pause after the last.
    const qint64 firstLook = started + Quitter::pollInterval.count();
    const QList<std::pair<qint32, qint64>> expected{
        {a, firstLook}, {b, firstLook + 240}, {c, firstLook + 480}};
    EXPECT_EQ(darkened, expected);
    EXPECT_EQ(doneAt, firstLook + 480 + 240);
    // One click per lamp, each with its lamp.
    EXPECT_EQ(clicksBefore, (QList<qsizetype>{0, 1, 2}));
    EXPECT_EQ(sound->names(),
              (QStringList{QStringLiteral("Tink"), QStringLiteral("Tink"), QStringLiteral("Tink")}));

    EXPECT_EQ(model->dark(), (QSet<qint32>{a, b, c}));
    EXPECT_EQ(bundleIDs(model->lastQuit()), (QStringList{id("Alpha"), id("Bravo"), id("Charlie")}));
    EXPECT_EQ(model->results().size(), 3);
    EXPECT_FALSE(model->firing());

    const QStringList lines = logLines();
    const QList<DarkLine> dark = darkLines(lines);
    ASSERT_EQ(dark.size(), 3);
    EXPECT_EQ(dark[0].name, id("Alpha"));
    EXPECT_EQ(dark[1].name, id("Bravo"));
    EXPECT_EQ(dark[2].name, id("Charlie"));
    // Milliseconds since the run started.
    EXPECT_EQ(dark[0].ms, 200);
    EXPECT_EQ(dark[1].ms, 440);
    EXPECT_EQ(dark[2].ms, 680);
    EXPECT_EQ(runLines(lines),
              (QStringList{QStringLiteral("scenario=everything engine=內建規則 ") + id("Alpha") +
                           QStringLiteral(":quit,") + id("Bravo") + QStringLiteral(":quit,") + id("Charlie") +
                           QStringLiteral(":quit")}));
    // The run line comes last, after every lamp.
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("scenario=")));
}

TEST_F(QuitRunTest, GoneWaitingAndRefusedAppsAndLateQuitsInDone) {
    const qint32 gone = addApp(id("Gone"), QStringLiteral("Gone")).processIdentifier;
    const qint32 quick = addApp(id("Quick"), QStringLiteral("Quick")).processIdentifier;
    const qint32 refuser =
        addApp(id("Refuser"), QStringLiteral("Refuser"), {.onTerminate = FakeQuitBehaviour::refuses})
            .processIdentifier;
    const qint32 stubborn =
        addApp(id("Stubborn"), QStringLiteral("Stubborn"), {.onTerminate = FakeQuitBehaviour::staysOpen})
            .processIdentifier;
    pressWithPreview(0.4);
    // Quit by hand between the plan and the run.
    workspace->exit(gone);
    model->go();
    ASSERT_TRUE(waitForStage(Stage::done));

    QList<QuitOutcome> outcomes;
    for (const QuitResult& result : model->results())
        outcomes.append(result.outcome);
    EXPECT_EQ(bundleIDs(QList<AppSnapshot>{model->results()[0].app, model->results()[1].app,
                                           model->results()[2].app, model->results()[3].app}),
              (QStringList{id("Gone"), id("Refuser"), id("Quick"), id("Stubborn")}));
    EXPECT_EQ(outcomes, (QList<QuitOutcome>{QuitOutcome::alreadyGone, QuitOutcome::refused, QuitOutcome::quit,
                                            QuitOutcome::waiting}));
    EXPECT_EQ(model->dark(), (QSet<qint32>{gone, quick}));
    EXPECT_EQ(bundleIDs(model->lastQuit()), QStringList{id("Quick")});
    EXPECT_TRUE(model->firing());
    EXPECT_EQ(runLines(logLines()),
              QStringList{QStringLiteral("scenario=everything engine=內建規則 ") + id("Gone") +
                          QStringLiteral(":alreadyGone,") + id("Refuser") + QStringLiteral(":refused,") +
                          id("Quick") + QStringLiteral(":quit,") + id("Stubborn") +
                          QStringLiteral(":waiting")});

    // The waiting app quits after all: it counts as quit.
    workspace->exit(stubborn);
    EXPECT_EQ(resultFor(id("Stubborn")).outcome, QuitOutcome::quit);
    EXPECT_EQ(bundleIDs(model->lastQuit()), (QStringList{id("Quick"), id("Stubborn")}));
    EXPECT_TRUE(waitFor([&] { return model->dark().contains(stubborn); }));
    EXPECT_TRUE(model->firing());
    // So does the one that refused, and the glow goes out with the last of them.
    workspace->exit(refuser);
    EXPECT_EQ(resultFor(id("Refuser")).outcome, QuitOutcome::quit);
    EXPECT_FALSE(model->firing());
    EXPECT_TRUE(waitFor([&] { return model->dark().contains(refuser); }));

    spin(300);
    const QStringList lines = logLines();
    QStringList darkNames;
    for (const DarkLine& line : darkLines(lines))
        darkNames.append(line.name);
    EXPECT_EQ(darkNames, (QStringList{id("Gone"), id("Quick"), id("Stubborn"), id("Refuser")}));
    EXPECT_EQ(runLines(lines).size(), 1);
}

TEST_F(QuitRunTest, ATerminationOutsideDoneIsNoLateQuit) {
    const qint32 first =
        addApp(id("First"), QStringLiteral("First"), {.onTerminate = FakeQuitBehaviour::staysOpen})
            .processIdentifier;
    const qint32 second =
        addApp(id("Second"), QStringLiteral("Second"), {.onTerminate = FakeQuitBehaviour::staysOpen})
            .processIdentifier;
    pressWithPreview(0.3);
    model->go();
    ASSERT_TRUE(waitForStage(Stage::done));
    const QList<QuitResult> results = model->results();

    struct Row {
        const char* name;
        Stage stage;
        qint32 pid;
    };
    for (const Row& row : {Row{"idle", Stage::idle, first}, Row{"preview", Stage::preview, second}}) {
        SCOPED_TRACE(row.name);
        model->setStage(row.stage);
        workspace->exit(row.pid);
        spin(20);
        EXPECT_EQ(model->results(), results);
        EXPECT_TRUE(model->lastQuit().isEmpty());
        EXPECT_TRUE(model->dark().isEmpty());
    }
}

TEST_F(QuitRunTest, ForceQuittingAWaitingApp) {
    addApp(id("Stubborn"), QStringLiteral("Stubborn"), {.onTerminate = FakeQuitBehaviour::staysOpen});
    addApp(id("Locked"), QStringLiteral("Locked"),
           {.onTerminate = FakeQuitBehaviour::staysOpen, .acceptsForceTerminate = false});
    pressWithPreview(0.3);
    model->go();
    ASSERT_TRUE(waitForStage(Stage::done));
    const QuitResult stubborn = resultFor(id("Stubborn"));
    const QuitResult locked = resultFor(id("Locked"));
    ASSERT_EQ(stubborn.outcome, QuitOutcome::waiting);

    // Refused by the desktop: nothing changes.
    model->forceQuit(locked);
    EXPECT_EQ(resultFor(id("Locked")).outcome, QuitOutcome::waiting);
    EXPECT_TRUE(model->lastQuit().isEmpty());

    model->forceQuit(stubborn);
    EXPECT_EQ(resultFor(id("Stubborn")).outcome, QuitOutcome::quit);
    EXPECT_EQ(bundleIDs(model->lastQuit()), QStringList{id("Stubborn")});
    EXPECT_TRUE(model->dark().contains(stubborn.app.pid));
    EXPECT_TRUE(model->firing()); // Locked still waits
    EXPECT_EQ(workspace->requested(FakeWorkspaceRequest::forceTerminate),
              (QList<qint32>{locked.app.pid, stubborn.app.pid}));

    // Its process ends a moment later: that is the same quit, not a second one.
    spin(300);
    EXPECT_EQ(bundleIDs(model->lastQuit()), QStringList{id("Stubborn")});
    EXPECT_EQ(darkLines(logLines()).size(), 1);

    // A result that is no longer in the list (here: the one before the force quit) is ended but
    // changes nothing.
    model->forceQuit(stubborn);
    EXPECT_EQ(bundleIDs(model->lastQuit()), QStringList{id("Stubborn")});
}

TEST_F(QuitRunTest, AnAppForceQuitWhileTheLampsAreStillGoingDarkStaysQuit) {
    for (const char* name : {"Alpha", "Bravo", "Charlie"})
        addApp(id(name), QString::fromUtf8(name));
    addApp(id("Stubborn"), QStringLiteral("Stubborn"), {.onTerminate = FakeQuitBehaviour::staysOpen});
    pressWithPreview(0.25);
    model->go();
    // The waiting result arrives while three lamps still take their turns to go dark.
    ASSERT_TRUE(waitFor([&] {
        return !model->results().isEmpty() && model->results().last().outcome == QuitOutcome::waiting;
    }));
    ASSERT_EQ(model->stage(), Stage::quitting);
    model->forceQuit(resultFor(id("Stubborn")));
    ASSERT_TRUE(waitForStage(Stage::done));

    EXPECT_EQ(resultFor(id("Stubborn")).outcome, QuitOutcome::quit);
    EXPECT_TRUE(bundleIDs(model->lastQuit()).contains(id("Stubborn")));
    EXPECT_FALSE(model->firing());
}

TEST_F(QuitRunTest, ReopeningFromQuittingLetsTheRunEndOnItsOwn) {
    addApp(id("Quick"), QStringLiteral("Quick"));
    addApp(id("Stubborn"), QStringLiteral("Stubborn"), {.onTerminate = FakeQuitBehaviour::staysOpen});
    pressWithPreview(0.4);
    model->go();
    ASSERT_EQ(model->stage(), Stage::quitting);

    model->restore();
    EXPECT_EQ(model->stage(), Stage::idle);
    EXPECT_TRUE(model->decisions().isEmpty());
    EXPECT_TRUE(model->results().isEmpty());
    EXPECT_TRUE(model->dark().isEmpty());

    ASSERT_TRUE(waitForStage(Stage::done));
    EXPECT_EQ(model->results().size(), 2);
    EXPECT_EQ(bundleIDs(model->lastQuit()), QStringList{id("Quick")});
    EXPECT_EQ(runLines(logLines()).size(), 1);
}

TEST_F(QuitRunTest, ALampStillQueuedWhenTheRunIsClosedIsNamedByItsPid) {
    const qint32 a = addApp(id("Alpha"), QStringLiteral("Alpha")).processIdentifier;
    const qint32 b = addApp(id("Bravo"), QStringLiteral("Bravo")).processIdentifier;
    const qint32 c = addApp(id("Charlie"), QStringLiteral("Charlie")).processIdentifier;
    pressWithPreview();
    bool restored = false;
    QObject::connect(model.get(), &AppModel::lampDarkening, model.get(), [&] {
        if (!restored) {
            restored = true;
            model->restore();
        }
    });
    model->go();
    ASSERT_TRUE(waitForStage(Stage::done));
    QStringList names;
    for (const DarkLine& line : darkLines(logLines()))
        names.append(line.name);
    EXPECT_EQ(names, (QStringList{id("Alpha"), QString::number(b), QString::number(c)}));
    Q_UNUSED(a);
}

TEST_F(QuitRunTest, FinishKeepsTheReopenListAndReopeningRefreshesTheLivePlanLater) {
    for (const char* name : {"Alpha", "Bravo"}) {
        const QString location =
            QStringLiteral("/usr/share/applications/") + id(name) + QStringLiteral(".desktop");
        addApp(id(name), QString::fromUtf8(name), {.bundleLocation = location});
        workspace->install(location, {.bundleIdentifier = id(name),
                                      .localizedName = QString::fromUtf8(name),
                                      .bundleLocation = location});
    }
    addApp(id("Keeper"), QStringLiteral("Keeper"));
    make();
    change([](StopSettings& settings) {
        settings.previewBeforeQuit = false;
        settings.engine = EngineChoice::local; // not ready: a notice
    });
    model->toggleLive(decisionFor(model->livePlan(), id("Keeper")));
    ASSERT_EQ(model->overrides().size(), 1);
    model->pressStop();
    ASSERT_TRUE(waitForStage(Stage::done));
    ASSERT_EQ(bundleIDs(model->lastQuit()), (QStringList{id("Alpha"), id("Bravo")}));
    const std::optional<QString> notice = model->notice();

    model->finish();
    EXPECT_EQ(model->stage(), Stage::idle);
    EXPECT_TRUE(model->decisions().isEmpty());
    EXPECT_TRUE(model->results().isEmpty());
    EXPECT_TRUE(model->dark().isEmpty());
    EXPECT_TRUE(model->overrides().isEmpty());
    EXPECT_EQ(model->lastQuit().size(), 2);
    EXPECT_EQ(model->notice(), notice);
    EXPECT_EQ(bundleIDs(model->livePlan()), QStringList{id("Keeper")});

    // Reopening needs no observers to show the apps again: a refresh follows 1.5 s after the
    // apps were asked to open.
    model->restore();
    EXPECT_TRUE(model->lastQuit().isEmpty());
    EXPECT_EQ(model->stage(), Stage::idle);
    spin(1499);
    EXPECT_EQ(workspace->openRequests().size(), 2);
    EXPECT_EQ(model->livePlan().size(), 1);
    spin(1);
    EXPECT_EQ(model->livePlan().size(), 3);
    EXPECT_EQ(
        workspace->openRequests(),
        (QStringList{QStringLiteral("/usr/share/applications/") + id("Alpha") + QStringLiteral(".desktop"),
                     QStringLiteral("/usr/share/applications/") + id("Bravo") + QStringLiteral(".desktop")}));
    // Reopening writes nothing to the log.
    EXPECT_EQ(runLines(logLines()).size(), 1);
}

// The menu's first entry presses again straight from a finished run.
TEST_F(QuitRunTest, ARunPressedFromDoneKeepsNothingOfTheRunBefore) {
    const qint32 forced = firstRunWithAForcedQuit();
    const QSet<qint32> quitting = startTheSecondRunsApps(forced);
    model->pressStop();
    expectASecondRunOfItsOwn(forced, quitting);
}

TEST_F(QuitRunTest, ARunAfterAReopenKeepsNothingOfTheRunBefore) {
    const qint32 forced = firstRunWithAForcedQuit();
    model->restore();
    // The reopened apps' lamps are lit again before any press.
    EXPECT_TRUE(model->dark().isEmpty());
    EXPECT_TRUE(model->results().isEmpty());
    spin(2000);
    const QSet<qint32> quitting = startTheSecondRunsApps(forced);
    model->pressStop();
    expectASecondRunOfItsOwn(forced, quitting);
}

TEST_F(QuitRunTest, DestroyingTheControllerWhileItsTasksRunIsHarmless) {
    struct Row {
        const char* name;
        std::function<void()> start;
    };
    const QList<Row> rows = {
        {"thinking",
         [this] {
             script->behaviour = FakeAIScript::Behaviour::never;
             change([](StopSettings& settings) { settings.scenario = Scenario::memory; });
             model->pressStop();
             ASSERT_EQ(model->stage(), Stage::thinking);
         }},
        {"counting down",
         [this] {
             model->pressStop();
             ASSERT_EQ(model->countdown(), 1);
         }},
        {"quitting",
         [this] {
             model->pressStop();
             model->go();
             ASSERT_EQ(model->stage(), Stage::quitting);
         }},
        {"reopening", [this] { model->restore(); }},
        {"an unload pending", [this] { model->scheduleUnload(0.1); }},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++round;
        addApp(id("Alpha") + QString::number(round), QStringLiteral("Alpha"));
        addApp(id("Bravo") + QString::number(round), QStringLiteral("Bravo"));
        make(0.2);
        change([](StopSettings& settings) {
            settings.scenario = Scenario::everything;
            settings.autoGoSeconds = 1;
        });
        useAvailableAI();
        model->setLastQuit({snapshot(1, id("Gone"), QStringLiteral("Gone"))});
        row.start();
        model.reset();
    }
    // Long enough for the countdown, the refresh after reopening and the unload to come due.
    spin(1700);
    // Nothing the controllers left behind wrote to the log.
    EXPECT_TRUE(logLines().filter(QStringLiteral("ai-unload")).isEmpty());
    EXPECT_TRUE(darkLines(logLines()).isEmpty());
    EXPECT_TRUE(runLines(logLines()).isEmpty());
}

} // namespace
