#pragma once

#include "core/AppSnapshot.h"
#include "core/QuitResult.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <chrono>
#include <functional>

namespace marlek {

// The one place where the system acts on other applications: asks them to quit as their own close
// command does, watches them for a limited time, brings one forward, force-quits one, and reopens
// the ones a run closed. An application is acted on only while its process id still belongs to the
// snapshot's bundle identifier, so a process id taken over by another program is never touched;
// bringing forward looks at the process id alone. Applications on the never-quit list are never
// asked to quit nor force-quit.
//
// Holds no state: every call is independent and reaches the desktop through Workspace::shared().
// Main thread only.
class Quitter {
public:
    using Progress = std::function<void(const QuitResult&)>;

    // The pause between two looks at the applications that were asked to quit.
    static constexpr std::chrono::milliseconds pollInterval{200};

    // Asks every app, in the given order, to quit, then looks every `pollInterval` until all have
    // ended or `timeoutSeconds` (counted from the end of the requests) have passed. Never-quit apps
    // are skipped without a result. Returns one result per other app in the order they became
    // known: refused and already gone first, then quit, then waiting. `progress` is called once per
    // result, as soon as it is known, in the same order.
    QCoro::Task<QList<QuitResult>> quit(QList<AppSnapshot> apps, double timeoutSeconds, Progress progress);

    // Brings the application with the snapshot's process id forward; nothing when no such process
    // runs.
    void reveal(const AppSnapshot& app);

    // Ends the application without asking. False, without touching anything, for a never-quit app,
    // when no process has the snapshot's id or when that process has another bundle identifier;
    // otherwise whether the request was accepted. Does not wait for the process to end.
    bool forceQuit(const AppSnapshot& app);

    // Starts each app again from its bundle path, one after the other, in the background and without
    // bringing it forward. Apps without a bundle path are skipped; an app that fails to open is
    // passed over without a report.
    QCoro::Task<void> relaunch(QList<AppSnapshot> apps);
};

} // namespace marlek
