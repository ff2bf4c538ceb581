// The panel as a user sees it, stage by stage, in both languages: the pictures are checked at
// chosen pixels, and kept (VESK_UI_RENDER_DIR) for a person to look at.
#include "PanelFixture.h"
#include "Rendering.h"
#include "ai/ModelStore.h"
#include "app/FirstAnswers.h"
#include "core/ModelCatalog.h"
#include "platform/Paths.h"
#include "support/FakeModelRunner.h"
#include "support/Files.h"
#include "support/Languages.h"
#include "ui/panel/FireGlow.h"
#include "ui/panel/PanelFooter.h"
#include "ui/panel/PanelGeometry.h"
#include "ui/panel/RedButton.h"
#include "ui/panel/TileView.h"

#include <QTest>

namespace marlek::test {
namespace {

namespace Geometry = PanelGeometry;

// A desktop's worth of apps: nine to quit, a protected terminal, a recording app and an editor
// the user chose to keep.
QList<Decision> demoPlan() {
    QList<Decision> plan;
    const QStringList quitting{
        QStringLiteral("Firefox"),   QStringLiteral("Thunderbird"), QStringLiteral("Telegram"),
        QStringLiteral("Rhythmbox"), QStringLiteral("Shotwell"),    QStringLiteral("LibreOffice Writer"),
        QStringLiteral("Evince"),    QStringLiteral("Gnote"),       QStringLiteral("Gnumeric")};
    for (int i = 0; i < quitting.size(); ++i)
        plan.append(madeUp(90000 + i, quitting[i], Verdict::quit));
    plan.append(madeUp(90020, QStringLiteral("Ardour"), Verdict::keep, true));
    plan.append(madeUp(90021, QStringLiteral("Terminal"), Verdict::keep, true));
    plan.append(madeUp(90022, QStringLiteral("KeePassXC"), Verdict::keep, true));
    plan.append(madeUp(90023, QStringLiteral("Visual Studio Code"), Verdict::keep));
    return plan;
}

QList<Decision> quitList(const QList<Decision>& plan) {
    QList<Decision> quitting;
    for (const Decision& d : plan)
        if (d.verdict == Verdict::quit)
            quitting.append(d);
    return quitting;
}

class PanelPictureTest : public PanelTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        if (GetParam())
            english.emplace();
        else
            chinese.emplace();
        FireGlow::still = true;
    }
    void TearDown() override {
        PanelTest::TearDown();
        english.reset();
        chinese.reset();
    }
    void keep(const QString& name) {
        keepRendering(picture(), QStringLiteral("panel-%1-%2").arg(GetParam() ? u"en" : u"zh", name));
    }

    std::optional<English> english;
    std::optional<Chinese> chinese;
};

TEST_P(PanelPictureTest, EveryStage) {
    make();
    const QList<Decision> plan = demoPlan();
    showLivePlan(plan);
    keep(QStringLiteral("1-idle"));

    model->setCountdown(3);
    showPress(AppModel::Stage::preview, plan);
    keep(QStringLiteral("2-armed"));
    // Pressed at once after the start, before the sound server answered; then with nothing read.
    using FirstAnswers::Fact;
    for (const auto& [name, facts] :
         {std::pair{QStringLiteral("2b-armed-without-audio"), QList<Fact>{Fact::audio}},
          std::pair{QStringLiteral("2c-armed-without-any-fact"),
                    QList<Fact>{Fact::windows, Fact::audio, Fact::busy}}}) {
        model->setNotice(FirstAnswers::notice(facts));
        EXPECT_EQ(panel->footer()->shownNotice(), model->notice());
        keep(name);
    }
    model->setNotice(std::nullopt);

    const QList<Decision> quitting = quitList(plan);
    QList<QuitResult> results;
    QSet<qint32> dark;
    for (const Decision& d : quitting)
        results.append({d.app, QuitOutcome::quit});
    for (qsizetype i = 0; i < quitting.size() / 2; ++i)
        dark.insert(quitting[i].app.pid);
    showPress(AppModel::Stage::quitting, plan, results, dark);
    keep(QStringLiteral("3-quitting-half"));

    results.last().outcome = QuitOutcome::waiting;
    dark.clear();
    for (qsizetype i = 0; i + 1 < quitting.size(); ++i)
        dark.insert(quitting[i].app.pid);
    showPress(AppModel::Stage::done, plan, results, dark);
    model->setLastQuit({quitting.first().app});
    keep(QStringLiteral("4-done-one-waiting"));

    // The button held down: the cap pushed in and the glow out.
    QTest::mousePress(panel->bigButton(), Qt::LeftButton, {}, RedButton::centre().toPoint());
    keep(QStringLiteral("4b-held"));
    QTest::mouseRelease(panel->bigButton(), Qt::LeftButton, {}, QPoint(400, 400));
    panel->releaseAnimation().setCurrentTime(MachinePanel::releaseMilliseconds);

    showPress(AppModel::Stage::thinking, plan);
    keep(QStringLiteral("5-thinking"));

    model->setStage(AppModel::Stage::idle);
    model->setResults({});
    model->setDark({});
    QList<Decision> pending = plan;
    for (Decision& d : pending)
        if (d.app.name == u"Rhythmbox" || d.app.name == u"Shotwell" || d.app.name == u"Evince")
            d.verdict = Verdict::keep;
    showLivePlan(pending);
    model->setAiPending({pending[3].app.bundleID, pending[4].app.bundleID, pending[6].app.bundleID});
    model->updateSettings([](StopSettings& s) {
        s.scenario = Scenario::focus;
        s.engine = EngineChoice::local;
    });
    model->setNotice(QStringLiteral("AI 這次沒派上用場：超過時間"));
    keep(QStringLiteral("6-ai-pending"));
    // The chosen model, before and after its download ends while the panel is shown.
    const LocalModel local = ModelCatalog::all().first();
    ASSERT_TRUE(removeTree(Paths::modelsFolder()));
    model->updateSettings([&](StopSettings& s) { s.localModelID = local.id; });
    keep(QStringLiteral("6b-model-not-downloaded"));
    ASSERT_TRUE(installModel(local));
    ModelStore::changes().announce();
    keep(QStringLiteral("6c-model-downloaded"));
    ASSERT_TRUE(removeTree(Paths::modelsFolder()));

    model->updateSettings([](StopSettings& s) { s.scenario = Scenario::custom; });
    keep(QStringLiteral("7-custom-note"));
    // As an ordinary screen shows it: the artwork scaled down once, smoothly.
    keepRendering(render(*panel, 1),
                  QStringLiteral("panel-%1-7-custom-note-scale1").arg(GetParam() ? u"en" : u"zh"));

    // More apps than lamps: the last slot counts the hidden ones.
    QList<Decision> crowded = plan;
    for (int i = 0; i < 5; ++i)
        crowded.append(madeUp(90030 + i, QStringLiteral("App %1").arg(i + 2), Verdict::quit));
    model->setNotice(std::nullopt);
    model->updateSettings([](StopSettings& s) { s.scenario = Scenario::everything; });
    showLivePlan(crowded);
    model->setAiPending({});
    ASSERT_NE(panel->overflowLabel(), nullptr);
    keep(QStringLiteral("8-overflow"));
}

// Chosen pixels of the pictures: the lit switch, the lamps' tints and the glow round the button.
class PanelPixelTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        FireGlow::still = true;
    }
};

// A point of a lamp's face clear of its label: near the face's left end.
QPointF faceOf(int slot) {
    return Geometry::lampCentre(slot) - QPointF(37, 0);
}

TEST_F(PanelPixelTest, TheChosenSwitchIsLitGreenAndTheOthersStayDark) {
    make();
    model->setDemoFrozen(true);
    for (int chosen : {0, 3}) {
        model->updateSettings([chosen](StopSettings& s) { s.scenario = kAllScenarios[std::size_t(chosen)]; });
        const QImage image = picture();
        for (int i = 0; i < Geometry::kSwitchCount; ++i) {
            // The left of the glass face, clear of the pictogram and the caption: a green glow
            // when lit, neutral dark glass when not.
            const QColor face = at(image, Geometry::switchCentre(i) + QPointF(-25, 0));
            if (i == chosen) {
                EXPECT_GT(face.green(), face.red() + 15) << i;
                EXPECT_GT(face.green(), 45) << i;
            } else {
                EXPECT_LT(std::abs(face.green() - face.red()), 8) << i;
                EXPECT_LT(face.green(), 40) << i;
            }
        }
    }
}

TEST_F(PanelPixelTest, LampsBurnInTheirStatesTint) {
    make();
    const Decision firefox = madeUp(1, QStringLiteral("Firefox"), Verdict::quit);
    const Decision gedit = madeUp(2, QStringLiteral("Gedit"), Verdict::quit);
    const Decision shotwell = madeUp(3, QStringLiteral("Shotwell"), Verdict::keep);
    const Decision terminal = madeUp(4, QStringLiteral("Terminal"), Verdict::keep);
    const Decision zotero = madeUp(5, QStringLiteral("Zotero"), Verdict::quit);
    showPress(AppModel::Stage::quitting, {firefox, gedit, shotwell, terminal, zotero},
              {{firefox.app, QuitOutcome::quit}, {gedit.app, QuitOutcome::refused}}, {1});
    model->setAiPending({shotwell.app.bundleID});
    const QImage quitting = picture();
    const QColor dark = at(quitting, faceOf(0));    // Firefox went dark
    const QColor refused = at(quitting, faceOf(1)); // Gedit refused: red
    const QColor kept = at(quitting, faceOf(2));    // Shotwell: green
    const QColor amber = at(quitting, faceOf(4));   // Zotero: steady amber, no outcome yet
    EXPECT_LT(std::max({dark.red(), dark.green(), dark.blue()}), 40);
    EXPECT_GT(refused.red(), 180);
    EXPECT_LT(refused.green(), 90);
    EXPECT_GT(kept.green(), kept.red() + 25);
    EXPECT_GT(kept.green(), kept.blue() + 20);
    EXPECT_GT(amber.red(), 200);
    EXPECT_GT(amber.green(), 110);
    EXPECT_LT(amber.blue(), 100);

    // The app the AI will judge is white while idle.
    model->setStage(AppModel::Stage::idle);
    showLivePlan({firefox, gedit, shotwell, terminal, zotero});
    const QColor pending = at(picture(), faceOf(2));
    EXPECT_GT(pending.red(), 70);
    EXPECT_LT(std::abs(pending.red() - pending.blue()), 12);
    EXPECT_LT(std::abs(pending.green() - pending.blue()), 12);
}

TEST_F(PanelPixelTest, TheGlowReddensTheMetalRoundTheButtonWhileFiring) {
    make();
    const QList<Decision> plan{madeUp(1, QStringLiteral("Firefox"), Verdict::quit)};
    showLivePlan(plan);
    const QPointF aboveTheRing = Geometry::kButtonCentre - QPointF(0, 140);
    const QImage idle = picture();
    const QColor out = at(idle, aboveTheRing);
    showPress(AppModel::Stage::preview, plan);
    ASSERT_TRUE(model->firing());
    const QColor burning = at(picture(), aboveTheRing);
    EXPECT_GT(burning.red(), out.red() + 40);
    EXPECT_GT(burning.red(), burning.blue() + 40);
    // Held down, the glow goes out and the pressed cap shows: darker than the raised one.
    const QPointF cap = Geometry::kButtonCentre + QPointF(0, 60);
    QTest::mousePress(panel->bigButton(), Qt::LeftButton, {}, RedButton::centre().toPoint());
    const QImage held = picture();
    EXPECT_LT(at(held, aboveTheRing).red(), out.red() + 10);
    EXPECT_LT(at(held, cap).lightness(), at(idle, cap).lightness() - 10);
}

INSTANTIATE_TEST_SUITE_P(Languages, PanelPictureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "English" : "Chinese"; });

} // namespace
} // namespace marlek::test
