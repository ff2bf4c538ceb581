/*
 * Reads a self-test request from environment variables and runs it: a login item status line, a
 * model download timed to its end, one AI planning pass over the running apps, or a series of
 * panel pictures. Each run writes a plain-text report, or PNG files in the output folder. The
 * asynchronous runs are queued with a zero timer, so they start once the event loop turns, and
 * they end the loop with exit code 0 when done. The coroutines hold their request by value, so it
 * outlives the lambda that started them.
 */
#include "ui/shell/SelfTest.h"

#include "ai/AIError.h"
#include "ai/AppleEngine.h"
#include "ai/MLXEngine.h"
#include "ai/ModelStore.h"
#include "app/AppModel.h"
#include "app/FirstAnswers.h"
#include "app/LoginItem.h"
#include "app/StopSettings.h"
#include "core/CancelToken.h"
#include "core/Inventory.h"
#include "core/Lang.h"
#include "core/ModelCatalog.h"
#include "core/Planner.h"
#include "core/Quoted.h"
#include "platform/Clock.h"
#include "ui/kit/CFormat.h"
#include "ui/kit/DarkPalette.h"
#include "ui/panel/FireGlow.h"
#include "ui/panel/MachinePanel.h"
#include "ui/panel/PanelArt.h"
#include "ui/panel/RetroFont.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QTimer>
#include <cmath>

namespace marlek::SelfTest {

namespace {

const QString kTestVariable = QStringLiteral("MARLEK_VESK_SELFTEST");
const QString kOutputVariable = QStringLiteral("MARLEK_VESK_SELFTEST_OUT");
const QString kModelVariable = QStringLiteral("MARLEK_VESK_MODEL");
const QString kScenarioVariable = QStringLiteral("MARLEK_VESK_SCENARIO");
const QString kNoteVariable = QStringLiteral("MARLEK_VESK_NOTE");
const QString kDemoAppsVariable = QStringLiteral("MARLEK_VESK_DEMO_APPS");

// How often the download self-test looks at the downloader.
constexpr std::chrono::milliseconds kDownloadPoll{1000};

// Non-finite megabyte counts become 0, so the report always prints an integer: 12.9 becomes 12,
// and NaN becomes 0.
qint64 truncated(double value) {
    return std::isfinite(value) ? qint64(std::trunc(value)) : 0;
}

void finish() {
    QCoreApplication::exit(0);
}

// request.model is always set here, because requested gives no download request without a catalog
// model.
QCoro::Task<> runDownload(Request request) {
    const QString report = co_await downloadRun(*request.model);
    writeReport(request.output, report);
    finish();
}

QCoro::Task<> runAI(Request request) {
    // The stored settings pick the engine and the plan options passed to the planner.
    const StopSettings settings = StopSettings::load();
    const std::shared_ptr<AIEngine> engine = aiEngine(settings);
    // The snapshot of a press: after the first answers of the window list, the sound server and
    // the sleep holds. The report's lines are fixed, so what is still missing goes to the error
    // stream.
    const QList<FirstAnswers::Fact> missing = co_await FirstAnswers::await();
    if (!missing.isEmpty())
        qWarning("%s", qPrintable(FirstAnswers::logEvent(missing)));
    const QList<AppSnapshot> apps = Inventory::snapshot(nullptr);
    const QString report = co_await aiReport(engine, apps, settings.options, request.scenario, request.note);
    writeReport(request.output, report);
    finish();
}

} // namespace

// Gives no request when the output path is empty, when the test name is unknown, or when a
// download names no model of the catalog. An empty model id never matches.
std::optional<Request> requested(const QProcessEnvironment& environment) {
    const QString name = environment.value(kTestVariable);
    Request request;
    request.output = environment.value(kOutputVariable);
    if (request.output.isEmpty())
        return std::nullopt;
    if (name == u"loginitem") {
        request.kind = Kind::loginItem;
    } else if (name == u"download") {
        request.kind = Kind::download;
        const QString id = environment.value(kModelVariable);
        for (const LocalModel& model : ModelCatalog::all()) {
            if (!id.isEmpty() && model.id == id) {
                request.model = model;
                break;
            }
        }
        if (!request.model)
            return std::nullopt;
    } else if (name == u"panel") {
        request.kind = Kind::panel;
        // Only the exact value "1" turns the demo apps on.
        request.demoApps = environment.value(kDemoAppsVariable) == u"1";
    } else if (name == u"ai") {
        request.kind = Kind::ai;
        // An absent or unrecognised scenario falls back to focus.
        request.scenario =
            fromRawValue<Scenario>(environment.value(kScenarioVariable)).value_or(Scenario::focus);
        request.note = environment.value(kNoteVariable);
    } else {
        return std::nullopt;
    }
    return request;
}

// QSaveFile writes to a temporary file, and commit replaces the target only when everything was
// written. A file that cannot be opened is skipped silently.
void writeReport(const QString& path, const QString& report) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(report.toUtf8());
    file.commit();
}

// Returns true only for the login item check, whose report is already written on return. The other
// kinds are queued to run once the event loop turns, write their output later and exit the loop
// themselves.
bool start(const Request& request) {
    switch (request.kind) {
    case Kind::loginItem:
        writeReport(request.output, loginItemReport());
        return true;
    case Kind::download:
        QTimer::singleShot(0, [request] { runDownload(request); });
        return false;
    case Kind::ai:
        QTimer::singleShot(0, [request] { runAI(request); });
        return false;
    case Kind::panel:
        // The panel pictures are made synchronously inside the timer, so finish follows directly.
        QTimer::singleShot(0, [request] {
            runPanel(request.output, request.demoApps);
            finish();
        });
        return false;
    }
    return false;
}

// One line: "status=" followed by the login item service's status as LoginItem::statusWord spells
// it.
QString loginItemReport() {
    return QStringLiteral("status=") + LoginItem::statusWord(LoginItemService::current().status()) + u'\n';
}

// A failure carries its message, quoted, in parentheses. Every other phase is written by its raw
// name.
QString phaseText(const ModelDownloader::Phase& phase) {
    if (phase.kind == ModelDownloader::Phase::Kind::failed)
        return QStringLiteral("failed(") + quotedLiteral(phase.message) + u')';
    return rawValue(phase.kind);
}

// Megabyte counts are truncated, not rounded: 1234.9 received prints receivedMB=1234. Seconds and
// sizeMB are printed as given.
QString downloadReport(const ModelDownloader::Phase& phase, qint64 seconds, double receivedMB, double totalMB,
                       bool installed, qint64 sizeMB) {
    return QStringLiteral("phase=%1 seconds=%2 receivedMB=%3 totalMB=%4 installed=%5 sizeMB=%6\n")
        .arg(phaseText(phase))
        .arg(seconds)
        .arg(truncated(receivedMB))
        .arg(truncated(totalMB))
        .arg(installed ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(sizeMB);
}

// Polls the downloader once a second until it is done, cancelled or failed. The loop has no time
// limit of its own.
QCoro::Task<QString> downloadRun(LocalModel model) {
    ModelDownloader downloader;
    const Clock::TimePoint started = Clock::current().now();
    downloader.start(model);
    for (;;) {
        const bool slept = co_await sleepFor(kDownloadPoll);
        Q_UNUSED(slept); // nothing cancels this wait
        const ModelDownloader::Phase::Kind kind = downloader.phase().kind;
        using Kind = ModelDownloader::Phase::Kind;
        if (kind == Kind::done || kind == Kind::cancelled || kind == Kind::failed)
            break;
    }
    // Whole seconds by truncation: 61.8 s elapsed gives 61.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::current().now() - started).count();
    // Install state and size are read after the loop, once the downloader has stopped.
    co_return downloadReport(downloader.phase(), seconds, downloader.receivedMB(), downloader.totalMB(),
                             ModelStore::isInstalled(model), ModelStore::installedSizeMB(model));
}

// Null means the rules-only path. It is chosen directly, or when a local engine's model id is
// unset, empty or absent from the catalog.
std::shared_ptr<AIEngine> aiEngine(const StopSettings& settings) {
    switch (settings.engine) {
    case EngineChoice::apple:
        return std::make_shared<AppleEngine>();
    case EngineChoice::local:
        for (const LocalModel& model : ModelCatalog::all()) {
            if (settings.localModelID && !settings.localModelID->isEmpty() &&
                model.id == *settings.localModelID)
                return std::make_shared<MLXEngine>(model);
        }
        return nullptr;
    case EngineChoice::rulesOnly:
        return nullptr;
    }
    return nullptr;
}

QCoro::Task<QString> aiReport(std::shared_ptr<AIEngine> engine, QList<AppSnapshot> apps, PlanOptions options,
                              Scenario scenario, QString note) {
    // The header names the engine by its label, or "rules" when there is none.
    QString report = QStringLiteral("engine=") + (engine ? engine->label() : QStringLiteral("rules")) +
                     QStringLiteral(" scenario=") + rawValue(scenario) + u'\n';

    // The same apps a press would hand the engine.
    QList<AppSnapshot> sent;
    // An app goes to the engine only if no safety rule decides it and the planner says it needs
    // the AI for this scenario.
    for (const AppSnapshot& app : std::as_const(apps)) {
        if (!Planner::safetyDecision(app, options) && Planner::needsAI(app, scenario))
            sent.append(app);
    }

    std::optional<QList<AISuggestion>> answer;
    double seconds = 0;
    // Without an engine nothing is asked: seconds stays 0 and the answer stays unset.
    if (engine) {
        std::optional<QString> error;
        const Clock::TimePoint started = Clock::current().now();
        // Every exception is caught and written as one AI_ERROR line. The answer then stays unset,
        // and the planner receives no answer.
        try {
            const QList<AISuggestion> suggestions = co_await engine->suggest(sent, scenario, note);
            answer = suggestions;
        } catch (const AIError& failure) {
            error = failure.debugDescription();
        } catch (const std::exception& failure) {
            error = QString::fromUtf8(failure.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        seconds = std::chrono::duration<double>(Clock::current().now() - started).count();
        if (error)
            report += QStringLiteral("AI_ERROR ") + *error + u'\n';
        // Only the local engine has a raw output. Its newlines become spaces to keep it on one
        // line.
        if (const auto* local = dynamic_cast<const MLXEngine*>(engine.get()))
            report += QStringLiteral("RAW: ") + QString(local->lastRaw()).replace(u'\n', u' ') + u'\n';
    }
    // For example, 2.34 s with 3 of 5 sent apps answered gives "seconds=2.3 answered=3/5". With no
    // engine it reads "seconds=0.0 answered=0/5".
    report += cFormat("seconds=%.1f", seconds) +
              QStringLiteral(" answered=%1/%2\n").arg(answer ? answer->size() : 0).arg(sent.size());

    // Every app, not only those sent, gets a decision line: verdict, source, name and reason,
    // separated by tabs.
    const QList<Decision> plan = Planner::plan(apps, scenario, options, answer, QDateTime::currentDateTime());
    for (const Decision& decision : plan) {
        report += (decision.verdict == Verdict::quit ? QStringLiteral("quit") : QStringLiteral("keep")) +
                  u'\t' + rawValue(decision.source) + u'\t' + decision.app.name + u'\t' + decision.reason +
                  u'\n';
    }
    co_return report;
}

// A fixed plan for pictures: nine apps to quit with pids counting up from 90000, and four kept
// apps with pids 90020 to 90023, three of them locked.
QList<Decision> demoPlan() {
    const auto decision = [](qint32 pid, const char* bundleID, const char* name, Verdict verdict,
                             const QString& reason, VerdictSource source, bool locked) {
        Decision made;
        made.app.pid = pid;
        made.app.bundleID = QString::fromUtf8(bundleID);
        made.app.name = QString::fromUtf8(name);
        made.verdict = verdict;
        made.reason = reason;
        made.source = source;
        made.locked = locked;
        return made;
    };
    const std::pair<const char*, const char*> toQuit[] = {
        {"com.apple.Safari", "Safari"},         {"com.apple.mail", "Mail"},
        {"com.apple.MobileSMS", "Messages"},    {"com.apple.Music", "Music"},
        {"com.apple.Photos", "Photos"},         {"com.apple.iWork.Pages", "Pages"},
        {"com.apple.Preview", "Preview"},       {"com.apple.Notes", "Notes"},
        {"com.apple.iWork.Numbers", "Numbers"},
    };
    QList<Decision> plan;
    qint32 pid = 90000;
    for (const auto& [bundleID, name] : toQuit)
        plan.append(decision(pid++, bundleID, name, Verdict::quit, L("示範"), VerdictSource::rule, false));
    plan.append(decision(90020, "com.apple.logic10", "Logic Pro", Verdict::keep, L("正在錄音"),
                         VerdictSource::audio, true));
    plan.append(decision(90021, "com.anthropic.claudefordesktop", "Claude", Verdict::keep, L("保護清單"),
                         VerdictSource::protected_, true));
    plan.append(decision(90022, "com.1password.1password", "1Password", Verdict::keep, L("保護清單"),
                         VerdictSource::protected_, true));
    plan.append(
        decision(90023, "com.apple.dt.Xcode", "Xcode", Verdict::keep, L("示範"), VerdictSource::user, false));
    return plan;
}

// Renders the panel at twice its size onto a transparent image and saves it as name.png in the
// folder. Returns false when the image cannot be allocated or the file cannot be saved.
bool shot(AppModel& model, const QString& folder, const QString& name) {
    // The same artwork the main window shows for the interface language.
    MachinePanel panel(model, PanelArt(Lang::isEnglish() ? QStringLiteral("_en") : QString()));
    DarkPalette::apply(&panel);
    const qreal scale = 2;
    QImage image(panel.size() * scale, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return false;
    // With ratio 2, the panel paints in its own logical coordinates while every device pixel is
    // filled.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    panel.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    // The file holds the pixels, not the ratio: an 880 × 1360 picture.
    image.setDevicePixelRatio(1);
    return image.save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG");
}

// Takes one model through its stages in order and pictures each: idle, armed preview with a
// countdown of 3, quitting, done, thinking, and with demo apps an AI-pending idle. Each stage's
// state is set before its shot, and later shots keep whatever earlier steps set unless it is
// reset.
void runPanel(const QString& folder, bool demoApps) {
    QDir().mkpath(folder);
    RetroFont::register_();
    FireGlow::still = true;

    AppModel model;
    model.refreshLive();
    if (demoApps) {
        // With demo apps, the live plan is the fixed demo plan, frozen, with nothing pending on
        // the AI.
        model.setLivePlan(demoPlan());
        model.setDemoFrozen(true);
        model.setAiPending({});
    }
    // A picture that cannot be made or written is left out; the others still come.
    shot(model, folder, QStringLiteral("1-idle"));

    // The armed picture's decisions are the live plan as it stands.
    model.setDecisions(model.livePlan());
    model.setStage(AppModel::Stage::preview);
    model.setCountdown(3);
    shot(model, folder, QStringLiteral("2-armed"));

    const QList<Decision> quitList = model.quitList();
    // Every app on the quit list is reported quit, except that with lastWaiting the last one is
    // still waiting.
    const auto results = [&](bool lastWaiting) {
        QList<QuitResult> made;
        for (qsizetype i = 0; i < quitList.size(); ++i) {
            const bool waiting = lastWaiting && i == quitList.size() - 1;
            made.append({quitList[i].app, waiting ? QuitOutcome::waiting : QuitOutcome::quit});
        }
        return made;
    };
    // The first count apps of the quit list, by pid, are the ones drawn dark.
    const auto darkFirst = [&](qsizetype count) {
        QSet<qint32> dark;
        for (qsizetype i = 0; i < count; ++i)
            dark.insert(quitList[i].app.pid);
        return dark;
    };
    model.setStage(AppModel::Stage::quitting);
    model.setResults(results(false));
    // With nine apps to quit, 9 / 2 gives 4 dark apps in the quitting picture.
    model.setDark(darkFirst(quitList.size() / 2));
    shot(model, folder, QStringLiteral("3-quitting-half"));

    model.setStage(AppModel::Stage::done);
    model.setResults(results(true));
    // Then all but the last are dark, 8 of 9, with the ninth waiting. The max keeps an empty quit
    // list at 0 instead of −1.
    model.setDark(darkFirst(std::max<qsizetype>(quitList.size() - 1, 0)));
    shot(model, folder, QStringLiteral("4-done-one-waiting"));

    model.setStage(AppModel::Stage::thinking);
    shot(model, folder, QStringLiteral("5-thinking"));

    // Over a cleared idle panel, three of the demo apps to quit are turned to keep and marked
    // pending on the AI.
    if (demoApps) {
        model.setStage(AppModel::Stage::idle);
        model.setResults({});
        model.setDark({});
        const QSet<QString> pending = {QStringLiteral("com.apple.Music"), QStringLiteral("com.apple.Photos"),
                                       QStringLiteral("com.apple.Preview")};
        QList<Decision> plan = model.livePlan();
        for (Decision& decision : plan) {
            if (pending.contains(decision.app.bundleID))
                decision.verdict = Verdict::keep;
        }
        model.setLivePlan(plan);
        model.setAiPending(pending);
        shot(model, folder, QStringLiteral("6-ai-pending"));
    }
}

} // namespace marlek::SelfTest
