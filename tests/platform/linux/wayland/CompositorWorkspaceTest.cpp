// The workspace over a compositor's window list, with the compositor played by a fake source. The
// windows' owners are real processes (links to sleep, named after the program each entry starts),
// since the workspace checks every process in /proc.
#include "platform/linux/wayland/CompositorWorkspace.h"

#include "platform/linux/DesktopEntries.h"
#include "platform/linux/ProcFs.h"
#include "support/FakeToplevelSource.h"
#include "support/ManualClock.h"
#include "support/RunningApps.h"
#include "support/Tasks.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

using namespace marlek;
using namespace marlek::test;

namespace {

// The applications subfolder of the generic data folder is where GIO looks for the user's desktop
// entries, so the suite writes its entries there.
QString applicationsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications");
}

// An entry's file is its id plus .desktop; the expected bundleLocation values are built from this.
QString entryPath(const QString& id) {
    return applicationsFolder() + u'/' + id + QStringLiteral(".desktop");
}

// Each program name gets one link to /bin/sleep in the bin folder of the home folder.
QString linkFor(const QString& program) {
    return QDir::homePath() + QStringLiteral("/bin/") + program;
}

// A process to own windows, started through a link of the given name so that /proc names it so.
class Owner {
public:
    explicit Owner(const QString& program = QStringLiteral("vesk-owner")) {
        QDir().mkpath(QDir::homePath() + QStringLiteral("/bin"));
        // An existing link is reused, so several owners and the entries from SetUpTestSuite can
        // share a program name.
        if (!QFile::exists(linkFor(program)))
            QFile::link(QStringLiteral("/bin/sleep"), linkFor(program));
        // sleep 600 keeps the process alive for ten minutes, far longer than any case.
        // waitForStarted makes pid() valid before a window is given that pid.
        m_process.start(linkFor(program), {QStringLiteral("600")});
        m_process.waitForStarted();
    }
    // Kills and reaps the process, so no owner outlives its case.
    ~Owner() {
        m_process.kill();
        m_process.waitForFinished();
    }
    // QProcess gives 0 for a process that is not running.
    qint32 pid() const { return qint32(m_process.processId()); }
    // Ends the process early, for cases about what happens once it is gone; waitForFinished makes
    // sure it is gone before the next query.
    void kill() {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

// The handle doubles as the title; the default app id is that of the Notes entry written by
// SetUpTestSuite.
Toplevel window(const QString& handle, qint32 pid, const QString& appId = QStringLiteral("org.vesk.Notes")) {
    return Toplevel{.handle = handle, .appId = appId, .title = handle, .pid = pid};
}

} // namespace

class CompositorWorkspaceTest : public ::testing::Test {
protected:
    // Written before anything reads the installed applications: GIO reads them once.
    static void SetUpTestSuite() {
        QDir().mkpath(applicationsFolder());
        QDir().mkpath(QDir::homePath() + QStringLiteral("/bin"));
        // GIO takes only entries whose program exists.
        const auto entry = [](const QString& id, const QString& program, const QByteArray& body) {
            // The link is made first because GIO skips an entry whose Exec program does not exist.
            // The entry then names the link's absolute path with the argument 600, so its
            // processes carry the link's name.
            QFile::link(QStringLiteral("/bin/sleep"), linkFor(program));
            QFile file(entryPath(id));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[Desktop Entry]\nType=Application\n" + body + "Exec=" + linkFor(program).toUtf8() +
                       " 600\n");
        };
        // These categories come back as the app categories the identification cases expect:
        // productivity for Notes, games for Arcade, social networking for Chat and graphics design
        // for Sketch.
        entry(QStringLiteral("org.vesk.Notes"), QStringLiteral("vesk-notes"),
              "Name=Notes\nCategories=Office;WordProcessor;\n");
        // StartupWMClass gives an XWayland window's class a way to this entry.
        entry(QStringLiteral("org.vesk.Arcade"), QStringLiteral("vesk-arcade"),
              "Name=Arcade\nCategories=Game;\nStartupWMClass=VeskArcade\n");
        // This entry's id has no dots and is spelled in lower case, for the case where the window
        // gives it in another case.
        entry(QStringLiteral("vesk-chat"), QStringLiteral("vesk-chat"),
              "Name=Chat\nCategories=Network;InstantMessaging;\n");
        entry(QStringLiteral("org.vesk.Sketch"), QStringLiteral("vesk-sketch"),
              "Name=Sketch\nCategories=Graphics;VectorGraphics;\n");
        // GIO notices new entries on a thread of its own: a test that read the folder before this
        // one (in the same process) left it a copy that is only brought up to date a moment later.
        ASSERT_TRUE(waitUntil([] {
            // Waits until all four ids resolve, since one missing id means GIO has not caught up
            // yet.
            for (const char* id : {"org.vesk.Notes", "org.vesk.Arcade", "vesk-chat", "org.vesk.Sketch"}) {
                if (!DesktopEntries::byId(QString::fromLatin1(id)))
                    return false;
            }
            return true;
        })) << "GIO never listed the entries";
    }

    // The workspace owns the source, and source is a borrowed pointer to it that stays valid until
    // the next make() replaces both. Each call copies initial into a new source, so each case
    // starts from the windows it set up.
    CompositorWorkspace& make() {
        auto owned = std::make_unique<FakeToplevelSource>();
        source = owned.get();
        source->windows = initial;
        workspace = std::make_unique<CompositorWorkspace>(std::move(owned));
        return *workspace;
    }

    // Looks only through runningApplications(), so an application with no listed window is never
    // found here.
    std::optional<RunningApplication> find(qint32 pid) {
        for (const RunningApplication& app : workspace->runningApplications()) {
            if (app.processIdentifier == pid)
                return app;
        }
        return std::nullopt;
    }

    // The windows the next make() gives the new source at the start.
    QList<Toplevel> initial;
    FakeToplevelSource* source = nullptr;
    std::unique_ptr<CompositorWorkspace> workspace;
};

TEST_F(CompositorWorkspaceTest, IdentifiesEachApplicationFromItsWindowsApplicationId) {
    struct Case {
        const char* clue;
        QString appId;
        QString program;
        std::optional<QString> bundleIdentifier;
        std::optional<QString> name;
        std::optional<QString> category;
        // Marks that the compositor lowered the class; only with it may StartupWMClass match in
        // another letter case.
        bool lowercased = false; // the compositor gave the class lowered
    };
    // Read across: an app id is matched against entry ids, ignoring case and a .desktop ending,
    // and against StartupWMClass. With no id, the program name from /proc is matched against each
    // entry's Exec program. An id that matches nothing is kept as the bundle identifier with no
    // name, category or location.
    const Case cases[] = {
        {"the entry's id", "org.vesk.Notes", "vesk-owner", "org.vesk.Notes", "Notes",
         "public.app-category.productivity"},
        {"the entry's file name", "org.vesk.Notes.desktop", "vesk-owner", "org.vesk.Notes", "Notes",
         "public.app-category.productivity"},
        {"an XWayland window's class against StartupWMClass", "VeskArcade", "vesk-owner", "org.vesk.Arcade",
         "Arcade", "public.app-category.games"},
        {"an XWayland class the compositor lowered, against StartupWMClass in any case", "veskarcade",
         "vesk-owner", "org.vesk.Arcade", "Arcade", "public.app-category.games", true},
        {"the same class as the window gave it must match StartupWMClass exactly", "veskarcade", "vesk-owner",
         "veskarcade", std::nullopt, std::nullopt},
        {"the entry id in another case", "Vesk-Chat", "vesk-owner", "vesk-chat", "Chat",
         "public.app-category.social-networking"},
        {"no application id: the program of the Exec line", "", "vesk-sketch", "org.vesk.Sketch", "Sketch",
         "public.app-category.graphics-design"},
        {"an id of no entry names the application and nothing else", "org.vesk.Unknown", "vesk-owner",
         "org.vesk.Unknown", std::nullopt, std::nullopt},
        {"nothing known at all", "", "vesk-owner", std::nullopt, std::nullopt, std::nullopt},
    };
    // The owners stay alive in the vector for the whole test, so each pid stays the process it was
    // listed for.
    std::vector<std::unique_ptr<Owner>> owners;
    for (const Case& c : cases) {
        owners.push_back(std::make_unique<Owner>(c.program));
        // Handles are the count of owners as text, so each window is distinct and the i-th window
        // belongs to the i-th case's owner.
        initial.append(window(QString::number(owners.size()), owners.back()->pid(), c.appId));
        initial.back().lowercasedClass = c.lowercased;
    }
    make();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].clue);
        const auto app = find(owners[i]->pid());
        ASSERT_TRUE(app);
        EXPECT_EQ(app->bundleIdentifier, cases[i].bundleIdentifier);
        EXPECT_EQ(app->localizedName, cases[i].name);
        EXPECT_EQ(app->category, cases[i].category);
        // A location is expected only where an entry matched, which these cases mark by expecting
        // a name.
        EXPECT_EQ(app->bundleLocation,
                  cases[i].name ? std::optional(entryPath(*cases[i].bundleIdentifier)) : std::nullopt);
        const auto stat = ProcFs::stat(owners[i]->pid());
        ASSERT_TRUE(stat);
        // The start time from /proc ties the record to this process and not just to its id, which
        // the system may later reuse.
        EXPECT_EQ(app->processStartTime, stat->startTime);
        EXPECT_TRUE(app->launchDate);
    }
}

TEST_F(CompositorWorkspaceTest, ListsEachProcessOnceInTheOrderOfItsFirstWindow) {
    Owner first, second, third;
    // The window of pid 0 has no owner to list, and first's two windows make a single record.
    initial = {window("a1", first.pid()), window("b1", second.pid()), window("a2", first.pid()),
               window("nobody", 0)};
    make();
    EXPECT_EQ(pidsOf(workspace->runningApplications()), (QList<qint32>{first.pid(), second.pid()}));

    // The compositor lists in stacking order: raising a window changes its place, not the order of
    // the applications; a new one comes last, whatever its place in the stack.
    source->windows = {window("c1", third.pid()), window("b1", second.pid()), window("a2", first.pid()),
                       window("a1", first.pid())};
    // third now sits first in the list yet comes last among the applications, and first keeps its
    // place though its windows were reordered.
    EXPECT_EQ(pidsOf(workspace->runningApplications()),
              (QList<qint32>{first.pid(), second.pid(), third.pid()}));

    // An ended process is not listed, though its window may linger a moment.
    second.kill();
    // The source still lists second's window b1, yet second is dropped once its process has ended.
    EXPECT_EQ(pidsOf(workspace->runningApplications()), (QList<qint32>{first.pid(), third.pid()}));
    EXPECT_FALSE(workspace->runningApplicationWithProcessIdentifier(second.pid()));
}

TEST_F(CompositorWorkspaceTest, TellsPolicyHiddenStateWindowCountsAndTheFrontmostApplication) {
    struct Case {
        const char* shape;
        QList<Toplevel> windows; // handles; the pid is filled in
        ActivationPolicy policy;
        bool hidden;
        int onScreen;
        bool frontmost;
    };
    // Builds a Notes window with no pid yet; change sets the one flag the case is about.
    const auto w = [](const char* handle, auto&& change) {
        Toplevel t{.handle = QString::fromLatin1(handle), .appId = QStringLiteral("org.vesk.Notes")};
        change(t);
        return t;
    };
    const auto plain = [](Toplevel&) {};
    const auto minimized = [](Toplevel& t) { t.minimized = true; };
    const auto auxiliary = [](Toplevel& t) { t.auxiliary = true; };
    const auto dialog = [](Toplevel& t) { t.dialog = true; };
    const auto focused = [](Toplevel& t) { t.focused = true; };
    // A dialog counts as on screen, but a minimised window does not, and an application whose
    // windows are all minimised is hidden. A panel does not count and makes an application with
    // nothing else accessory. The focused window makes its application frontmost.
    const Case cases[] = {
        {"one window", {w("w", plain)}, ActivationPolicy::regular, false, 1, false},
        {"a window and its dialog",
         {w("w", plain), w("d", dialog)},
         ActivationPolicy::regular,
         false,
         2,
         false},
        {"one of two minimised",
         {w("w", plain), w("m", minimized)},
         ActivationPolicy::regular,
         false,
         1,
         false},
        {"every window minimised",
         {w("m1", minimized), w("m2", minimized)},
         ActivationPolicy::regular,
         true,
         0,
         false},
        {"nothing but a panel", {w("p", auxiliary)}, ActivationPolicy::accessory, false, 0, false},
        {"a panel beside a window",
         {w("p", auxiliary), w("w", plain)},
         ActivationPolicy::regular,
         false,
         1,
         false},
        {"its window has the focus",
         {w("w", plain), w("f", focused)},
         ActivationPolicy::regular,
         false,
         2,
         true},
    };
    // Another application's unfocused window stays listed in every case, so frontmostApplication
    // has something else it could wrongly name.
    Owner other;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        // A new owner per case gives each case its own pid, and the owner ends with the iteration.
        Owner owner;
        initial = {window("other", other.pid())};
        for (Toplevel t : c.windows) {
            t.pid = owner.pid();
            initial.append(t);
        }
        make();
        const auto app = find(owner.pid());
        ASSERT_TRUE(app);
        EXPECT_EQ(app->activationPolicy, c.policy);
        EXPECT_EQ(app->isHidden, c.hidden);
        EXPECT_EQ(workspace->onScreenWindowCounts().value(owner.pid()), c.onScreen);
        // A count of zero leaves the pid out of the map altogether.
        EXPECT_EQ(workspace->onScreenWindowCounts().contains(owner.pid()), c.onScreen > 0);
        const auto front = workspace->frontmostApplication();
        EXPECT_EQ(front.has_value(), c.frontmost);
        if (front) {
            EXPECT_TRUE(front->isSameProcess(*app));
        }
        // The lookup by pid must give the same record as the listing.
        EXPECT_EQ(workspace->runningApplicationWithProcessIdentifier(owner.pid()), app);
    }
}

// Which windows a polite quit asks the compositor to close: those whose close button would close
// the application, never a question the application asks its user.
TEST_F(CompositorWorkspaceTest, APoliteQuitClosesTheWindowsWhoseCloseButtonWouldQuit) {
    struct Case {
        const char* shape;
        QList<Toplevel> windows; // the pid is filled in
        QSet<QString> refusing;
        QStringList asked;
        bool delivered;
    };
    // A main window has no parent and is no dialog; a question is a dialog naming the handle of
    // the window it belongs to.
    const auto main = [](const char* handle) { return Toplevel{.handle = QString::fromLatin1(handle)}; };
    const auto question = [](const char* handle, const char* parent) {
        return Toplevel{
            .handle = QString::fromLatin1(handle), .dialog = true, .parent = QString::fromLatin1(parent)};
    };
    // Read across: when an application has windows that are not dialogs, only those are asked to
    // close, whatever the dialogs' parents. With nothing but dialogs, each dialog is asked. The
    // quit counts as delivered if the compositor takes at least one request, and a refusal of m1
    // does not stop m2 from being asked.
    const Case cases[] = {
        {"one window", {main("m1")}, {}, {"m1"}, true},
        {"two windows", {main("m1"), main("m2")}, {}, {"m1", "m2"}, true},
        {"a save question over its window", {main("m1"), question("q", "m1")}, {}, {"m1"}, true},
        {"a question about a question",
         {main("m1"), question("q1", "m1"), question("q2", "q1")},
         {},
         {"m1"},
         true},
        {"a dialog of its own beside a window", {main("m1"), question("d", "")}, {}, {"m1"}, true},
        {"nothing but dialogs", {question("d1", ""), question("d2", "elsewhere")}, {}, {"d1", "d2"}, true},
        {"the compositor refuses one of two", {main("m1"), main("m2")}, {"m1"}, {"m1", "m2"}, true},
        {"the compositor refuses", {main("m1"), question("q", "m1")}, {"m1"}, {"m1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        Owner owner;
        initial.clear();
        for (Toplevel t : c.windows) {
            t.pid = owner.pid();
            initial.append(t);
        }
        make();
        // Set on the source that make() just built, before terminate asks it.
        source->refusing = c.refusing;
        const auto app = find(owner.pid());
        ASSERT_TRUE(app);
        EXPECT_EQ(workspace->terminate(*app), c.delivered);
        // closed lists each handle asked, refused ones included.
        EXPECT_EQ(source->closed, c.asked);
    }
}

TEST_F(CompositorWorkspaceTest, NoActionReachesAProcessThatIsNotTheOneListed) {
    Owner owner;
    initial = {window("w", owner.pid())};
    make();
    const auto app = find(owner.pid());
    ASSERT_TRUE(app);

    // A record of an earlier process that had the same id.
    RunningApplication earlier = *app;
    // A start time one tick earlier is enough for the record to stand for another process.
    earlier.processStartTime -= 1;
    EXPECT_TRUE(workspace->isTerminated(earlier));
    EXPECT_FALSE(workspace->terminate(earlier));
    EXPECT_FALSE(workspace->activate(earlier));
    EXPECT_FALSE(workspace->forceTerminate(earlier));
    EXPECT_TRUE(source->closed.isEmpty());
    EXPECT_TRUE(source->activated.isEmpty());
    // Nothing was sent, and the real process still runs with its own start time.
    EXPECT_TRUE(ProcFs::isAlive(owner.pid(), app->processStartTime));

    // This process itself is never ended.
    RunningApplication self{.processIdentifier = qint32(QCoreApplication::applicationPid()),
                            .processStartTime =
                                ProcFs::stat(qint32(QCoreApplication::applicationPid()))->startTime};
    // A record of the test process itself, with its true start time, which forceTerminate still
    // refuses.
    EXPECT_FALSE(workspace->forceTerminate(self));

    // The true record can be ended by force; once /proc shows it gone, further attempts fail.
    ASSERT_TRUE(workspace->forceTerminate(*app));
    ASSERT_TRUE(waitUntil([&] { return workspace->isTerminated(*app); }));
    EXPECT_FALSE(workspace->forceTerminate(*app));
    EXPECT_FALSE(workspace->terminate(*app));
}

TEST_F(CompositorWorkspaceTest, ApplicationsWithoutWindowsToCloseAreNotAsked) {
    Owner owner;
    initial = {window("w", owner.pid())};
    make();
    const auto app = find(owner.pid());
    ASSERT_TRUE(app);

    // It closed its windows and lives on, as a tray application does: known, but not asked.
    source->windows.clear();
    // With its windows gone it leaves the listing, yet the pid lookup still knows it, with the
    // identifier its earlier window gave and a prohibited policy.
    EXPECT_TRUE(workspace->runningApplications().isEmpty());
    const auto running = workspace->runningApplicationWithProcessIdentifier(owner.pid());
    ASSERT_TRUE(running);
    EXPECT_EQ(running->bundleIdentifier, QStringLiteral("org.vesk.Notes"));
    EXPECT_EQ(running->activationPolicy, ActivationPolicy::prohibited);
    // With no window of its own, neither a polite quit nor activation has anything to ask the
    // compositor for.
    EXPECT_FALSE(workspace->terminate(*app));
    EXPECT_FALSE(workspace->activate(*app));
    EXPECT_TRUE(source->closed.isEmpty());

    // Its windows whose owner the compositor cannot tell are no way to it either.
    source->windows = {window("w", 0)};
    // A window with pid 0 is not counted as this process's.
    EXPECT_FALSE(workspace->terminate(*app));
    EXPECT_TRUE(source->closed.isEmpty());
}

TEST_F(CompositorWorkspaceTest, ActivationRaisesTheMostRecentOrdinaryWindow) {
    struct Case {
        const char* shape;
        QList<Toplevel> windows; // bottom of the stack first; the pid is filled in
        QString raised;
    };
    const auto w = [](const char* handle, bool auxiliary = false, bool minimized = false) {
        return Toplevel{
            .handle = QString::fromLatin1(handle), .minimized = minimized, .auxiliary = auxiliary};
    };
    // Read across: the highest window that is not a panel is raised, minimised or not. Only when
    // every window is a panel is the highest panel raised.
    const Case cases[] = {
        {"the highest of two", {w("low"), w("high")}, "high"},
        {"a panel above its window", {w("window"), w("panel", true)}, "window"},
        {"a minimised window comes back", {w("only", false, true)}, "only"},
        {"nothing but panels", {w("p1", true), w("p2", true)}, "p2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        Owner owner;
        initial.clear();
        for (Toplevel t : c.windows) {
            t.pid = owner.pid();
            initial.append(t);
        }
        make();
        const auto app = find(owner.pid());
        ASSERT_TRUE(app);
        EXPECT_TRUE(workspace->activate(*app));
        EXPECT_EQ(source->activated, QStringList{c.raised});
    }
    // The compositor's refusal is the answer.
    Owner owner;
    initial = {window("w", owner.pid())};
    make();
    // A refused request makes activate return false.
    source->refusing = {QStringLiteral("w")};
    const auto app = find(owner.pid());
    ASSERT_TRUE(app);
    EXPECT_FALSE(workspace->activate(*app));
}

TEST_F(CompositorWorkspaceTest, NotifiesLaunchesActivationsAndTerminationsAtALaterTurn) {
    Owner present, newcomer, another;
    initial = {window("p", present.pid())};
    initial.front().focused = true;
    make();
    // The spies are attached right after make(). The pending events are then handled, so any
    // announcement the starting listing would make has had its chance.
    QSignalSpy launched(workspace.get(), &Workspace::didLaunchApplication);
    QSignalSpy activated(workspace.get(), &Workspace::didActivateApplication);
    QSignalSpy terminated(workspace.get(), &Workspace::didTerminateApplication);
    processReadyEvents();
    EXPECT_TRUE(launched.isEmpty()) << "what was there at the start is not news";
    EXPECT_TRUE(activated.isEmpty());

    // Two windows of one newcomer, and the focus moves to it: one launch, then one activation.
    Toplevel n1 = window("n1", newcomer.pid());
    Toplevel n2 = window("n2", newcomer.pid());
    n2.focused = true;
    // Two listings in a row bring one newcomer with two windows, which must give one launch, not
    // two.
    source->set({window("p", present.pid()), n1});
    source->set({window("p", present.pid()), n1, n2});
    EXPECT_TRUE(launched.isEmpty()) << "never inside the caller's own call";
    // The activation is awaited, and by then exactly one launch must have come.
    ASSERT_TRUE(waitForSignals(activated));
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(fromSignal(launched.at(0)).processIdentifier, newcomer.pid());
    EXPECT_EQ(fromSignal(launched.at(0)).bundleIdentifier, QStringLiteral("org.vesk.Notes"));
    EXPECT_EQ(fromSignal(activated.at(0)).processIdentifier, newcomer.pid());

    // The focus moving between the windows of one application is no activation; a listing made by
    // a query notices a newcomer just as well.
    n1.focused = true;
    n2.focused = false;
    source->set({window("p", present.pid()), n1, n2});
    // Appended directly, without set(), so only the query below can notice another.
    source->windows.append(window("x", another.pid()));
    EXPECT_TRUE(pidsOf(workspace->runningApplications()).contains(another.pid()));
    ASSERT_TRUE(waitForSignals(launched, 2));
    processReadyEvents();
    EXPECT_EQ(activated.size(), 1);
    EXPECT_EQ(fromSignal(launched.at(1)).processIdentifier, another.pid());

    // Its windows went before its process: the end is the process's end, announced once.
    const RunningApplication newcomerApp = fromSignal(launched.at(0));
    // The newcomer's windows leave the listing while its process still runs.
    source->set({window("p", present.pid()), window("x", another.pid())});
    processReadyEvents();
    EXPECT_TRUE(terminated.isEmpty()) << "closing its windows is not the end of the process";
    // The process's end brings the termination, once, with the identifier the launch had and
    // marked terminated.
    newcomer.kill();
    ASSERT_TRUE(waitForSignals(terminated));
    processReadyEvents();
    ASSERT_EQ(terminated.size(), 1);
    EXPECT_TRUE(fromSignal(terminated.at(0)).isSameProcess(newcomerApp));
    EXPECT_TRUE(fromSignal(terminated.at(0)).isTerminated);
    EXPECT_EQ(fromSignal(terminated.at(0)).bundleIdentifier, QStringLiteral("org.vesk.Notes"));
    // Once ended, the pid is unknown to the workspace.
    EXPECT_FALSE(workspace->runningApplicationWithProcessIdentifier(newcomer.pid()));
}

// A compositor that answers only after the workspace started (a shell extension that comes up
// late): what it lists at its first answer is not announced as launched.
TEST_F(CompositorWorkspaceTest, ACompositorThatAnswersLateSeesNothingUntilThenAndAnnouncesNoBacklog) {
    Owner present, later;
    initial = {window("p", present.pid())};
    // Built by hand rather than with make(), so the source is unconnected before the workspace
    // ever sees it.
    auto owned = std::make_unique<FakeToplevelSource>();
    source = owned.get();
    source->connected = false;
    source->windows = initial;
    workspace = std::make_unique<CompositorWorkspace>(std::move(owned));
    QSignalSpy launched(workspace.get(), &Workspace::didLaunchApplication);
    // A record with only a pid; while unconnected, every action on it must fail.
    const RunningApplication self{.processIdentifier = present.pid()};

    EXPECT_FALSE(workspace->isConnected());
    EXPECT_TRUE(workspace->runningApplications().isEmpty());
    EXPECT_FALSE(workspace->frontmostApplication());
    EXPECT_FALSE(workspace->runningApplicationWithProcessIdentifier(present.pid()));
    EXPECT_TRUE(workspace->onScreenWindowCounts().isEmpty());
    EXPECT_FALSE(workspace->terminate(self));
    EXPECT_FALSE(workspace->forceTerminate(self));
    EXPECT_FALSE(workspace->activate(self));
    EXPECT_FALSE(workspace->processOwningWindow(7));
    // Opening an entry fails too, with an error and no application.
    const OpenApplicationResult opened =
        run(workspace->openApplication(entryPath(QStringLiteral("org.vesk.Notes"))));
    EXPECT_FALSE(opened.application);
    EXPECT_TRUE(opened.error);

    // The first listing after connecting sets the starting point: present is listed but not
    // announced.
    source->connected = true;
    source->set(initial);
    processReadyEvents();
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(pidsOf(workspace->runningApplications()), QList<qint32>{present.pid()});
    // Only an application that appears after the first answer is announced.
    source->set({window("p", present.pid()), window("l", later.pid())});
    ASSERT_TRUE(waitForSignals(launched));
    EXPECT_EQ(fromSignal(launched.at(0)).processIdentifier, later.pid());
}

TEST_F(CompositorWorkspaceTest, NamesTheOwnerOfAnXWaylandWindow) {
    Owner owner;
    Toplevel x = window("x", owner.pid());
    // Only this window carries an X window id; the native window of the same owner has none set.
    x.x11Window = 0x400007;
    initial = {window("native", owner.pid()), x};
    make();
    EXPECT_EQ(workspace->processOwningWindow(0x400007), std::optional<qint32>(owner.pid()));
    EXPECT_FALSE(workspace->processOwningWindow(0x400008));
    EXPECT_FALSE(workspace->processOwningWindow(0)) << "a Wayland window has no X id to match";
}

TEST_F(CompositorWorkspaceTest, ReopensFromTheDesktopEntryAndKnowsTheProcessBeforeItsWindow) {
    make();
    const QString location = entryPath(QStringLiteral("org.vesk.Sketch"));
    // The launch gives the pid at once, before the process has shown any window.
    const OpenApplicationResult opened = run(workspace->openApplication(location));
    ASSERT_TRUE(opened.application) << (opened.error ? opened.error->toStdString() : "");
    const qint32 pid = opened.application->processIdentifier;
    // The launched sleep would run for ten minutes, so the guard kills it however the test ends.
    const auto cleanUp = qScopeGuard([pid] { ::kill(pid, SIGKILL); });
    EXPECT_EQ(opened.application->bundleIdentifier, QStringLiteral("org.vesk.Sketch"));
    EXPECT_EQ(opened.application->bundleLocation, location);
    EXPECT_FALSE(opened.application->isTerminated);
    // The launched process is known by pid even before any window lists it.
    EXPECT_EQ(workspace->runningApplicationWithProcessIdentifier(pid), opened.application);

    // Its first window names no entry it could be told by; the launch told it already.
    source->set({window("s", pid, QStringLiteral("sleep"))});
    // The window's app id matches no entry, so the record must keep what the launch gave it.
    const auto listed = find(pid);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->bundleIdentifier, QStringLiteral("org.vesk.Sketch"));
    EXPECT_TRUE(listed->isSameProcess(*opened.application));

    // A desktop file that does not exist yields an error and no application.
    const OpenApplicationResult failed =
        run(workspace->openApplication(QDir::homePath() + QStringLiteral("/none.desktop")));
    EXPECT_FALSE(failed.application);
    EXPECT_TRUE(failed.error);
}

// Reopening leaves the user where they are: a compositor that gives the new window the focus sees
// it given back, until the user moves it themselves.
TEST_F(CompositorWorkspaceTest, AReopenedApplicationDoesNotKeepTheFocus) {
    Owner desk, other;
    const auto focused = [](Toplevel t) {
        t.focused = true;
        return t;
    };
    const Toplevel deskWindow = window("desk", desk.pid());
    const Toplevel otherWindow = window("other", other.pid());
    // desk starts with the focus, so it is where the focus should go back to.
    initial = {focused(deskWindow), otherWindow};
    make();
    const OpenApplicationResult opened =
        run(workspace->openApplication(entryPath(QStringLiteral("org.vesk.Sketch"))));
    ASSERT_TRUE(opened.application) << (opened.error ? opened.error->toStdString() : "");
    const qint32 pid = opened.application->processIdentifier;
    const auto cleanUp = qScopeGuard([pid] { ::kill(pid, SIGKILL); });

    // A window that appears without the focus changes nothing; one that takes it gives it back.
    source->set({focused(deskWindow), otherWindow, window("splash", pid)});
    processReadyEvents();
    // The splash window came without the focus, so nothing was asked.
    EXPECT_TRUE(source->activated.isEmpty());
    // The main window takes the focus, and the workspace asks for desk again.
    source->set({deskWindow, otherWindow, focused(window("main", pid))});
    ASSERT_TRUE(waitUntil([&] { return !source->activated.isEmpty(); }));
    EXPECT_EQ(source->activated, QStringList{"desk"});

    // The user moves the focus to another window: it stays wherever it goes from there.
    source->set({deskWindow, focused(otherWindow), window("main", pid)});
    processReadyEvents();
    // After the user gave the focus to other, a second window of the reopened application takes it
    // and nothing is given back.
    source->set({deskWindow, otherWindow, window("main", pid), focused(window("second", pid))});
    processReadyEvents();
    EXPECT_FALSE(workspace->runningApplications().isEmpty());
    EXPECT_EQ(source->activated, QStringList{"desk"});
}
