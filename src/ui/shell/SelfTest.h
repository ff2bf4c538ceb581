#pragma once

#include "ai/AIEngine.h"
#include "ai/ModelDownloader.h"
#include "core/AppSnapshot.h"
#include "core/Decision.h"
#include "core/LocalModel.h"
#include "core/PlanOptions.h"
#include "core/Scenario.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <memory>
#include <optional>

namespace marlek {

class AppModel;
struct StopSettings;

// The self-tests a script starts through the environment: each runs one piece of the program for
// real, writes a plain report (text, or pictures of the panel) where the script says, and ends the
// process with status 0. The names, values, lines and file names are fixed: scripts read them.
//
//   MARLEK_VESK_SELFTEST      "loginitem", "download", "panel" or "ai"
//   MARLEK_VESK_SELFTEST_OUT  the report file (a folder for "panel"); every self-test needs it
//   MARLEK_VESK_MODEL         the catalogue id of the model to download ("download" needs it)
//   MARLEK_VESK_SCENARIO      the scenario's raw value for "ai" (absent or unknown: focus)
//   MARLEK_VESK_NOTE          the user's sentence for "ai" (absent: none)
//   MARLEK_VESK_DEMO_APPS     "1": the panel shows a made-up plan instead of the running apps
namespace SelfTest {

enum class Kind { loginItem, download, panel, ai };

// One self-test as the environment asks for it.
struct Request {
    Kind kind = Kind::loginItem;
    QString output;                      // the report file, or the pictures' folder
    std::optional<LocalModel> model;     // download: the catalogue entry
    Scenario scenario = Scenario::focus; // ai
    QString note;                        // ai
    bool demoApps = false;               // panel

    bool operator==(const Request&) const = default;
};

// The self-test the environment names, or none when the name is unknown or something it needs is
// missing (no output path, no model, a model the catalogue does not have): then the program starts
// as usual. An empty value counts as missing.
std::optional<Request> requested(const QProcessEnvironment& environment);

// Starts the self-test beside the program's normal start. The login-item test runs and writes its
// report before this returns true: the caller ends the process with status 0 at once. The others
// run as a task that begins at the next turn of the event loop and ends the event loop with status
// 0 once its report is written; for them this returns false.
bool start(const Request& request);

// Writes a whole report at once, atomically, in UTF-8. A failure is ignored: the exit status is 0
// whatever happens.
void writeReport(const QString& path, const QString& report);

// --- the reports, as they are made ---------------------------------------------------------------

// "status=<word>\n" with the login item's status.
QString loginItemReport();

// A phase as the download report prints it: "done", "cancelled", failed("<message>") with the
// message quoted and escaped, or the raw value of a phase that is still running.
QString phaseText(const ModelDownloader::Phase& phase);

// The download report's one line: the phase, the whole seconds since the start, the megabytes
// received and expected (truncated), whether the model is installed and its size on disk.
QString downloadReport(const ModelDownloader::Phase& phase, qint64 seconds, double receivedMB, double totalMB,
                       bool installed, qint64 sizeMB);

// Downloads `model` with a downloader of its own, looks at the phase once a second until the
// download has ended, and gives the report.
QCoro::Task<QString> downloadRun(LocalModel model);

// The engine the AI self-test asks, straight from the settings: a new system-model engine for
// `apple` (available or not), a new local engine for the catalogue model the settings name
// (installed or not; none for an unknown id), none for `rulesOnly`.
std::shared_ptr<AIEngine> aiEngine(const StopSettings& settings);

// The AI self-test's report for `apps` (a snapshot in inventory order): the engine line, the
// engine's answer about the apps a press would hand it (also when there are none; no time limit),
// its raw reply when it is the local engine, the counts line, then the plan, one line per app:
// verdict, source, name and reason between tabs.
QCoro::Task<QString> aiReport(std::shared_ptr<AIEngine> engine, QList<AppSnapshot> apps, PlanOptions options,
                              Scenario scenario, QString note);

// --- the panel's pictures -------------------------------------------------------------------------

// The made-up plan of MARLEK_VESK_DEMO_APPS: nine apps to quit, then four kept, three of them
// locked. The reasons are made in the interface language of the moment.
QList<Decision> demoPlan();

// The panel of `model` as the main window would show it, rendered at scale 2 and written as
// <folder>/<name>.png; false when the picture could not be made or written.
bool shot(AppModel& model, const QString& folder, const QString& name);

// The panel self-test, in one go: pictures of a controller of its own in each stage (with the
// made-up plan when `demoApps`), from idle to thinking, written into `folder`.
void runPanel(const QString& folder, bool demoApps);

} // namespace SelfTest

} // namespace marlek
