#pragma once

#include "app/AppModel.h"
#include "core/LocalModel.h"
#include "platform/HardwareSource.h"
#include "support/Environment.h"
#include "support/FakeSystemLanguageModel.h"
#include "support/FakeWorkspace.h"
#include "support/ManualClock.h"
#include "support/PressSeconds.h"
#include "ui/kit/Dialogs.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

class QWidget;

namespace marlek::test {

// Dialogs that never show: alerts are answered and app choosers filled from the test's script,
// and every question is recorded. An unscripted alert declines; an unscripted chooser is
// cancelled.
class FakeDialogs : public Dialogs {
public:
    bool confirm(QWidget* parent, const Alert& alert) override;
    QStringList chooseApplications(QWidget* parent, const AppChoice& choice) override;

    std::deque<bool> answers;
    std::deque<QStringList> choices;
    QList<Alert> alerts;
    QList<AppChoice> appChoices;
};

// A hub that takes every connection and never answers: a download against it stays in its listing
// phase until it is cancelled. HF_ENDPOINT points at it while it lives.
class SilentHub {
public:
    SilentHub();

private:
    QTcpServer m_server;
    std::optional<ScopedEnvironment> m_endpoint;
};

// The settings window's tabs over a controller on a fake desktop: a fake workspace, a system model
// that is unavailable, fresh user defaults, scripted dialogs and a manual clock. Every settings
// value the controller announces is recorded, so a test sees each write.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The controller, made now with `settings` stored beforehand (as the last run left them).
    AppModel& make(const StopSettings& settings = {});
    // An app that runs before the tab is shown.
    RunningApplication addApp(const QString& bundleID, const QString& name, FakeApp extra = {});
    // The machine the hardware report describes from now on.
    void setMachine(const HardwareFacts& facts);
    // How long a press would wait for each model here, as this machine's measurement finds it (by
    // default it finds nothing, and the recommendation goes by memory). `held`: the measurement
    // ends only when the test releases it. Forgets what an earlier measurement found.
    FakePressEstimate& setPressSeconds(const QHash<QString, double>& seconds, bool held = false);
    // Puts a complete copy of the model into the store, as a finished download leaves it.
    void installModel(const LocalModel& model);
    // Changes the settings as a view does.
    void change(const std::function<void(StopSettings&)>& edit) { model->updateSettings(edit); }

    // Shows a widget offscreen and lets its first events through.
    static void show(QWidget& widget);
    // Clicks a widget in its centre.
    static void click(QWidget* widget);
    // Keeps a picture of the widget, its window background included, for a person to look at
    // (with VESK_UI_RENDER_DIR).
    static QImage keep(QWidget& widget, const QString& name);

    ScopedManualClock clock;
    std::unique_ptr<FakePressEstimate> pressEstimate;
    std::shared_ptr<FakeWorkspace> workspace;
    std::shared_ptr<FakeSystemLanguageModel> systemModel;
    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<AppModel> model;
    // The settings at each announcement of the controller, in order.
    QList<StopSettings> writes;
};

} // namespace marlek::test
