#include "app/AppModel.h"

#include "ai/AIError.h"
#include "ai/AppleEngine.h"
#include "ai/ModelStore.h"
#include "app/FirstAnswers.h"
#include "app/Log.h"
#include "app/Timeout.h"
#include "core/Inventory.h"
#include "core/Lang.h"
#include "core/ModelCatalog.h"
#include "core/Planner.h"
#include "platform/Sound.h"
#include "platform/SystemLanguageModel.h"
#include "platform/Workspace.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>
#include <exception>

namespace marlek {

namespace {

bool systemModelAvailable() {
    return SystemLanguageModel::defaultModel().availability().isAvailable();
}

QString userReason(Verdict verdict) {
    return verdict == Verdict::keep ? L("你選擇保留") : L("你選擇關閉");
}

// The idle time as a sleep. Sleeps are counted in milliseconds; anything beyond a century is as
// good as never and is held there, so that the conversion cannot overflow.
std::chrono::milliseconds sleepDuration(double seconds) {
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(qint64(std::ceil(std::min(seconds, longest) * 1000.0)));
}

// The text an engine's failure shows in the notice.
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AIError& aiError) {
        // In the language of this moment, like the rest of the notice.
        return aiError.errorDescription();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

AppModel::EngineFactory AppModel::EngineFactory::standard() {
    return EngineFactory{
        .apple = [] { return std::make_shared<AppleEngine>(); },
        .local = [](const LocalModel& model) { return std::make_shared<MLXEngine>(model); },
    };
}

AppModel::AppModel(QObject* parent)
    : AppModel(EngineFactory::standard(), defaultAITimeLimit, parent) {}

AppModel::AppModel(EngineFactory engines, double aiTimeLimitSeconds, QObject* parent)
    : QObject(parent)
    , m_settings(StopSettings::load())
    , m_tracker(std::make_unique<ActivityTracker>())
    , m_engines(std::move(engines))
    , m_aiTimeLimit(aiTimeLimitSeconds) {
    m_goTime = Clock::current().now();
    // Whether the chosen model is downloaded is part of the engine's name.
    connect(&ModelStore::changes(), &ModelStore::Changes::changed, this, &AppModel::engineLabelChanged);
}

AppModel::~AppModel() {
    // Sleeping tasks wake up (later, from the event loop) and find the controller gone.
    m_lifetime.cancel();
    wakeDarkWaiters();
}

// ---- published state ---------------------------------------------------------------------------

void AppModel::setSettings(const StopSettings& settings) {
    if (settings == m_settings)
        return;
    // A value the store cannot keep (a read-only or full home, a time limit JSON cannot hold) is not
    // kept here either: what the views show is what the next start loads. The views still hear of
    // the write, so that a control the user moved goes back to the stored value.
    if (!settings.save()) {
        Q_EMIT settingsChanged();
        return;
    }
    const StopSettings previous = std::exchange(m_settings, settings);
    Q_EMIT settingsChanged();
    Q_EMIT engineLabelChanged();
    if (m_settings.scenario != previous.scenario)
        setOverrides({});
    refreshLive();
}

void AppModel::updateSettings(const std::function<void(StopSettings&)>& change) {
    StopSettings changed = m_settings;
    change(changed);
    setSettings(changed);
}

void AppModel::setStage(Stage stage) {
    if (stage == m_stage)
        return;
    m_stage = stage;
    Q_EMIT stageChanged();
    updateFiring();
}

void AppModel::setDecisions(const QList<Decision>& decisions) {
    if (decisions == m_decisions)
        return;
    m_decisions = decisions;
    Q_EMIT decisionsChanged();
    updateFiring();
}

void AppModel::setResults(const QList<QuitResult>& results) {
    if (results == m_results)
        return;
    m_results = results;
    Q_EMIT resultsChanged();
    updateFiring();
}

void AppModel::setLastQuit(const QList<AppSnapshot>& apps) {
    if (apps == m_lastQuit)
        return;
    m_lastQuit = apps;
    Q_EMIT lastQuitChanged();
}

void AppModel::setNotice(const std::optional<QString>& notice) {
    if (notice == m_notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

void AppModel::setCountdown(int seconds) {
    if (seconds == m_countdown)
        return;
    m_countdown = seconds;
    Q_EMIT countdownChanged();
}

void AppModel::setLivePlan(const QList<Decision>& plan) {
    if (plan == m_livePlan)
        return;
    m_livePlan = plan;
    Q_EMIT livePlanChanged();
}

void AppModel::setAiPending(const QSet<QString>& bundleIDs) {
    if (bundleIDs == m_aiPending)
        return;
    m_aiPending = bundleIDs;
    Q_EMIT aiPendingChanged();
}

void AppModel::setOverrides(const Overrides& overrides) {
    if (overrides == m_overrides)
        return;
    m_overrides = overrides;
    Q_EMIT overridesChanged();
}

void AppModel::setDark(const QSet<qint32>& pids) {
    if (pids == m_dark)
        return;
    m_dark = pids;
    Q_EMIT darkChanged();
}

void AppModel::setDemoFrozen(bool frozen) {
    if (frozen == m_demoFrozen)
        return;
    m_demoFrozen = frozen;
    Q_EMIT demoFrozenChanged();
}

void AppModel::updateFiring() {
    const bool now = firing();
    if (now == m_firing)
        return;
    m_firing = now;
    Q_EMIT firingChanged();
}

// ---- derived values ----------------------------------------------------------------------------

std::optional<LocalModel> AppModel::localModel() const {
    if (!m_settings.localModelID)
        return std::nullopt;
    for (const LocalModel& model : ModelCatalog::all()) {
        if (model.id == *m_settings.localModelID)
            return model;
    }
    return std::nullopt;
}

std::shared_ptr<AIEngine> AppModel::engine() {
    switch (m_settings.engine) {
    case EngineChoice::apple:
        if (systemModelAvailable() && m_engines.apple)
            return m_engines.apple();
        return nullptr;
    case EngineChoice::local: {
        const std::optional<LocalModel> model = localModel();
        // Without an installed model the cached engine stays as it is, for a later choice.
        if (!model || !ModelStore::isInstalled(*model))
            return nullptr;
        if (!m_mlx || m_mlx->model() != *model) {
            if (!m_engines.local)
                return nullptr;
            m_mlx = m_engines.local(*model);
        }
        return m_mlx;
    }
    case EngineChoice::rulesOnly:
        return nullptr;
    }
    return nullptr;
}

QString AppModel::engineLabel() const {
    switch (m_settings.engine) {
    case EngineChoice::apple:
        // The product's name, the same in every language.
        return systemModelAvailable() ? QStringLiteral("Apple Intelligence")
                                      : L("Apple Intelligence（不可用）");
    case EngineChoice::local: {
        const std::optional<LocalModel> model = localModel();
        if (!model)
            return L("未選模型");
        if (ModelStore::isInstalled(*model))
            return model->displayName;
        return L("%@（未下載）", model->displayName);
    }
    case EngineChoice::rulesOnly:
        break;
    }
    return L("內建規則");
}

QList<Decision> AppModel::quitList() const {
    QList<Decision> list;
    for (const Decision& decision : m_decisions) {
        if (decision.verdict == Verdict::quit)
            list.append(decision);
    }
    return list;
}

bool AppModel::firing() const {
    switch (m_stage) {
    case Stage::quitting:
        return true;
    case Stage::done:
        return std::any_of(m_results.begin(), m_results.end(), [](const QuitResult& result) {
            return result.outcome == QuitOutcome::waiting || result.outcome == QuitOutcome::refused;
        });
    case Stage::preview:
        return std::any_of(m_decisions.begin(), m_decisions.end(),
                           [](const Decision& decision) { return decision.verdict == Verdict::quit; });
    case Stage::idle:
    case Stage::thinking:
        break;
    }
    return false;
}

// ---- live plan ---------------------------------------------------------------------------------

QList<Decision> AppModel::applyOverrides(QList<Decision> plan) const {
    if (m_overrides.isEmpty())
        return plan;
    for (Decision& decision : plan) {
        if (decision.locked)
            continue;
        const auto chosen = m_overrides.constFind(decision.app.bundleID);
        // An override equal to the plan leaves the planned reason and source: nothing was flipped.
        if (chosen == m_overrides.cend() || *chosen == decision.verdict)
            continue;
        decision.verdict = *chosen;
        decision.source = VerdictSource::user;
        decision.reason = userReason(*chosen);
    }
    return plan;
}

QList<Decision> AppModel::rulesPlan(const QList<AppSnapshot>& apps, Scenario scenario,
                                    const PlanOptions& options) const {
    return Planner::plan(apps, scenario, options, std::nullopt, QDateTime::currentDateTime());
}

void AppModel::refreshLive() {
    if (m_stage != Stage::idle || m_demoFrozen)
        return;
    const QList<AppSnapshot> apps = Inventory::snapshot(m_tracker.get());
    const Scenario scenario = m_settings.scenario;
    const PlanOptions& options = m_settings.options;
    setLivePlan(applyOverrides(rulesPlan(apps, scenario, options)));

    // Pending lamps show what a press would hand to the AI, whether or not the engine is ready:
    // they tell the user which apps the rules alone cannot judge.
    QSet<QString> pending;
    if (scenario != Scenario::everything && m_settings.engine != EngineChoice::rulesOnly) {
        for (const AppSnapshot& app : apps) {
            if (!Planner::safetyDecision(app, options) && Planner::needsAI(app, scenario) &&
                !m_overrides.contains(app.bundleID))
                pending.insert(app.bundleID);
        }
    }
    setAiPending(pending);
}

void AppModel::startLive() {
    if (!m_liveObservers.isEmpty())
        return;
    Workspace& workspace = Workspace::shared();
    // Connected with the controller as context: the connections end with it.
    m_liveObservers.append(connect(&workspace, &Workspace::didLaunchApplication, this,
                                   [this](const RunningApplication&) { refreshLive(); }));
    m_liveObservers.append(
        connect(&workspace, &Workspace::didTerminateApplication, this, [this](const RunningApplication& app) {
            if (app.processIdentifier != 0)
                lateQuit(app.processIdentifier);
            refreshLive();
        }));
    m_liveObservers.append(connect(&workspace, &Workspace::didActivateApplication, this,
                                   [this](const RunningApplication&) { refreshLive(); }));
    armLiveTimer();
    refreshLive();
}

void AppModel::armLiveTimer() {
    Clock::current().singleShot(liveInterval, &m_liveTimer, [this] {
        armLiveTimer();
        refreshLive();
    });
}

void AppModel::toggleLive(const Decision& decision) {
    if (decision.locked)
        return;
    const QString& bundleID = decision.app.bundleID;
    // A pending lamp shows neither verdict for sure, so its first tap always means "quit it".
    const Verdict flipped =
        decision.verdict == Verdict::quit && !m_aiPending.contains(bundleID) ? Verdict::keep : Verdict::quit;
    Overrides overrides = m_overrides;
    overrides.insert(bundleID, flipped);
    setOverrides(overrides);
    QSet<QString> pending = m_aiPending;
    pending.remove(bundleID);
    setAiPending(pending);
    refreshLive();
}

// ---- press cycle -------------------------------------------------------------------------------

void AppModel::pressStop() {
    if ((m_stage != Stage::idle && m_stage != Stage::done) || m_press)
        return;
    setNotice(std::nullopt);
    setResults({});
    const CancelToken press = m_lifetime.child();
    m_press = press;
    // Usually every source has answered long before: the press plans at once.
    if (FirstAnswers::missing().isEmpty()) {
        planPress(press, {});
        return;
    }
    awaitAnswers(QPointer<AppModel>(this), press);
}

QCoro::Task<> AppModel::awaitAnswers(QPointer<AppModel> self, CancelToken press) {
    const QList<FirstAnswers::Fact> missing = co_await FirstAnswers::await(press);
    if (!self || press.isCancelled())
        co_return;
    self->planPress(press, missing);
}

void AppModel::planPress(const CancelToken& press, const QList<FirstAnswers::Fact>& missing) {
    if (!missing.isEmpty()) {
        // The plan may keep too little: the user is told before anything quits.
        setNotice(FirstAnswers::notice(missing));
        Log::event(FirstAnswers::logEvent(missing));
    }
    const QList<AppSnapshot> apps = Inventory::snapshot(m_tracker.get());
    const Scenario scenario = m_settings.scenario;
    const PlanOptions options = m_settings.options;

    if (scenario != Scenario::everything) {
        std::shared_ptr<AIEngine> chosen = engine();
        if (chosen) {
            setStage(Stage::thinking);
            aiRoad(QPointer<AppModel>(this), press, apps, scenario, options, std::move(chosen),
                   m_aiTimeLimit);
            return;
        }
        if (m_settings.engine != EngineChoice::rulesOnly)
            addNotice(L("AI 模型沒準備好，這次用內建規則。"));
    }
    m_press.reset();
    setDecisions(applyOverrides(rulesPlan(apps, scenario, options)));
    afterPlan();
}

void AppModel::addNotice(const QString& line) {
    setNotice(m_notice ? *m_notice + QStringLiteral(" · ") + line : line);
}

void AppModel::abandonPress() {
    if (!m_press)
        return;
    m_press->cancel();
    m_press.reset();
}

QCoro::Task<QList<AISuggestion>> AppModel::askEngine(std::shared_ptr<AIEngine> engine,
                                                     QList<AppSnapshot> apps, Scenario scenario, QString note,
                                                     CancelToken token, CancelToken press) {
    // An abandoned press stops its question like a time limit does.
    const CancelRegistration abandoned = press.onCancel([token] { token.cancel(); });
    QCoro::Task<QList<AISuggestion>> asking =
        engine->suggest(std::move(apps), scenario, std::move(note), token);
    co_return co_await std::move(asking);
}

QCoro::Task<> AppModel::aiRoad(QPointer<AppModel> self, CancelToken press, QList<AppSnapshot> apps,
                               Scenario scenario, PlanOptions options, std::shared_ptr<AIEngine> engine,
                               double limit) {
    // The overrides do not remove candidates: they are applied to the finished plan.
    QList<AppSnapshot> candidates;
    for (const AppSnapshot& app : apps) {
        if (!Planner::safetyDecision(app, options) && Planner::needsAI(app, scenario))
            candidates.append(app);
    }

    std::optional<QList<AISuggestion>> suggestions;
    std::exception_ptr failure;
    if (!candidates.isEmpty()) {
        // One question at a time: a press that was abandoned while it asked may still be ending.
        while (self && self->m_asking) {
            Completion<bool> ended;
            self->m_askingWaiters.append(ended);
            const bool woken = co_await ended;
            Q_UNUSED(woken);
        }
        if (!self || press.isCancelled())
            co_return;
        self->m_asking = true;
        const QString note = options.userNote;
        // Named before it is awaited: GCC 12 destroys a temporary of a co_await expression twice.
        auto ask = [engine, candidates, scenario, note, press](CancelToken token) {
            return askEngine(engine, candidates, scenario, note, token, press);
        };
        try {
            QList<AISuggestion> answered = co_await withTimeout(limit, std::move(ask));
            suggestions = std::move(answered);
        } catch (...) {
            // Whatever went wrong, the press goes on with the rules and says why in the notice.
            failure = std::current_exception();
        }
        if (self) {
            self->m_asking = false;
            for (Completion<bool> waiter : std::exchange(self->m_askingWaiters, {}))
                waiter.set(true);
        }
    }
    if (!self)
        co_return;
    // The engine was used, whether or not its answer still counts.
    self->scheduleUnload();
    // A press whose stage was left (the apps were reopened meanwhile) does nothing more.
    if (press.isCancelled())
        co_return;
    if (failure)
        self->addNotice(L("AI 這次沒派上用場：%@", failureText(failure)));
    // The snapshot of the press, even when the AI took long; the time is that of the plan.
    const QList<Decision> plan =
        Planner::plan(apps, scenario, options, suggestions, QDateTime::currentDateTime());
    self->m_press.reset();
    self->setDecisions(self->applyOverrides(plan));
    self->afterPlan();
}

void AppModel::afterPlan() {
    if (quitList().isEmpty()) {
        // Nothing to quit: the plan is shown without counting down, and the button cancels.
        setStage(Stage::preview);
        cancelCountdown();
        setCountdown(0);
        return;
    }
    if (m_settings.previewBeforeQuit) {
        setStage(Stage::preview);
        startCountdown();
        return;
    }
    go();
}

void AppModel::cancelCountdown() {
    if (m_countdownTask) {
        m_countdownTask->cancel();
        m_countdownTask.reset();
    }
}

void AppModel::startCountdown() {
    cancelCountdown();
    setCountdown(m_settings.autoGoSeconds);
    if (m_countdown < 1)
        return;
    const CancelToken token = m_lifetime.child();
    m_countdownTask = token;
    runCountdown(QPointer<AppModel>(this), token);
}

QCoro::Task<> AppModel::runCountdown(QPointer<AppModel> self, CancelToken token) {
    while (self && self->m_countdown > 0) {
        const bool slept = co_await sleepFor(std::chrono::seconds(1), token);
        Q_UNUSED(slept);
        if (!self || token.isCancelled())
            co_return;
        self->setCountdown(self->m_countdown - 1);
    }
    if (self && self->m_stage == Stage::preview)
        self->go();
}

void AppModel::toggle(const Decision& decision) {
    const qsizetype index = m_decisions.indexOf(decision);
    if (index < 0 || decision.locked)
        return;
    cancelCountdown();
    setCountdown(0);
    QList<Decision> decisions = m_decisions;
    Decision& flipped = decisions[index];
    flipped.verdict = decision.verdict == Verdict::quit ? Verdict::keep : Verdict::quit;
    flipped.source = VerdictSource::user;
    flipped.reason = userReason(flipped.verdict);
    setDecisions(decisions);
}

void AppModel::cancel() {
    abandonPress();
    cancelCountdown();
    setCountdown(0);
    setStage(Stage::idle);
    setDecisions({});
    refreshLive();
}

// ---- quit run and after ------------------------------------------------------------------------

void AppModel::go() {
    cancelCountdown();
    setCountdown(0);
    QList<AppSnapshot> apps;
    for (const Decision& decision : m_decisions) {
        if (decision.verdict == Verdict::quit)
            apps.append(decision.app);
    }
    if (apps.isEmpty()) {
        setStage(Stage::idle);
        return;
    }
    setStage(Stage::quitting);
    setResults({});
    setDark({});
    m_darkQueue.clear();
    m_quitInRun.clear();
    m_goTime = Clock::current().now();
    runQuit(QPointer<AppModel>(this), apps, m_settings.quitTimeout);
}

QCoro::Task<> AppModel::runQuit(QPointer<AppModel> self, QList<AppSnapshot> apps, double timeout) {
    // The quitter keeps no state, so a copy serves even if the controller goes meanwhile.
    Quitter quitter;
    Quitter::Progress progress = [self](const QuitResult& result) {
        if (!self)
            return;
        QList<QuitResult> shown = self->m_results;
        shown.append(result);
        self->setResults(shown);
        if (result.outcome == QuitOutcome::quit || result.outcome == QuitOutcome::alreadyGone)
            self->enqueueDark(result.app.pid);
    };
    QList<QuitResult> results = co_await quitter.quit(std::move(apps), timeout, std::move(progress));

    // Every lamp goes dark before the run is over, including lamps queued while waiting.
    while (self && self->m_darkTaskRunning) {
        Completion<bool> drained;
        self->m_darkWaiters.append(drained);
        const bool woken = co_await drained;
        Q_UNUSED(woken);
    }
    if (!self)
        co_return;

    // An app that ended during the run after it was reported (it quit late, or was force-quit
    // from its lamp) has quit, whatever the quitter last saw; otherwise it would show as waiting
    // again and could not be reopened.
    for (QuitResult& result : results) {
        if ((result.outcome == QuitOutcome::waiting || result.outcome == QuitOutcome::refused) &&
            self->m_quitInRun.contains(result.app.pid))
            result.outcome = QuitOutcome::quit;
    }
    self->setResults(results);
    QList<AppSnapshot> quit;
    for (const QuitResult& result : results) {
        if (result.outcome == QuitOutcome::quit)
            quit.append(result.app);
    }
    self->setLastQuit(quit);
    self->setStage(Stage::done);
    Log::write(self->m_settings.scenario, results, self->engineLabel());
}

void AppModel::enqueueDark(qint32 pid) {
    m_darkQueue.append(pid);
    if (m_darkTaskRunning)
        return;
    m_darkTaskRunning = true;
    drainDark(QPointer<AppModel>(this), m_lifetime);
}

QCoro::Task<> AppModel::drainDark(QPointer<AppModel> self, CancelToken lifetime) {
    while (self) {
        if (self->m_darkQueue.isEmpty()) {
            self->m_darkTaskRunning = false;
            self->wakeDarkWaiters();
            co_return;
        }
        const qint32 pid = self->m_darkQueue.takeFirst();
        // The lamp is named by the plan as it stands now; one whose plan was closed meanwhile
        // (finish, restore) is named by its pid. Named before anyone hears of the change.
        QString name = QString::number(pid);
        for (const Decision& decision : self->m_decisions) {
            if (decision.app.pid == pid) {
                name = decision.app.bundleID;
                break;
            }
        }
        const qint64 ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().now() - self->m_goTime)
                .count();

        QSet<qint32> dark = self->m_dark;
        dark.insert(pid);
        self->setDark(dark);
        Q_EMIT self->lampDarkening(pid);
        if (!self)
            co_return;
        Log::event(QStringLiteral("dark ") + name + QStringLiteral(" t=") + QString::number(ms) +
                   QStringLiteral("ms"));
        // The click of a lamp going out; it never holds up the queue.
        Sound::current().play(QStringLiteral("Tink"));

        const bool slept = co_await sleepFor(lampPace, lifetime);
        Q_UNUSED(slept);
    }
}

void AppModel::wakeDarkWaiters() {
    const QList<Completion<bool>> waiters = std::exchange(m_darkWaiters, {});
    for (Completion<bool> waiter : waiters)
        waiter.set(true);
}

void AppModel::markQuit(qsizetype resultIndex) {
    QList<QuitResult> results = m_results;
    results[resultIndex].outcome = QuitOutcome::quit;
    const AppSnapshot app = results[resultIndex].app;
    m_quitInRun.insert(app.pid);
    setResults(results);
    // While the run goes on, lastQuit is still the previous run's: the run's end takes this one in
    // with the rest.
    if (m_stage == Stage::done) {
        QList<AppSnapshot> quit = m_lastQuit;
        quit.append(app);
        setLastQuit(quit);
    }
    enqueueDark(app.pid);
}

void AppModel::lateQuit(qint32 pid) {
    // Also while quitting: an app reported waiting or refused may still end before the run does.
    if (m_stage != Stage::done && m_stage != Stage::quitting)
        return;
    for (qsizetype i = 0; i < m_results.size(); ++i) {
        const QuitResult& result = m_results[i];
        if (result.app.pid == pid &&
            (result.outcome == QuitOutcome::waiting || result.outcome == QuitOutcome::refused)) {
            markQuit(i);
            return;
        }
    }
}

void AppModel::forceQuit(const QuitResult& result) {
    if (!m_quitter.forceQuit(result.app))
        return;
    m_quitInRun.insert(result.app.pid);
    const qsizetype index = m_results.indexOf(result);
    if (index < 0)
        return;
    markQuit(index);
}

void AppModel::restore() {
    // Whatever the press was doing ends here: an answer of the AI that comes later, or a countdown
    // still running, must not act on a later press's plan.
    abandonPress();
    cancelCountdown();
    setCountdown(0);
    const QList<AppSnapshot> apps = m_lastQuit;
    setLastQuit({});
    setStage(Stage::idle);
    setDecisions({});
    setResults({});
    setDark({});
    reopen(QPointer<AppModel>(this), apps, m_lifetime);
}

QCoro::Task<> AppModel::reopen(QPointer<AppModel> self, QList<AppSnapshot> apps, CancelToken lifetime) {
    Quitter quitter;
    co_await quitter.relaunch(apps);
    if (!self)
        co_return;
    // The launch notifications refresh the plan as the apps come back; this catches the rest.
    const bool slept = co_await sleepFor(restoreRefreshDelay, lifetime);
    Q_UNUSED(slept);
    if (self)
        self->refreshLive();
}

void AppModel::finish() {
    abandonPress();
    setStage(Stage::idle);
    setDecisions({});
    setResults({});
    setDark({});
    setOverrides({});
    refreshLive();
}

// ---- warm-up and idle unload -------------------------------------------------------------------

double AppModel::unloadSeconds(const std::optional<QString>& value) {
    // The whole text must be a plain decimal number: QString::toDouble alone would also take
    // surrounding blanks, "inf" and "nan".
    static const QRegularExpression number(QStringLiteral(R"(\A[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\z)"));
    if (!value || !number.match(*value).hasMatch())
        return defaultUnloadSeconds;
    bool ok = false;
    const double seconds = value->toDouble(&ok);
    // Digits beyond what a double holds overflow to infinity; such a time is no time.
    if (!ok || !std::isfinite(seconds))
        return defaultUnloadSeconds;
    return seconds;
}

double AppModel::unloadSecondsFromEnvironment() {
    if (!qEnvironmentVariableIsSet(unloadSecondsVariable))
        return defaultUnloadSeconds;
    return unloadSeconds(qEnvironmentVariable(unloadSecondsVariable));
}

void AppModel::warmUpAI() {
    if (m_settings.engine != EngineChoice::local || m_settings.scenario == Scenario::everything)
        return;
    std::shared_ptr<AIEngine> chosen = engine();
    if (!chosen)
        return;
    warmUp(QPointer<AppModel>(this), m_mlx);
}

QCoro::Task<> AppModel::warmUp(QPointer<AppModel> self, std::shared_ptr<MLXEngine> engine) {
    try {
        co_await engine->load();
    } catch (...) {
        // Silent: the next press that needs the model loads it again, and says so if it fails.
    }
    if (self)
        self->scheduleUnload();
}

void AppModel::scheduleUnload(double seconds) {
    if (m_unloadTask)
        m_unloadTask->cancel();
    const CancelToken token = m_lifetime.child();
    m_unloadTask = token;
    unloadLater(QPointer<AppModel>(this), seconds, token);
}

QCoro::Task<> AppModel::unloadLater(QPointer<AppModel> self, double seconds, CancelToken token) {
    const bool slept = co_await sleepFor(sleepDuration(seconds), token);
    Q_UNUSED(slept);
    if (!self || token.isCancelled())
        co_return;
    // A press that is asking the AI right now schedules its own unload when it ends.
    if (self->m_stage == Stage::thinking)
        co_return;
    // The engine stays, with its model description, ready to load again.
    if (self->m_mlx)
        self->m_mlx->unload();
    Log::event(QStringLiteral("ai-unload idle"));
}

} // namespace marlek
