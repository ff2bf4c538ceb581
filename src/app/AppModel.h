#pragma once

#include "ai/AIEngine.h"
#include "ai/MLXEngine.h"
#include "app/FirstAnswers.h"
#include "app/StopSettings.h"
#include "core/ActivityTracker.h"
#include "core/AppSnapshot.h"
#include "core/CancelToken.h"
#include "core/Completion.h"
#include "core/Decision.h"
#include "core/LocalModel.h"
#include "core/QuitResult.h"
#include "core/Quitter.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace marlek {

// The controller of the whole application. It owns the user's settings, the activity tracker, the
// quitter and every piece of state the views show, and it runs a press from the plan through the
// preview and the quit run to reopening what was closed.
//
// One main-thread object, made by the application after the platform is installed (the activity
// tracker starts listening to the workspace when the controller is made). It is no singleton: the
// panel self-test makes a second one. Making it loads the settings and nothing else: the live plan
// starts with the first startLive() or settings change.
//
// Published state: every field below is a property with a change signal, and each has a public
// setter (the panel self-test writes them directly). Setters announce a change only when the value
// differs. Writing `settings` also runs the settings handling: an equal value does nothing;
// otherwise the value is saved, a new scenario empties the lamp overrides, and the live plan is
// refreshed. A value the store cannot keep is not taken (settingsChanged still tells the views to
// show the settings as they are).
//
//   settings    StopSettings        the user's settings
//   stage       Stage               where the press cycle stands
//   decisions   QList<Decision>     the current press's plan, in the planner's order
//   results     QList<QuitResult>   the outcomes of the current quit run
//   lastQuit    QList<AppSnapshot>  what the last run quit (with late and forced quits): what restore()
//   reopens notice      optional QString    one line for the panel: why the AI did not help this press
//   countdown   int                 seconds until quitting starts in preview; 0 waits for the button
//   livePlan    QList<Decision>     the rules-only plan with the overrides, shown in idle and thinking
//   aiPending   QSet<QString>       bundle ids the next press would hand to the AI (pending lamps)
//   overrides   QHash<QString, Verdict>  lamps the user flipped while idle, by bundle id
//   dark        QSet<qint32>        pids whose lamps have gone dark in this run
//   demoFrozen  bool                while true the live plan is left alone (panel self-test)
//
// Derived values, computed at every read: localModel(), engine(), engineLabel(), quitList(),
// firing(). `firing` and `quitList` have change signals of their own; engineLabel's tells of each
// change of the settings and of the model store (a download put in place, a model removed).
//
// Stages: idle → (pressStop) thinking when the scenario asks an available engine, else straight to
// the plan; the plan goes to preview (something to quit and the preview on, or nothing to quit at
// all) or to quitting (preview off). preview → quitting (go(), or the end of the countdown) or
// idle (cancel()). quitting → done when every outcome is in and every lamp has gone dark.
// done → idle (finish()), or a new press. restore() sets idle from any stage. An app reported
// waiting or refused that ends while quitting or in done counts as quit.
//
// Every long operation (the AI call, the countdown, the quit run, the lamp queue, reopening, the
// idle unload) is a task on the main thread that checks, each time it resumes, that the controller
// still exists; destroying the controller wakes its sleeping tasks, which then end without effect.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(marlek::StopSettings settings READ settings WRITE setSettings NOTIFY settingsChanged)
    Q_PROPERTY(marlek::AppModel::Stage stage READ stage WRITE setStage NOTIFY stageChanged)
    Q_PROPERTY(QList<marlek::Decision> decisions READ decisions WRITE setDecisions NOTIFY decisionsChanged)
    Q_PROPERTY(QList<marlek::QuitResult> results READ results WRITE setResults NOTIFY resultsChanged)
    Q_PROPERTY(QList<marlek::AppSnapshot> lastQuit READ lastQuit WRITE setLastQuit NOTIFY lastQuitChanged)
    Q_PROPERTY(std::optional<QString> notice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(int countdown READ countdown WRITE setCountdown NOTIFY countdownChanged)
    Q_PROPERTY(QList<marlek::Decision> livePlan READ livePlan WRITE setLivePlan NOTIFY livePlanChanged)
    Q_PROPERTY(QSet<QString> aiPending READ aiPending WRITE setAiPending NOTIFY aiPendingChanged)
    Q_PROPERTY(
        marlek::AppModel::Overrides overrides READ overrides WRITE setOverrides NOTIFY overridesChanged)
    Q_PROPERTY(QSet<qint32> dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool demoFrozen READ demoFrozen WRITE setDemoFrozen NOTIFY demoFrozenChanged)
    Q_PROPERTY(QList<marlek::Decision> quitList READ quitList NOTIFY decisionsChanged)
    Q_PROPERTY(bool firing READ firing NOTIFY firingChanged)
    Q_PROPERTY(QString engineLabel READ engineLabel NOTIFY engineLabelChanged)

public:
    enum class Stage {
        idle,     // waiting for a press; the only stage in which the live plan is refreshed
        thinking, // the AI engine is being asked
        preview,  // a plan is shown, counting down or waiting for the button
        quitting, // a quit run is under way
        done,     // the run is over and its results are shown
    };
    Q_ENUM(Stage)

    using Overrides = QHash<QString, Verdict>;

    // Builds the AI engines the controller asks; tests replace it with fakes.
    struct EngineFactory {
        // The system model's engine; asked at every read of engine() while the system model is
        // available.
        std::function<std::shared_ptr<AIEngine>()> apple;
        // The local engine for an installed catalogue model; asked only when the cached one is
        // for another model.
        std::function<std::shared_ptr<MLXEngine>(const LocalModel&)> local;

        // AppleEngine over SystemLanguageModel::defaultModel(); MLXEngine over our runtime.
        static EngineFactory standard();
    };

    // How long a press waits for the AI before it plans with the rules alone.
    static constexpr double defaultAITimeLimit = 45;
    // The pause between two lamps going dark, and how long the view takes to fade one out.
    static constexpr std::chrono::milliseconds lampPace{240};
    static constexpr std::chrono::milliseconds lampFade{180};
    // How often the live plan is refreshed while idle, besides the workspace's notifications.
    static constexpr std::chrono::milliseconds liveInterval{5000};
    // How long after reopening the live plan is refreshed once more.
    static constexpr std::chrono::milliseconds restoreRefreshDelay{1500};
    // The idle time after which a loaded local model is dropped, unless the environment says
    // otherwise.
    static constexpr double defaultUnloadSeconds = 180;
    static inline const char* const unloadSecondsVariable = "MARLEK_VESK_UNLOAD_SECONDS";

    explicit AppModel(QObject* parent = nullptr);
    explicit AppModel(EngineFactory engines, double aiTimeLimitSeconds = defaultAITimeLimit,
                      QObject* parent = nullptr);
    ~AppModel() override;

    // --- published state ---------------------------------------------------------------------

    const StopSettings& settings() const { return m_settings; }
    // Writes the settings and runs the settings handling (see above).
    void setSettings(const StopSettings& settings);
    // Changes a copy of the settings and writes it back: one write, as a view makes it.
    void updateSettings(const std::function<void(StopSettings&)>& change);

    Stage stage() const { return m_stage; }
    void setStage(Stage stage);
    const QList<Decision>& decisions() const { return m_decisions; }
    void setDecisions(const QList<Decision>& decisions);
    const QList<QuitResult>& results() const { return m_results; }
    void setResults(const QList<QuitResult>& results);
    const QList<AppSnapshot>& lastQuit() const { return m_lastQuit; }
    void setLastQuit(const QList<AppSnapshot>& apps);
    const std::optional<QString>& notice() const { return m_notice; }
    void setNotice(const std::optional<QString>& notice);
    int countdown() const { return m_countdown; }
    void setCountdown(int seconds);
    const QList<Decision>& livePlan() const { return m_livePlan; }
    void setLivePlan(const QList<Decision>& plan);
    const QSet<QString>& aiPending() const { return m_aiPending; }
    void setAiPending(const QSet<QString>& bundleIDs);
    const Overrides& overrides() const { return m_overrides; }
    void setOverrides(const Overrides& overrides);
    const QSet<qint32>& dark() const { return m_dark; }
    void setDark(const QSet<qint32>& pids);
    bool demoFrozen() const { return m_demoFrozen; }
    void setDemoFrozen(bool frozen);

    // --- derived values ----------------------------------------------------------------------

    // The catalogue entry the settings name, if any.
    std::optional<LocalModel> localModel() const;
    // The engine a press would ask now, or none: for `apple` a new engine at every read while the
    // system model is available (never on Linux); for `local` the one cached local engine when the
    // chosen model is installed, made anew only when it is for another model (and kept when the
    // engine setting changes); for `rulesOnly` none. A press holds on to the engine it started
    // with, whatever is cached afterwards.
    std::shared_ptr<AIEngine> engine();
    // The cached local engine, if a read of engine() made one.
    const std::shared_ptr<MLXEngine>& mlx() const { return m_mlx; }
    // The chosen engine's name for the panel footer and the action log.
    QString engineLabel() const;
    // The decisions whose verdict is quit, in plan order.
    QList<Decision> quitList() const;
    // Whether the glow round the red button burns: while quitting, in done while an app is
    // waiting or refused, in preview while something is to be quit.
    bool firing() const;

    // The activity tracker every inventory uses, and the quitter (the panel reveals waiting apps
    // with it).
    ActivityTracker& tracker() { return *m_tracker; }
    Quitter& quitter() { return m_quitter; }

    // --- live plan ---------------------------------------------------------------------------

    // Recomputes livePlan and aiPending from a fresh inventory; only in idle and while not
    // demoFrozen.
    void refreshLive();
    // Refreshes the live plan on every launch, termination and activation the workspace announces
    // and every five seconds from now on (installed once; safe to call at every showing of the
    // panel), then refreshes. A termination while quitting or in done is also checked for a late quit.
    void startLive();
    // A lamp tap in idle: remembers the flipped verdict for the live plan and the next presses
    // (a pending lamp turns to quit first). Locked lamps do not flip.
    void toggleLive(const Decision& decision);

    // --- press cycle -------------------------------------------------------------------------

    // The press: only in idle or done, and not while an earlier press is still waiting for facts.
    // Waits first, stage unchanged, for the facts whose sources have not answered yet
    // (FirstAnswers, at most two seconds; then the notice and the action log name what is
    // missing), then takes a fresh inventory, asks the AI when the scenario and an available
    // engine call for it, and makes the plan. Leaving the press's stage (restore, finish, cancel)
    // abandons it: it stops waiting or asking and its plan is never made.
    void pressStop();
    // A lamp tap in preview: flips that entry of this plan only and stops the countdown.
    void toggle(const Decision& decision);
    // Leaves the preview for idle.
    void cancel();

    // --- quit run and after ------------------------------------------------------------------

    // Quits quitList (back to idle when it is empty).
    void go();
    // Ends a waiting app without asking; on success its lamp goes dark and it can be reopened.
    void forceQuit(const QuitResult& result);
    // Reopens lastQuit in the background and returns to idle; a press under way is abandoned and
    // a countdown stopped.
    void restore();
    // Closes a finished run: back to idle, the overrides forgotten, lastQuit and notice kept.
    void finish();

    // --- warm-up and idle unload -------------------------------------------------------------

    // Loads the local model ahead of time when a press is likely to need it: only for the local
    // engine, a scenario other than `everything` and an installed model (otherwise nothing, and no
    // engine is cached). Then restarts the idle period, whether the load worked or not; a failed
    // load is silent (the next press tries again and says why).
    void warmUpAI();
    // Restarts the idle period after which the local model is dropped: at most one is pending.
    // When it runs out, the cached local engine (whichever it is by then) drops its loaded model,
    // unless a press is thinking; "ai-unload idle" is logged also when nothing was loaded.
    void scheduleUnload(double seconds);
    void scheduleUnload() { scheduleUnload(unloadSecondsFromEnvironment()); }

    // The idle time a value of MARLEK_VESK_UNLOAD_SECONDS gives: the number when the whole text is
    // a finite decimal number (no blanks), else defaultUnloadSeconds.
    static double unloadSeconds(const std::optional<QString>& value);
    static double unloadSecondsFromEnvironment();

Q_SIGNALS:
    void settingsChanged();
    void stageChanged();
    void decisionsChanged();
    void resultsChanged();
    void lastQuitChanged();
    void noticeChanged();
    void countdownChanged();
    void livePlanChanged();
    void aiPendingChanged();
    void overridesChanged();
    void darkChanged();
    void demoFrozenChanged();
    void firingChanged();
    void engineLabelChanged();
    // The lamp queue darkened this app's lamp: the view fades it out over `lampFade`. (`dark`
    // changes without this signal when a run starts or ends, and then nothing fades.)
    void lampDarkening(qint32 pid);

private:
    QList<Decision> applyOverrides(QList<Decision> plan) const;
    QList<Decision> rulesPlan(const QList<AppSnapshot>& apps, Scenario scenario,
                              const PlanOptions& options) const;
    void planPress(const CancelToken& press, const QList<FirstAnswers::Fact>& missing);
    void addNotice(const QString& line);
    void abandonPress();
    void afterPlan();
    void startCountdown();
    void cancelCountdown();
    void lateQuit(qint32 pid);
    void enqueueDark(qint32 pid);
    void markQuit(qsizetype resultIndex);
    void updateFiring();
    void wakeDarkWaiters();
    void armLiveTimer();

    static QCoro::Task<> awaitAnswers(QPointer<AppModel> self, CancelToken press);
    static QCoro::Task<> aiRoad(QPointer<AppModel> self, CancelToken press, QList<AppSnapshot> apps,
                                Scenario scenario, PlanOptions options, std::shared_ptr<AIEngine> engine,
                                double limit);
    static QCoro::Task<QList<AISuggestion>> askEngine(std::shared_ptr<AIEngine> engine,
                                                      QList<AppSnapshot> apps, Scenario scenario,
                                                      QString note, CancelToken token, CancelToken press);
    static QCoro::Task<> runCountdown(QPointer<AppModel> self, CancelToken token);
    static QCoro::Task<> runQuit(QPointer<AppModel> self, QList<AppSnapshot> apps, double timeout);
    static QCoro::Task<> drainDark(QPointer<AppModel> self, CancelToken lifetime);
    static QCoro::Task<> reopen(QPointer<AppModel> self, QList<AppSnapshot> apps, CancelToken lifetime);
    static QCoro::Task<> unloadLater(QPointer<AppModel> self, double seconds, CancelToken token);
    static QCoro::Task<> warmUp(QPointer<AppModel> self, std::shared_ptr<MLXEngine> engine);

    // Published.
    StopSettings m_settings;
    Stage m_stage = Stage::idle;
    QList<Decision> m_decisions;
    QList<QuitResult> m_results;
    QList<AppSnapshot> m_lastQuit;
    std::optional<QString> m_notice;
    int m_countdown = 0;
    QList<Decision> m_livePlan;
    QSet<QString> m_aiPending;
    Overrides m_overrides;
    QSet<qint32> m_dark;

    // Not published.
    QList<qint32> m_darkQueue;
    bool m_darkTaskRunning = false;        // the lamp queue's task exists
    QList<Completion<bool>> m_darkWaiters; // quit runs waiting for the lamp queue to empty
    Clock::TimePoint m_goTime;             // the start of the current quit run
    QSet<qint32> m_quitInRun;              // apps of the current run that ended after their report
    // The press under way, from pressStop until its plan is made; cancelled when its stage is left.
    std::optional<CancelToken> m_press;
    bool m_asking = false;                   // an AI question is under way
    QList<Completion<bool>> m_askingWaiters; // presses waiting for it to end
    QList<QMetaObject::Connection> m_liveObservers;
    QObject m_liveTimer; // the 5-second refresh goes with it: it sets itself again each time
    std::unique_ptr<ActivityTracker> m_tracker;
    Quitter m_quitter;
    std::shared_ptr<MLXEngine> m_mlx;
    std::optional<CancelToken> m_countdownTask;
    bool m_demoFrozen = false;
    std::optional<CancelToken> m_unloadTask;
    bool m_firing = false;

    EngineFactory m_engines;
    double m_aiTimeLimit;
    // Cancelled when the controller goes, so that its sleeping tasks wake up and end.
    CancelToken m_lifetime;
};

} // namespace marlek
