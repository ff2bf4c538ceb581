// What a press does when the user leaves its stage or the apps change under it: reopening while
// the AI is asked or while the countdown runs, apps that end while the run still goes on, and one
// load of the local model for whoever needs it at the same time.
#include "ControllerFixture.h"
#include "core/ModelCatalog.h"

#include <QRegularExpression>

using namespace marlek;
using namespace marlek::test;
using namespace std::chrono_literals;
using Stage = AppModel::Stage;

namespace {

const QString kNotes = QStringLiteral("org.example.Notes"); // no known kind: asked about in focus

QString id(const char* name) {
    return QStringLiteral("org.example.") + QString::fromUtf8(name);
}

QStringList runLines(const QStringList& lines) {
    return lines.filter(QRegularExpression(QStringLiteral("^scenario=")));
}

class PressFaultsTest : public ControllerTest {
protected:
    // Notes on the desktop, the system model asked in focus; the AI says to quit Notes.
    void askingDesktop() {
        addApp(kNotes, QStringLiteral("Notes"));
        make();
        useAvailableAI();
        change([](StopSettings& settings) { settings.scenario = Scenario::focus; });
        script->suggestions = {{kNotes, Verdict::quit, QStringLiteral("not now")}};
    }
};

TEST_F(PressFaultsTest, AnAnswerThatComesAfterTheAppsWereReopenedDoesNothing) {
    askingDesktop();
    script->delay = 1000ms;
    StageRecorder stages(*model);
    model->pressStop();
    ASSERT_EQ(model->stage(), Stage::thinking);
    spin(200);
    model->restore(); // the tray's reopen entry, shown while thinking
    EXPECT_EQ(model->stage(), Stage::idle);

    spin(5000);
    EXPECT_EQ(stages.stages, (QList<Stage>{Stage::thinking, Stage::idle}));
    EXPECT_TRUE(model->decisions().isEmpty());
    EXPECT_TRUE(workspace->requests().isEmpty()) << "nothing was asked to quit";
    EXPECT_TRUE(runLines(logLines()).isEmpty());
    EXPECT_EQ(script->running, 0) << "the question was stopped";
}

TEST_F(PressFaultsTest, APressAfterReopeningAsksAloneAndRunsOnce) {
    askingDesktop();
    change([](StopSettings& settings) { settings.previewBeforeQuit = false; });
    // The engine stops a moment after it is told to, as the local model does at its next token.
    script->behaviour = FakeAIScript::Behaviour::never;
    script->stopDelay = 400ms;
    model->pressStop();
    ASSERT_EQ(model->stage(), Stage::thinking);
    spin(200);
    model->restore();

    // The next press: it waits for the abandoned question to end, and its own is answered.
    script->behaviour = FakeAIScript::Behaviour::answer;
    script->delay = 300ms;
    model->pressStop();
    EXPECT_EQ(model->stage(), Stage::thinking);
    int mostAtOnce = 0;
    ASSERT_TRUE(waitFor([&] {
        mostAtOnce = std::max(mostAtOnce, script->running);
        return model->stage() == Stage::done;
    }));
    // Long after: the first press's time limit has passed too.
    spin(int(AppModel::defaultAITimeLimit * 1000) + 5000);
    mostAtOnce = std::max(mostAtOnce, script->running);

    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(script->calls.size(), 2);
    EXPECT_EQ(script->cancelled, 1);
    EXPECT_EQ(workspace->requested(FakeWorkspaceRequest::terminate).size(), 1);
    EXPECT_EQ(runLines(logLines()).size(), 1);
    EXPECT_EQ(model->stage(), Stage::done);
}

TEST_F(PressFaultsTest, ReopeningStopsTheCountdownOfThePreviewItLeft) {
    addApp(id("Alpha"), QStringLiteral("Alpha"));
    make();
    model->pressStop(); // everything, preview counting down from 3
    ASSERT_EQ(model->stage(), Stage::preview);
    ASSERT_EQ(model->countdown(), 3);
    spin(1500);
    model->restore();
    EXPECT_EQ(model->countdown(), 0);

    // The next press finds nothing to quit: its preview waits for the button, however long.
    change([](StopSettings& settings) { settings.options.protectedBundleIDs = {id("Alpha")}; });
    model->pressStop();
    ASSERT_EQ(model->stage(), Stage::preview);
    ASSERT_TRUE(model->quitList().isEmpty());
    spin(10000);
    EXPECT_EQ(model->stage(), Stage::preview);
    EXPECT_EQ(model->countdown(), 0);
    EXPECT_TRUE(workspace->requests().isEmpty());
}

TEST_F(PressFaultsTest, AnAppThatEndsWhileTheRunGoesOnCountsAsQuit) {
    make();
    for (const char* name : {"Alpha", "Bravo", "Charlie"})
        addApp(id(name), QString::fromUtf8(name));
    const qint32 refuser =
        addApp(id("Refuser"), QStringLiteral("Refuser"), {.onTerminate = FakeQuitBehaviour::refuses})
            .processIdentifier;
    const qint32 stubborn =
        addApp(id("Stubborn"), QStringLiteral("Stubborn"), {.onTerminate = FakeQuitBehaviour::staysOpen})
            .processIdentifier;
    change([](StopSettings& settings) {
        settings.autoGoSeconds = 0;
        settings.quitTimeout = 0.25;
    });
    model->startLive();
    model->pressStop();
    model->go();
    const auto outcomeOf = [&](qint32 pid) {
        for (const QuitResult& result : model->results()) {
            if (result.app.pid == pid)
                return std::optional<QuitOutcome>(result.outcome);
        }
        return std::optional<QuitOutcome>();
    };

    // Refused at once; the user closes it by hand while the lamps of the others still go dark.
    ASSERT_TRUE(waitFor([&] { return outcomeOf(refuser) == QuitOutcome::refused; }));
    ASSERT_EQ(model->stage(), Stage::quitting);
    workspace->exit(refuser);
    EXPECT_EQ(outcomeOf(refuser), QuitOutcome::quit);
    EXPECT_TRUE(model->lastQuit().isEmpty()) << "the previous run's list until this one ends";
    // Reported waiting at the time limit, then it ends after all, still within the run.
    ASSERT_TRUE(waitFor([&] { return outcomeOf(stubborn) == QuitOutcome::waiting; }));
    ASSERT_EQ(model->stage(), Stage::quitting);
    workspace->exit(stubborn);

    ASSERT_TRUE(waitForStage(Stage::done));
    EXPECT_EQ(outcomeOf(refuser), QuitOutcome::quit);
    EXPECT_EQ(outcomeOf(stubborn), QuitOutcome::quit);
    EXPECT_TRUE(model->dark().contains(refuser));
    EXPECT_TRUE(model->dark().contains(stubborn));
    EXPECT_FALSE(model->firing());
    // In the order of the reports: the refusal came first.
    EXPECT_EQ(bundleIDs(model->lastQuit()),
              (QStringList{id("Refuser"), id("Alpha"), id("Bravo"), id("Charlie"), id("Stubborn")}));
    EXPECT_EQ(runLines(logLines()),
              QStringList{QStringLiteral("scenario=everything engine=內建規則 ") + id("Refuser") +
                          QStringLiteral(":quit,") + id("Alpha") + QStringLiteral(":quit,") + id("Bravo") +
                          QStringLiteral(":quit,") + id("Charlie") + QStringLiteral(":quit,") +
                          id("Stubborn") + QStringLiteral(":quit")});
}

TEST_F(PressFaultsTest, AWarmUpAndAPressShareOneLoadOfTheLocalModel) {
    const LocalModel local = ModelCatalog::all().first();
    ASSERT_TRUE(installModel(local));
    addApp(kNotes, QStringLiteral("Notes"));
    make();
    change([&](StopSettings& settings) {
        settings.scenario = Scenario::focus;
        settings.engine = EngineChoice::local;
        settings.localModelID = local.id;
    });
    runner.holdLoads();
    runner.answer(
        QStringLiteral(R"({"decisions":[{"n":1,"app":"Notes","action":"quit","reason":"not now"}]})"));
    // The hot key shows the panel (a warm-up), and Return presses before the model is in memory.
    model->warmUpAI();
    model->pressStop();
    ASSERT_EQ(model->stage(), Stage::thinking);
    EXPECT_EQ(runner.loadsStarted(), 1);
    runner.releaseLoads();
    ASSERT_TRUE(waitForStage(Stage::preview));
    EXPECT_EQ(runner.loadsStarted(), 1);
    EXPECT_EQ(runner.liveRunners(), 1);
    EXPECT_EQ(decisionFor(model->decisions(), kNotes).source, VerdictSource::ai);
}

} // namespace
