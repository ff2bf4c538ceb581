/*
 * Builds a panel over an `AppModel` on a fake desktop for the panel tests. SetUp installs fresh
 * in-memory defaults, a fake workspace, an unavailable system model and the fixture's fake sound,
 * and lets the fire glow move. `make` then builds the controller and, over it, the panel. The show
 * helpers freeze the demo before setting state by hand, so the controller does not replace what
 * the test put there. `waitFor` and `spin` move time only through the manual clock.
 */
#include "PanelFixture.h"

#include "Rendering.h"
#include "platform/Defaults.h"
#include "ui/panel/FireGlow.h"

#include <QPainter>

namespace marlek::test {

void PanelTest::SetUp() {
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
    workspace = std::make_shared<FakeWorkspace>();
    Workspace::setShared(workspace);
    systemModel = std::make_shared<FakeSystemLanguageModel>();
    systemModel->setAvailability(SystemLanguageModel::Availability::unavailable(
        SystemLanguageModel::UnavailableReason::deviceNotEligible));
    SystemLanguageModel::setDefaultModel(systemModel);
    Sound::setCurrent(sound);
    FireGlow::still = false;
}

// The panel goes before the controller it was built over, and the clock is settled only after both
// are gone. The shared workspace, system model and sound are cleared so no later test sees them.
void PanelTest::TearDown() {
    panel.reset();
    model.reset();
    clock->settle();
    Workspace::setShared(nullptr);
    SystemLanguageModel::setDefaultModel(nullptr);
    Sound::setCurrent(nullptr);
    FireGlow::still = false;
}

// The controller is moved the engine factory when one is given, and uses its own default
// otherwise. The panel is drawn with the current panel art.
MachinePanel& PanelTest::make(std::optional<AppModel::EngineFactory> engines) {
    model = engines ? std::make_unique<AppModel>(std::move(*engines)) : std::make_unique<AppModel>();
    panel = std::make_unique<MachinePanel>(*model, PanelArt::current());
    return *panel;
}

// Swapping in new in-memory defaults after both objects are gone drops whatever settings they
// saved.
void PanelTest::forget() {
    panel.reset();
    model.reset();
    clock->settle();
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
}

RunningApplication PanelTest::addApp(const QString& bundleID, const QString& name, FakeApp extra) {
    extra.bundleIdentifier = bundleID;
    extra.localizedName = name;
    return workspace->add(std::move(extra));
}

// Without a given bundle id, "LibreOffice Writer" becomes "org.example.libreofficewriter". A
// locked decision is marked as protected and any other as coming from a rule. The reason is one of
// two fixed texts, chosen by the verdict.
Decision madeUp(qint32 pid, const QString& name, Verdict verdict, bool locked, const QString& bundleID) {
    Decision made;
    made.app.pid = pid;
    made.app.name = name;
    made.app.bundleID =
        bundleID.isEmpty() ? QStringLiteral("org.example.") + name.toLower().remove(u' ') : bundleID;
    made.verdict = verdict;
    made.reason = verdict == Verdict::quit ? QStringLiteral("示範關閉") : QStringLiteral("示範保留");
    made.source = locked ? VerdictSource::protected_ : VerdictSource::rule;
    made.locked = locked;
    return made;
}

// Freezing comes first, so that the plan set next is not overwritten by the controller's own.
void PanelTest::showLivePlan(const QList<Decision>& plan) {
    model->setDemoFrozen(true);
    model->setLivePlan(plan);
}

// The stage is set last, once the plan, results and dark set it shows are already in place.
void PanelTest::showPress(AppModel::Stage stage, const QList<Decision>& plan,
                          const QList<QuitResult>& results, const QSet<qint32>& dark) {
    model->setDemoFrozen(true);
    model->setDecisions(plan);
    model->setResults(results);
    model->setDark(dark);
    model->setStage(stage);
}

// The limit is counted in clock time, not wall time. Each pass jumps to the next timer. When the
// limit is reached or no timer is left, the condition gets one last check, and that check is the
// result.
bool PanelTest::waitFor(const std::function<bool()>& condition, int ms) {
    const auto limit = clock->elapsed() + std::chrono::milliseconds(ms);
    processReadyEvents();
    while (!condition()) {
        if (clock->elapsed() >= limit || !clock->advanceToNextTimer())
            return condition();
    }
    return true;
}

QImage PanelTest::picture() {
    return render(*panel, 2);
}

// The point is in panel coordinates and is scaled to device pixels: (10.5, 4) on a picture at
// ratio 2 reads pixel (21, 8).
QColor PanelTest::at(const QImage& picture, QPointF point) {
    const qreal ratio = picture.devicePixelRatio();
    return picture.pixelColor(QPointF(point * ratio).toPoint());
}

} // namespace marlek::test
