// The panel as a user sees it, stage by stage, in both languages: the pictures are checked at
// chosen pixels, and kept (VESK_UI_RENDER_DIR) for a person to look at.
#include "PanelFixture.h"
#include "Rendering.h"
#include "support/Languages.h"
#include "ui/FireGlow.h"
#include "ui/PanelGeometry.h"
#include "ui/TileView.h"

namespace marlek::test {
namespace {

namespace Geometry = PanelGeometry;

// A desktop's worth of apps: nine to quit, a protected terminal, a recording app and an editor
// the user chose to keep.
QList<Decision> demoPlan() {
    // The nine quitting apps get pids 90000 to 90008, and the kept ones 90020 to 90023, so the two
    // groups never share a pid. Three of the kept apps are locked; the last is kept unlocked.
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

// The quitting decisions keep their order in the plan.
QList<Decision> quitList(const QList<Decision>& plan) {
    QList<Decision> quitting;
    for (const Decision& d : plan)
        if (d.verdict == Verdict::quit)
            quitting.append(d);
    return quitting;
}

// The parameter picks the language: true sets up English and false Chinese. Base SetUp runs first,
// so its `FireGlow::still = false` is overridden here and the glow stays still for stable
// pictures.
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
    // The languages are dropped only after the panel and controller are gone.
    void TearDown() override {
        PanelTest::TearDown();
        english.reset();
        chinese.reset();
    }
    // With English, "2-armed" is kept as "panel-en-2-armed".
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

    // The countdown is set before the stage moves to preview, so the armed picture shows it.
    model->setCountdown(3);
    showPress(AppModel::Stage::preview, plan);
    keep(QStringLiteral("2-armed"));

    const QList<Decision> quitting = quitList(plan);
    QList<QuitResult> results;
    QSet<qint32> dark;
    for (const Decision& d : quitting)
        results.append({d.app, QuitOutcome::quit});
    // With nine quitting apps, 9 / 2 = 4, so the first four go dark.
    for (qsizetype i = 0; i < quitting.size() / 2; ++i)
        dark.insert(quitting[i].app.pid);
    showPress(AppModel::Stage::quitting, plan, results, dark);
    keep(QStringLiteral("3-quitting-half"));

    // The last app is shown as still waiting, and the other eight are dark.
    results.last().outcome = QuitOutcome::waiting;
    dark.clear();
    for (qsizetype i = 0; i + 1 < quitting.size(); ++i)
        dark.insert(quitting[i].app.pid);
    showPress(AppModel::Stage::done, plan, results, dark);
    model->setLastQuit({quitting.first().app});
    keep(QStringLiteral("4-done-one-waiting"));

    showPress(AppModel::Stage::thinking, plan);
    keep(QStringLiteral("5-thinking"));

    // Back at idle, the results and dark set are emptied so that none of them carries into the
    // pending picture.
    model->setStage(AppModel::Stage::idle);
    model->setResults({});
    model->setDark({});
    QList<Decision> pending = plan;
    for (Decision& d : pending)
        if (d.app.name == u"Rhythmbox" || d.app.name == u"Shotwell" || d.app.name == u"Evince")
            d.verdict = Verdict::keep;
    showLivePlan(pending);
    // Indices 3, 4 and 6 are Rhythmbox, Shotwell and Evince, the three just turned to keep. The AI
    // pending marks fall on exactly those.
    model->setAiPending({pending[3].app.bundleID, pending[4].app.bundleID, pending[6].app.bundleID});
    // The focus scenario with the local engine is set as a view would set it, through the
    // controller's settings.
    model->updateSettings([](StopSettings& s) {
        s.scenario = Scenario::focus;
        s.engine = EngineChoice::local;
    });
    model->setNotice(QStringLiteral("AI 這次沒派上用場：超過時間"));
    keep(QStringLiteral("6-ai-pending"));

    model->updateSettings([](StopSettings& s) { s.scenario = Scenario::custom; });
    keep(QStringLiteral("7-custom-note"));
}

// The test names come from the parameter, false giving "Chinese" and true "English".
INSTANTIATE_TEST_SUITE_P(Languages, PanelPictureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "English" : "Chinese"; });

} // namespace
} // namespace marlek::test
