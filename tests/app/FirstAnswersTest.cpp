// A press acts only on facts it has read: the window list, the audio streams and the sleep holds
// come from other processes, which answer a moment after the program starts. A press before then
// waits for them, at most two seconds, and says what it went on without.
#include "ControllerFixture.h"
#include "ai/AIError.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Languages.h"
#include "support/LateAnswers.h"

#include <QRegularExpression>

using namespace marlek;
using namespace marlek::test;
using namespace std::chrono_literals;
using Stage = AppModel::Stage;

namespace {

const QString kPlayer = QStringLiteral("org.videolan.vlc");            // media: quit in focus
const QString kRecorder = QStringLiteral("com.tinyspeck.slackmacgap"); // chat: quit in focus
const QString kRenderer = QStringLiteral("com.spotify.client");        // media: quit in focus
const QString kNotes = QStringLiteral("org.example.Notes");            // no known kind

class FirstAnswersTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        player = addApp(kPlayer, QStringLiteral("VLC")).processIdentifier;
        recorder = addApp(kRecorder, QStringLiteral("Slack")).processIdentifier;
        renderer = addApp(kRenderer, QStringLiteral("Spotify")).processIdentifier;
        AudioProcessActivity activity;
        activity.byPID.insert(player, {.output = true});
        activity.byPID.insert(recorder, {.input = true});
        audio = std::make_shared<LateAudioActivitySource>(activity);
        power = std::make_shared<LatePowerAssertionSource>(QSet<qint32>{renderer});
        AudioActivitySource::setCurrent(audio);
        PowerAssertionSource::setCurrent(power);
        make();
        change([](StopSettings& settings) {
            settings.scenario = Scenario::focus;
            settings.autoGoSeconds = 0;
        });
    }
    void TearDown() override {
        ControllerTest::TearDown();
        AudioActivitySource::setCurrent(nullptr);
        PowerAssertionSource::setCurrent(nullptr);
    }

    // The verdicts of the plan, by bundle id, as "quit" or "keep: <reason>".
    QHash<QString, QString> verdicts() const {
        QHash<QString, QString> shown;
        for (const Decision& decision : model->decisions()) {
            shown.insert(decision.app.bundleID, decision.verdict == Verdict::quit
                                                    ? QStringLiteral("quit")
                                                    : QStringLiteral("keep: ") + decision.reason);
        }
        return shown;
    }

    QStringList factLines() const {
        return logLines().filter(QRegularExpression(QStringLiteral("^facts-missing")));
    }

    qint32 player = 0, recorder = 0, renderer = 0;
    std::shared_ptr<LateAudioActivitySource> audio;
    std::shared_ptr<LatePowerAssertionSource> power;
};

// Power answers last, at 450 ms, so the plan can come no earlier than that and no later than the
// first look after it; with a look interval of 100 ms the plan must land between 450 and 550 ms.
TEST_F(FirstAnswersTest, APressAtOnceWaitsForTheFirstAnswersAndKeepsThePlayingAndTheRecordingApp) {
    audio->answer.answerAfter(300ms);
    power->answer.answerAfter(450ms);
    // Records every stage the model enters, so the check below proves the press went from idle
    // straight to preview and the second press added no stage.
    StageRecorder stages(*model);
    model->pressStop();
    // Nothing is planned on facts that are not there yet; the stage waits with the press.
    EXPECT_EQ(model->stage(), Stage::idle);
    EXPECT_TRUE(model->decisions().isEmpty());
    // A second press meanwhile is the same press.
    model->pressStop();

    ASSERT_TRUE(waitForStage(Stage::preview));
    // Planned at the first look after the last answer.
    EXPECT_GE(now(), 450);
    // The upper bound allows one look interval because the model notices an answer only when it
    // next looks, not when the answer arrives.
    EXPECT_LE(now(), 450 + FirstAnswers::lookInterval.count());
    EXPECT_EQ(stages.stages, QList<Stage>{Stage::preview});
    const QHash<QString, QString> shown = verdicts();
    // Each app is kept for the fact from its own source: the player for audio output, the recorder
    // for audio input, the renderer for the sleep hold it holds.
    EXPECT_EQ(shown.value(kPlayer), QStringLiteral("keep: 正在播放聲音"));
    EXPECT_EQ(shown.value(kRecorder), QStringLiteral("keep: 正在錄音，關掉會中斷錄音"));
    EXPECT_EQ(shown.value(kRenderer), QStringLiteral("keep: 正在忙（下載、轉檔或播放中）"));
    // Every source answered before the plan, so there is neither a notice nor a facts-missing line
    // in the log.
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_TRUE(factLines().isEmpty());
    EXPECT_TRUE(decisionFor(model->decisions(), kRecorder).locked) << "recording is never quit";
}

// Both late sources answered before the press, so the plan is made inside pressStop itself and no
// fake time passes.
TEST_F(FirstAnswersTest, SourcesThatHaveAnsweredLetThePressPlanAtOnce) {
    audio->answer.answerNow();
    power->answer.answerNow();
    model->pressStop();
    EXPECT_EQ(model->stage(), Stage::preview);
    EXPECT_EQ(verdicts().value(kPlayer), QStringLiteral("keep: 正在播放聲音"));
    EXPECT_EQ(now(), 0);
}

// Each row names which of the three sources answer, the notice expected in each language and the
// one log line listing the missing sources in the order windows, audio, busy.
TEST_F(FirstAnswersTest, SourcesThatNeverAnswerHoldThePressTwoSecondsAndAreNamed) {
    struct Row {
        const char* name;
        bool windows, audio, busy; // the source answers
        const char* chinese;
        const char* english;
        const char* logged;
    };
    const QList<Row> rows = {
        {"the sound server", true, false, true, "這次沒讀到播放／錄音狀態，請先確認再關",
         "Not read in time: sound — check the lamps", "facts-missing audio"},
        {"the sleep holds", true, true, false, "這次沒讀到忙碌狀態，請先確認再關",
         "Not read in time: busy apps — check the lamps", "facts-missing busy"},
        {"the window list", false, true, true, "這次沒讀到視窗清單，請先確認再關",
         "Not read in time: windows — check the lamps", "facts-missing windows"},
        {"all three", false, false, false, "這次沒讀到視窗清單、播放／錄音狀態、忙碌狀態，請先確認再關",
         "Not read in time: windows, sound, busy apps — check the lamps", "facts-missing windows audio busy"},
    };
    for (const Row& row : rows) {
        for (const bool english : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (english ? " in English" : " in Chinese"));
            // The English guard lives only for this pass, so the Chinese pass of the next row is
            // back in the default language.
            std::optional<test::English> inEnglish;
            if (english)
                inEnglish.emplace();
            // The log folder is emptied each pass so factLines sees only this press's line.
            ASSERT_TRUE(removeTree(Paths::logsFolder()));
            // A pass leaves the model in preview; cancelling returns it to idle so the next press
            // starts a fresh wait.
            if (model->stage() != Stage::idle)
                model->cancel();
            // A withheld source never answers, so only the two-second cap can end the wait.
            row.windows ? workspace->listing.answerNow() : workspace->listing.withhold();
            row.audio ? audio->answer.answerNow() : audio->answer.withhold();
            row.busy ? power->answer.answerNow() : power->answer.withhold();
            const qint64 pressed = now();
            model->pressStop();
            // One millisecond short of the cap, the press must still be waiting.
            spin(1999);
            EXPECT_EQ(model->stage(), Stage::idle) << "still waiting";
            ASSERT_TRUE(waitForStage(Stage::preview));
            // Exactly 2000 ms: the cap itself ends the wait, not the next look after it.
            EXPECT_EQ(now() - pressed, 2000);
            EXPECT_EQ(model->notice(), QString::fromUtf8(english ? row.english : row.chinese));
            EXPECT_EQ(factLines(), QStringList{QString::fromUtf8(row.logged)});
            // What was read is used; what was not counts for nothing.
            const QHash<QString, QString> shown = verdicts();
            // Without the window list there are no apps to plan, so the plan is empty whatever
            // else answered.
            if (!row.windows) {
                EXPECT_TRUE(shown.isEmpty());
            } else {
                // An unread fact counts as absent, so the player is quit when audio is missing and
                // the renderer is quit when the sleep holds are missing.
                EXPECT_EQ(shown.value(kPlayer) != QStringLiteral("quit"), row.audio);
                EXPECT_EQ(shown.value(kRenderer) != QStringLiteral("quit"), row.busy);
            }
        }
    }
}

TEST_F(FirstAnswersTest, TheNoticeOfMissingFactsStaysBesideTheAIsOwn) {
    // An app of no known kind gives the AI something to be asked about in focus.
    addApp(kNotes, QStringLiteral("Notes"));
    // Audio is never answered here, so the press waits the full two seconds and then carries the
    // audio notice.
    power->answer.answerNow();
    useAvailableAI();
    script->behaviour = FakeAIScript::Behaviour::fail;
    script->error = std::make_exception_ptr(AIError::notReady());
    model->pressStop();
    ASSERT_TRUE(waitForStage(Stage::preview));
    ASSERT_TRUE(model->notice());
    // The missing-facts notice comes first and the AI's failure notice follows after a middle dot,
    // so neither replaces the other.
    EXPECT_TRUE(model->notice()->startsWith(
        QStringLiteral("這次沒讀到播放／錄音狀態，請先確認再關 · AI 這次沒派上用場：")))
        << model->notice()->toStdString();
}

// Audio answers at 500 ms; restore at 100 ms drops the waiting press, so the late answer plans
// nothing.
TEST_F(FirstAnswersTest, ReopeningWhileThePressWaitsAbandonsIt) {
    audio->answer.answerAfter(500ms);
    power->answer.answerNow();
    model->pressStop();
    spin(100);
    model->restore();
    ASSERT_TRUE(waitFor([&] { return audio->hasAnswered(); }));
    spin(100);
    EXPECT_EQ(model->stage(), Stage::idle);
    EXPECT_TRUE(model->decisions().isEmpty());
    // The next press is a press of its own.
    model->pressStop();
    // Both sources have answered by now, so this fresh press plans at once instead of waiting.
    EXPECT_EQ(model->stage(), Stage::preview);
}

} // namespace
