/*
 * Tests the quitter against a fake workspace and a manual clock. Each test fills the workspace
 * with fake apps that quit, refuse, stay open or vanish, and hands their snapshots to the quitter.
 * It then moves time forward by hand to see when requests, looks and progress reports happen.
 * WatchedWorkspace wraps the fake to record the millisecond of every polite request and every
 * process check, and to count reopenings in flight. The fixture installs it as the shared
 * workspace before each test and clears it afterwards, so the quitter reaches it only through
 * Workspace's shared slot.
 */
#include "core/Quitter.h"

#include "support/FakeWorkspace.h"
#include "support/ManualClock.h"
#include "support/Snapshots.h"
#include "support/Tasks.h"

#include <QSet>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace marlek;
using test::FakeApp;
using test::FakeQuitBehaviour;
using test::FakeWorkspaceRequest;
using test::snapshotOf;
using namespace std::chrono_literals;

namespace {

// The fake workspace, with the moment of every polite request and every look at a process (in
// milliseconds on the current clock since the workspace was made), and the number of reopenings
// under way at once.
class WatchedWorkspace : public test::FakeWorkspace {
public:
    // One recorded call: a polite request or a look, the process it concerned, and the time since
    // the workspace was built.
    struct Event {
        enum Kind { request, check };
        Kind kind;
        qint32 pid;
        double ms;
    };

    WatchedWorkspace()
        : m_start(Clock::current().now()) {}

    // Returned as a double of milliseconds, so manual clock steps show up as exact values such as
    // 200 in the timing assertions.
    double now() const {
        return std::chrono::duration<double, std::milli>(Clock::current().now() - m_start).count();
    }

    // Records the request before delegating, so the time stamp is the moment the quitter asked,
    // whatever the fake then does.
    bool terminate(const RunningApplication& app) override {
        events.append({Event::request, app.processIdentifier, now()});
        return FakeWorkspace::terminate(app);
    }

    // Every look is logged with its time, which lets tests check both how many looks each pid got
    // and when they happened.
    bool isTerminated(const RunningApplication& app) override {
        events.append({Event::check, app.processIdentifier, now()});
        return FakeWorkspace::isTerminated(app);
    }

    // A location in throwingLocations throws before any await. The counter is lowered first, so a
    // throw does not leave a reopening counted as still in flight.
    QCoro::Task<OpenApplicationResult> openApplication(QString location) override {
        ++opening;
        maxOpening = std::max(maxOpening, opening);
        if (throwingLocations.contains(location)) {
            --opening;
            throw std::runtime_error("the launcher crashed");
        }
        // The counter stays raised across this await. A second reopening started during the open
        // delay would therefore push maxOpening to 2.
        const OpenApplicationResult result = co_await FakeWorkspace::openApplication(location);
        --opening;
        co_return result;
    }

    // Keeps recorded order. With no pid given, events for every process match.
    QList<double> times(Event::Kind kind, std::optional<qint32> pid = std::nullopt) const {
        QList<double> found;
        for (const Event& event : events) {
            if (event.kind == kind && (!pid || event.pid == *pid))
                found.append(event.ms);
        }
        return found;
    }
    int count(Event::Kind kind) const { return int(times(kind).size()); }

    QList<Event> events;
    QSet<QString> throwingLocations;
    int opening = 0;
    int maxOpening = 0;

private:
    Clock::TimePoint m_start;
};

// The name equals the bundle id and the location is derived from it. For example,
// com.example.editor gets /usr/share/applications/com.example.editor.desktop, the same path the
// relaunch test installs. By default the app quits at once when asked.
FakeApp fakeApp(const QString& bundleID, FakeQuitBehaviour behaviour = FakeQuitBehaviour::quits,
                std::chrono::milliseconds quitDelay = std::chrono::milliseconds(0)) {
    FakeApp app;
    app.bundleIdentifier = bundleID;
    app.localizedName = bundleID;
    app.bundleLocation = QStringLiteral("/usr/share/applications/%1.desktop").arg(bundleID);
    app.onTerminate = behaviour;
    app.quitDelay = quitDelay;
    return app;
}

// Reduces results to bundle id and outcome, so comparisons ignore the rest of each snapshot.
QList<std::pair<QString, QuitOutcome>> summary(const QList<QuitResult>& results) {
    QList<std::pair<QString, QuitOutcome>> lines;
    for (const QuitResult& result : results)
        lines.append({result.app.bundleID, result.outcome});
    return lines;
}

// Failure text such as com.example.gone=alreadyGone, com.example.nodelete=refused, built from each
// outcome's raw value.
std::string describe(const QList<QuitResult>& results) {
    QStringList lines;
    for (const QuitResult& result : results)
        lines.append(result.app.bundleID + QLatin1Char('=') + rawValue(result.outcome));
    return lines.join(QStringLiteral(", ")).toStdString();
}

class QuitterTest : public ::testing::Test {
protected:
    // The quitter finds the workspace only through the shared slot, so it must be set before any
    // test body runs. TearDown empties the slot so no later test sees this fake.
    void SetUp() override { Workspace::setShared(workspace); }
    void TearDown() override { Workspace::setShared(nullptr); }

    // First: the quitter's pauses and the fake apps' delays run on it.
    test::ScopedManualClock clock;
    // Built after the clock member, so its constructor reads its start time from the manual clock
    // and every recorded millisecond counts from 0.
    std::shared_ptr<WatchedWorkspace> workspace = std::make_shared<WatchedWorkspace>();
    Quitter quitter;
};

// What the progress callback saw: each result, with how far the run had come when it arrived.
struct ProgressCall {
    QuitResult result;
    // Requests and looks the workspace had logged when the callback ran.
    int requestsSoFar;
    int checksSoFar;
    double ms;
};

// Covers an empty list, a never-quit app alone, and that app together with this program's own
// bundle id. None of these leads to a request, so each task is ready before the clock moves,
// returns nothing and never calls progress.
TEST_F(QuitterTest, NothingToAskFinishesAtOnceWithoutProgress) {
    AppSnapshot finder;
    finder.pid = 1;
    finder.bundleID = QStringLiteral("com.apple.finder");
    AppSnapshot self;
    self.pid = 2;
    self.bundleID = QStringLiteral(VESK_BUNDLE_ID);

    const QList<QList<AppSnapshot>> lists{{}, {finder}, {finder, self}};
    for (const QList<AppSnapshot>& apps : lists) {
        int calls = 0;
        auto task = quitter.quit(apps, 10, [&](const QuitResult&) { ++calls; });
        // Being ready before any clock advance shows that the run never suspended on a pause.
        ASSERT_TRUE(task.isReady()) << "a run with " << apps.size() << " apps paused";
        EXPECT_TRUE(test::run(std::move(task)).isEmpty());
        EXPECT_EQ(calls, 0);
    }
    EXPECT_TRUE(workspace->requests().isEmpty());
}

// Every outcome that the request pass decides on its own; none of them needs a pause.
TEST_F(QuitterTest, RequestPassOutcomes) {
    // A pid gone before the run, a pid taken over by another bundle, a process that lost its
    // bundle identifier, and a snapshot whose id differs only in case all come back alreadyGone
    // without a request. The app counts as the same only while pid and exact bundle id match.
    const AppSnapshot gone = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.gone"))));
    workspace->exit(gone.pid);

    const AppSnapshot reused = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.old"))));
    workspace->reusePid(reused.pid, fakeApp(QStringLiteral("com.example.newcomer")));

    FakeApp anonymous = fakeApp(QStringLiteral("com.example.anonymous"));
    const AppSnapshot unnamed = snapshotOf(workspace->add(anonymous));
    workspace->modify(unnamed.pid, [](FakeApp& app) { app.bundleIdentifier.reset(); });

    AppSnapshot otherCase = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.Case"))));
    // Only the snapshot's id is lowered; the process still runs as com.example.Case. Reporting
    // alreadyGone therefore needs a case-sensitive comparison.
    otherCase.bundleID = QStringLiteral("com.example.case");

    const AppSnapshot refusing = snapshotOf(
        workspace->add(fakeApp(QStringLiteral("com.example.nodelete"), FakeQuitBehaviour::refuses)));

    const AppSnapshot finder = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.apple.finder"))));

    QList<QuitResult> reported;
    auto task = quitter.quit({gone, finder, reused, unnamed, otherCase, refusing}, 10,
                             [&](const QuitResult& result) { reported.append(result); });
    // Ready at once, because a refusal is known from the request itself and needs no look.
    ASSERT_TRUE(task.isReady());
    const QList<QuitResult> results = test::run(std::move(task));

    // Finder yields no result at all: the never-quit app is dropped rather than reported.
    const QList<std::pair<QString, QuitOutcome>> expected{
        {QStringLiteral("com.example.gone"), QuitOutcome::alreadyGone},
        {QStringLiteral("com.example.old"), QuitOutcome::alreadyGone},
        {QStringLiteral("com.example.anonymous"), QuitOutcome::alreadyGone},
        {QStringLiteral("com.example.case"), QuitOutcome::alreadyGone},
        {QStringLiteral("com.example.nodelete"), QuitOutcome::refused},
    };
    EXPECT_EQ(summary(results), expected) << describe(results);
    EXPECT_EQ(reported, results);
    EXPECT_EQ(results.first().app, gone) << "a result carries the snapshot it was given";

    // Only the refusing app was asked; the newcomer under the reused id, the app that lost its
    // identifier and the never-quit app were left alone.
    const QList<FakeWorkspaceRequest> requests{{FakeWorkspaceRequest::terminate, refusing.pid, false}};
    EXPECT_EQ(workspace->requests(), requests);
    EXPECT_TRUE(workspace->runningApplicationWithProcessIdentifier(reused.pid).has_value());
    EXPECT_TRUE(workspace->runningApplicationWithProcessIdentifier(finder.pid).has_value());
}

// A full run: requests first, the first look one pause later, the deadline counted from the end of
// the request pass, results in their groups, each reported as soon as it is known.
TEST_F(QuitterTest, RunReportsEachOutcomeAsItBecomesKnown) {
    using Event = WatchedWorkspace::Event;
    const AppSnapshot late = snapshotOf(
        workspace->add(fakeApp(QStringLiteral("com.example.late"), FakeQuitBehaviour::quits, 700ms)));
    const AppSnapshot gone = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.gone"))));
    workspace->exit(gone.pid);
    const AppSnapshot refusing = snapshotOf(
        workspace->add(fakeApp(QStringLiteral("com.example.nodelete"), FakeQuitBehaviour::refuses)));
    const AppSnapshot finder = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.apple.finder"))));
    const AppSnapshot prompt = snapshotOf(
        workspace->add(fakeApp(QStringLiteral("com.example.unsaved"), FakeQuitBehaviour::staysOpen)));
    const AppSnapshot quick = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.quick"))));
    const AppSnapshot tray = snapshotOf(workspace->add(
        fakeApp(QStringLiteral("com.example.tray"), FakeQuitBehaviour::keepsRunningWithoutWindows)));
    // Last in the list and gone: its report ends the request pass, and the pass takes 200 ms there,
    // so that a deadline taken before the pass would show.
    const AppSnapshot goneLast = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.goneLast"))));
    workspace->exit(goneLast.pid);

    QList<ProgressCall> calls;
    // The limit is 0.8 s. With the pass ending at 200 ms, the deadline falls at 1000 ms, and looks
    // every 200 ms land at 400, 600, 800 and 1000.
    auto task = quitter.quit({late, gone, refusing, finder, prompt, quick, tray, goneLast}, 0.8,
                             [&](const QuitResult& result) {
                                 calls.append({result, workspace->count(Event::request),
                                               workspace->count(Event::check), workspace->now()});
                                 // goneLast is last in the list, so passing time inside its report
                                 // stretches the request pass to 200 ms. Everything afterwards is
                                 // measured from there.
                                 if (result.app.pid == goneLast.pid)
                                     clock->pass(200ms);
                             });
    // Every request went out at once; the first look waits for a whole pause after the pass.
    EXPECT_EQ(workspace->times(Event::request), (QList<double>{0, 0, 0, 0, 0}));
    // quit returned while suspended in its first pause; only the 200 ms spent in the callback has
    // elapsed.
    ASSERT_EQ(workspace->now(), 200);
    // The clock now reads 399, one short of the first look at 400. So no check has happened yet,
    // and only the three request-pass outcomes have been reported.
    clock->advance(199ms);
    EXPECT_EQ(workspace->count(Event::check), 0);
    EXPECT_EQ(calls.size(), 3);
    // Ten seconds is far past the 1000 ms deadline, so the run has ended.
    clock->advance(10s);
    ASSERT_TRUE(task.isReady());
    const QList<QuitResult> results = test::run(std::move(task));

    const QList<std::pair<QString, QuitOutcome>> expected{
        {QStringLiteral("com.example.gone"), QuitOutcome::alreadyGone},
        {QStringLiteral("com.example.nodelete"), QuitOutcome::refused},
        {QStringLiteral("com.example.goneLast"), QuitOutcome::alreadyGone},
        {QStringLiteral("com.example.quick"), QuitOutcome::quit},
        {QStringLiteral("com.example.late"), QuitOutcome::quit},
        {QStringLiteral("com.example.unsaved"), QuitOutcome::waiting},
        {QStringLiteral("com.example.tray"), QuitOutcome::waiting},
    };
    ASSERT_EQ(summary(results), expected) << describe(results);

    // One progress call per result, in the same order, each when its result was known: the request
    // pass's outcomes right after their own app's turn, the quits at the first look that saw them
    // (the late app ends at 700 ms, between two looks), the waiting ones after the last look.
    ASSERT_EQ(calls.size(), results.size());
    for (qsizetype i = 0; i < results.size(); ++i)
        EXPECT_EQ(calls[i].result, results[i]) << "progress call " << i;
    QList<double> reportedAt;
    for (const ProgressCall& call : calls)
        reportedAt.append(call.ms);
    // quick is seen gone at the first look (400). late quits at 700 and is seen at 800. The two
    // waiting apps are reported together after the look at 1000.
    EXPECT_EQ(reportedAt, (QList<double>{0, 0, 0, 400, 800, 1000, 1000}));
    // gone's report comes after late's request (1) and nodelete's after its own (2). goneLast's
    // comes after all five requests, because finder was skipped and the gone apps were never
    // asked.
    EXPECT_EQ(calls[0].requestsSoFar, 1) << "gone is reported before the next app is asked";
    EXPECT_EQ(calls[1].requestsSoFar, 2);
    EXPECT_EQ(calls[2].requestsSoFar, 5);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(calls[i].checksSoFar, 0);

    // Only polite requests. Each app still pending is looked at once per pause, from one pause
    // after the pass (200 ms) until the first look at or after the deadline, which counts from the
    // end of the pass: 200 + 800 ms.
    EXPECT_EQ(workspace->requested(FakeWorkspaceRequest::terminate),
              (QList<qint32>{late.pid, refusing.pid, prompt.pid, quick.pid, tray.pid}));
    EXPECT_TRUE(workspace->requested(FakeWorkspaceRequest::forceTerminate).isEmpty());
    EXPECT_EQ(workspace->times(Event::check, quick.pid), (QList<double>{400}));
    EXPECT_EQ(workspace->times(Event::check, late.pid), (QList<double>{400, 600, 800}));
    EXPECT_EQ(workspace->times(Event::check, prompt.pid), (QList<double>{400, 600, 800, 1000}));
    EXPECT_EQ(workspace->times(Event::check, tray.pid), (QList<double>{400, 600, 800, 1000}));
    EXPECT_EQ(clock->pending(), 0) << "a pause was left running after the run";

    // The tray app closed its windows but still runs; the other waiting app was left as it was.
    EXPECT_TRUE(workspace->runningApplicationWithProcessIdentifier(tray.pid).has_value());
    EXPECT_TRUE(workspace->runningApplicationWithProcessIdentifier(prompt.pid).has_value());
}

// Zero, negative and NaN limits all mean there is no time to wait. This app quits as soon as it is
// asked, yet it is reported waiting because no look happens. The check count accumulates across
// rounds, so it must stay 0 for all three.
TEST_F(QuitterTest, NoTimeLeftMeansWaitingWithoutAPause) {
    for (const double limit : {0.0, -5.0, std::nan("")}) {
        const AppSnapshot app = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.editor"))));
        auto task = quitter.quit({app}, limit, {});
        ASSERT_TRUE(task.isReady()) << "limit " << limit;
        const QList<QuitResult> results = test::run(std::move(task));
        EXPECT_EQ(results, (QList<QuitResult>{{app, QuitOutcome::waiting}})) << "limit " << limit;
        EXPECT_EQ(workspace->count(WatchedWorkspace::Event::check), 0);
        workspace->exit(app.pid);
    }
}

// With an infinite limit there is no deadline; the run ends because the only app is found gone.
TEST_F(QuitterTest, UnlimitedTimeStillEndsWhenEveryAppHasQuit) {
    const AppSnapshot app = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.editor"))));
    const QList<QuitResult> results =
        test::runToEnd(*clock, quitter.quit({app}, std::numeric_limits<double>::infinity(), {}));
    EXPECT_EQ(results, (QList<QuitResult>{{app, QuitOutcome::quit}}));
}

// Reveal goes by pid alone. A snapshot whose bundle id no longer matches still gets activated and
// brought to the front. A pid that has exited sends nothing and leaves no frontmost app.
TEST_F(QuitterTest, RevealLooksAtTheProcessIdAlone) {
    AppSnapshot renamed = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.editor"))));
    renamed.bundleID = QStringLiteral("com.example.formerName");
    const AppSnapshot gone = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.gone"))));
    workspace->exit(gone.pid);

    quitter.reveal(gone);
    EXPECT_TRUE(workspace->requests().isEmpty());
    EXPECT_FALSE(workspace->frontmostApplication().has_value());

    quitter.reveal(renamed);
    EXPECT_EQ(workspace->requested(FakeWorkspaceRequest::activate), QList<qint32>{renamed.pid});
    ASSERT_TRUE(workspace->frontmostApplication().has_value());
    EXPECT_EQ(workspace->frontmostApplication()->processIdentifier, renamed.pid);
}

TEST_F(QuitterTest, ForceQuitActsOnlyOnTheSameApp) {
    struct Case {
        const char* name;
        std::function<AppSnapshot()> make;
        bool expected;
        bool requestSent;
    };
    // Each make runs inside the loop, so a case's workspace changes happen just before its own
    // forceQuit. For never-quit apps, this program itself, gone or reused pids and nameless
    // processes, forceQuit returns false without sending. Otherwise it sends, and the recorded
    // acceptance flag equals the returned value.
    const QList<Case> cases{
        {"never-quit app",
         [&] { return snapshotOf(workspace->add(fakeApp(QStringLiteral("com.apple.dock")))); }, false, false},
        {"this system itself",
         [&] { return snapshotOf(workspace->add(fakeApp(QStringLiteral(VESK_BUNDLE_ID)))); }, false, false},
        {"gone",
         [&] {
             const AppSnapshot app = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.gone"))));
             workspace->exit(app.pid);
             return app;
         },
         false, false},
        {"pid reused by another bundle",
         [&] {
             const AppSnapshot app = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.old"))));
             workspace->reusePid(app.pid, fakeApp(QStringLiteral("com.example.newcomer")));
             return app;
         },
         false, false},
        {"process without bundle identifier",
         [&] {
             const AppSnapshot app = snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.anon"))));
             workspace->modify(app.pid, [](FakeApp& fake) { fake.bundleIdentifier.reset(); });
             return app;
         },
         false, false},
        {"request not accepted",
         [&] {
             FakeApp fake = fakeApp(QStringLiteral("com.example.stubborn"));
             fake.acceptsForceTerminate = false;
             return snapshotOf(workspace->add(fake));
         },
         false, true},
        {"same app", [&] { return snapshotOf(workspace->add(fakeApp(QStringLiteral("com.example.hung")))); },
         true, true},
    };
    for (const Case& c : cases) {
        const AppSnapshot app = c.make();
        // The workspace keeps requests from earlier cases, so only those added by this case are
        // compared.
        const qsizetype before = workspace->requests().size();
        EXPECT_EQ(quitter.forceQuit(app), c.expected) << c.name;
        const QList<FakeWorkspaceRequest> sent = workspace->requests().mid(before);
        if (c.requestSent) {
            EXPECT_EQ(sent, (QList<FakeWorkspaceRequest>{
                                {FakeWorkspaceRequest::forceTerminate, app.pid, c.expected}}))
                << c.name;
        } else {
            EXPECT_TRUE(sent.isEmpty()) << c.name;
        }
    }
}

// A snapshot without a path is skipped. A missing location is still asked for but opens nothing. A
// throwing launcher does not stop the rest, which open in list order without activation, so the
// earlier frontmost app keeps the front.
TEST_F(QuitterTest, RelaunchOpensOneAfterAnotherAndSkipsWhatItCannotOpen) {
    const QString editorPath = QStringLiteral("/usr/share/applications/com.example.editor.desktop");
    const QString playerPath = QStringLiteral("/usr/share/applications/com.example.player.desktop");
    const QString missingPath = QStringLiteral("/usr/share/applications/com.example.removed.desktop");
    const QString brokenPath = QStringLiteral("/usr/share/applications/com.example.broken.desktop");
    workspace->install(editorPath, fakeApp(QStringLiteral("com.example.editor")));
    workspace->install(playerPath, fakeApp(QStringLiteral("com.example.player")));
    workspace->throwingLocations.insert(brokenPath);
    // A 30 ms open delay makes each reopening suspend, so overlapping ones would show in
    // maxOpening.
    workspace->setOpenDelay(std::chrono::milliseconds(30));
    const RunningApplication front = workspace->add(fakeApp(QStringLiteral("com.example.front")));
    workspace->setFrontmost(front.processIdentifier);

    auto snapshot = [](const QString& bundleID, std::optional<QString> path) {
        AppSnapshot app;
        // Every snapshot has the same pid, which belongs to no added app; only the paths decide
        // what gets opened.
        app.pid = 99999;
        app.bundleID = bundleID;
        app.bundlePath = std::move(path);
        return app;
    };
    test::runToEnd(*clock, quitter.relaunch({
                               snapshot(QStringLiteral("com.example.nopath"), std::nullopt),
                               snapshot(QStringLiteral("com.example.removed"), missingPath),
                               snapshot(QStringLiteral("com.example.editor"), editorPath),
                               snapshot(QStringLiteral("com.example.broken"), brokenPath),
                               snapshot(QStringLiteral("com.example.player"), playerPath),
                           }));

    // brokenPath is absent because WatchedWorkspace throws before delegating to the fake that
    // records open requests.
    EXPECT_EQ(workspace->openRequests(), (QStringList{missingPath, editorPath, playerPath}));
    EXPECT_EQ(workspace->maxOpening, 1) << "a reopening started before the one before it completed";
    QStringList running;
    for (const RunningApplication& app : workspace->runningApplications())
        running.append(app.bundleIdentifier.value_or(QString()));
    EXPECT_EQ(running, (QStringList{QStringLiteral("com.example.front"), QStringLiteral("com.example.editor"),
                                    QStringLiteral("com.example.player")}));
    EXPECT_TRUE(workspace->requested(FakeWorkspaceRequest::activate).isEmpty());
    EXPECT_EQ(workspace->frontmostApplication()->processIdentifier, front.processIdentifier);
}

} // namespace
