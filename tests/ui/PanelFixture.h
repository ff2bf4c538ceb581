#pragma once

#include "app/AppModel.h"
#include "support/FakeSound.h"
#include "support/FakeSystemLanguageModel.h"
#include "support/FakeWorkspace.h"
#include "support/ManualClock.h"
#include "ui/panel/MachinePanel.h"

#include <QImage>
#include <gtest/gtest.h>
#include <memory>

namespace marlek::test {

// A decision of a made-up plan, for apps that do not have to run: bundle id "org.example." and the
// name in lower case without spaces, unless given.
Decision madeUp(qint32 pid, const QString& name, Verdict verdict, bool locked = false,
                const QString& bundleID = {});

// A panel over a controller on a fake desktop: a fake workspace, no system model, fresh user
// defaults and a manual clock, so that countdowns, lamp queues and blinking move only when the
// test moves them.
class PanelTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // The controller and its panel, made now (in the language the test has set); the controller
    // builds its engines with `engines` when given.
    MachinePanel& make(std::optional<AppModel::EngineFactory> engines = std::nullopt);

    // The panel and the controller go, and with them the settings they saved: the next make()
    // starts afresh.
    void forget();

    // A running app on the fake desktop.
    RunningApplication addApp(const QString& bundleID, const QString& name, FakeApp extra = {});

    // Shows a made-up live plan and keeps the controller from replacing it.
    void showLivePlan(const QList<Decision>& plan);
    // Moves the controller to a press's state by hand, as the panel self-test does.
    void showPress(AppModel::Stage stage, const QList<Decision>& plan, const QList<QuitResult>& results = {},
                   const QSet<qint32>& dark = {});

    // The panel drawn at twice its size, everything in it.
    QImage picture();
    // A pixel of a picture at a point of the panel (the pixel under the point's centre).
    static QColor at(const QImage& picture, QPointF point);

    // Moves the clock from timer to timer until the condition holds; false when it does not within
    // `ms` of clock time.
    bool waitFor(const std::function<bool()>& condition, int ms = 60000);
    // Moves the clock on, running what falls due.
    void spin(int ms) { clock->advance(std::chrono::milliseconds(ms)); }

    ScopedManualClock clock;
    std::shared_ptr<FakeWorkspace> workspace;
    std::shared_ptr<FakeSystemLanguageModel> systemModel;
    std::shared_ptr<FakeSound> sound = std::make_shared<FakeSound>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MachinePanel> panel;
};

} // namespace marlek::test
