/*
 * Checks how Inventory::snapshot turns the workspace's running applications into sorted
 * AppSnapshot values, merging in memory from ProcessInfo, audio activity and power holds. The
 * fixture registers a FakeWorkspace and recording audio and power sources as the process-wide
 * current sources in SetUp. TearDown clears them, plus ProcessInfo, so no test sees another's
 * fakes. A test that swaps a source must register the new one, as setAudio and the power
 * replacements do. The recorders keep the listed-apps hash each query receives, which lets tests
 * check what the inventory passed on.
 */
#include "core/Inventory.h"

#include "core/AudioActivity.h"
#include "core/PowerAssertions.h"
#include "platform/AudioActivitySource.h"
#include "platform/PowerAssertionSource.h"
#include "platform/ProcessInfo.h"
#include "support/FakeWorkspace.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;

namespace {

// The test process's own pid; a workspace entry with it stands for the running application, which
// the first test expects left out of the snapshot.
const qint32 kOwnPid = qint32(QCoreApplication::applicationPid());

// Short UTF-8 to QString conversion for the literals below.
QString id(const char* text) {
    return QString::fromUtf8(text);
}

// Remembers the applications each query was given.
class RecordingAudioSource : public FixedAudioActivitySource {
public:
    using FixedAudioActivitySource::FixedAudioActivitySource;
    // Records the argument before delegating, so given.size() equals the number of queries and
    // given.first() is what the first query saw.
    AudioProcessActivity activity(const QHash<qint32, QString>& listedApps) override {
        given.append(listedApps);
        return FixedAudioActivitySource::activity(listedApps);
    }
    QList<QHash<qint32, QString>> given;
};

// Power-hold counterpart of RecordingAudioSource: each pidsPreventingSleep call appends its
// listed-apps hash to given.
class RecordingPowerSource : public FixedPowerAssertionSource {
public:
    using FixedPowerAssertionSource::FixedPowerAssertionSource;
    QSet<qint32> pidsPreventingSleep(const QHash<qint32, QString>& listedApps) override {
        given.append(listedApps);
        return FixedPowerAssertionSource::pidsPreventingSleep(listedApps);
    }
    QList<QHash<qint32, QString>> given;
};

// A workspace that also reports an application whose process ended while the list was read.
class WorkspaceWithEndedApp : public FakeWorkspace {
public:
    // Appends pid 777 marked isTerminated after the fake's own entries; the filtering test expects
    // it absent, so an ended process is dropped even though the workspace reports it.
    QList<RunningApplication> runningApplications() override {
        QList<RunningApplication> apps = FakeWorkspace::runningApplications();
        apps.append({.processIdentifier = 777,
                     .bundleIdentifier = id("org.example.Ended"),
                     .localizedName = id("Ended"),
                     .isTerminated = true});
        return apps;
    }
};

// Installs the fakes of every source the inventory reads, and removes them afterwards.
class InventoryTest : public ::testing::Test {
protected:
    // Replaces both the member and the shared workspace; tests then add entries through the
    // member, so a second install must come before the first add, as in the filtering test, or
    // those entries land in the discarded fake.
    void install(std::shared_ptr<FakeWorkspace> fake = std::make_shared<FakeWorkspace>()) {
        workspace = fake;
        Workspace::setShared(workspace);
    }
    void SetUp() override {
        install();
        AudioActivitySource::setCurrent(audio);
        PowerAssertionSource::setCurrent(power);
    }
    // Resets ProcessInfo too although SetUp never sets it, because some tests install a
    // FixedProcessInfo that would otherwise stay current for later tests.
    void TearDown() override {
        Workspace::setShared(nullptr);
        AudioActivitySource::setCurrent(nullptr);
        PowerAssertionSource::setCurrent(nullptr);
        ProcessInfo::setCurrent(nullptr);
    }
    // Replaces the member as well as the current source, so audio->given afterwards refers to the
    // new recorder, not the one from SetUp.
    void setAudio(AudioProcessActivity activity) {
        audio = std::make_shared<RecordingAudioSource>(std::move(activity));
        AudioActivitySource::setCurrent(audio);
    }

    std::shared_ptr<FakeWorkspace> workspace;
    // Default fakes registered by SetUp; tests that need reported audio activity or power holds
    // replace them.
    std::shared_ptr<RecordingAudioSource> audio = std::make_shared<RecordingAudioSource>();
    std::shared_ptr<RecordingPowerSource> power = std::make_shared<RecordingPowerSource>();
};

// Names in snapshot order, so comparing the list also checks the sort.
QStringList names(const QList<AppSnapshot>& apps) {
    QStringList result;
    for (const AppSnapshot& app : apps)
        result << app.name;
    return result;
}

// Returns a pointer into apps, valid only while that list lives, or nullptr when no snapshot has
// the bundle identifier.
const AppSnapshot* find(const QList<AppSnapshot>& apps, const QString& bundleID) {
    for (const AppSnapshot& app : apps) {
        if (app.bundleID == bundleID)
            return &app;
    }
    return nullptr;
}

} // namespace

// Pid kOwnPid is the application itself, 101 is an accessory, 102 is prohibited, 103 has no bundle
// identifier and 777 has ended, so only 104 survives.
TEST_F(InventoryTest, ListsOnlyRegularRunningAppsWithABundleIdentifierOtherThanItself) {
    install(std::make_shared<WorkspaceWithEndedApp>());
    workspace->add({.pid = kOwnPid, .bundleIdentifier = id("com.marlek.vesk"), .localizedName = id("Vesk")});
    workspace->add({.pid = 101,
                    .bundleIdentifier = id("org.example.Tray"),
                    .activationPolicy = ActivationPolicy::accessory});
    workspace->add({.pid = 102,
                    .bundleIdentifier = id("org.example.Daemon"),
                    .activationPolicy = ActivationPolicy::prohibited});
    workspace->add({.pid = 103, .localizedName = id("Nameless")});
    workspace->add({.pid = 104, .bundleIdentifier = id("org.example.Editor"), .localizedName = id("Editor")});
    // Being frontmost does not keep the application's own entry in the list.
    workspace->setFrontmost(kOwnPid);

    const QList<AppSnapshot> apps = Inventory::snapshot();
    EXPECT_EQ(names(apps), QStringList{id("Editor")});

    // Helpers and holds are matched against exactly the listed applications.
    const QHash<qint32, QString> listed{{104, id("org.example.Editor")}};
    // One query per source per snapshot, each given only the surviving pid 104 with its bundle
    // identifier.
    ASSERT_EQ(audio->given.size(), 1);
    EXPECT_EQ(audio->given.first(), listed);
    ASSERT_EQ(power->given.size(), 1);
    EXPECT_EQ(power->given.first(), listed);
    // The detail accessor exposes the same pid-to-bundle hash after the snapshot.
    EXPECT_EQ(Inventory::detail::listedAppsByPID(), listed);
}

TEST_F(InventoryTest, FillsEachFieldFromItsSource) {
    const QDateTime launched(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    workspace->add({.pid = 201,
                    .bundleIdentifier = id("org.example.Player"),
                    .localizedName = id("Player"),
                    .bundleLocation = id("/usr/share/applications/org.example.Player.desktop"),
                    .category = id("public.app-category.video"),
                    .isHidden = true,
                    .launchDate = launched,
                    .onScreenWindows = 0});
    workspace->add({.pid = 202, .bundleIdentifier = id("org.example.Bare"), .onScreenWindows = 3});
    workspace->setFrontmost(202);
    ProcessInfo::setCurrent(
        std::make_shared<FixedProcessInfo>(QHash<qint32, quint64>{{201, 3 * 1048576 + 524288}}));
    // Pid 201 only plays, so playingAudio is true and recordingAudio false; pid 202 both plays and
    // records.
    setAudio({.byPID = {{201, {.input = false, .output = true}}, {202, {.input = true, .output = true}}}});
    // The replacement only takes effect through the setCurrent call below; otherwise the SetUp
    // recorder would still answer.
    power = std::make_shared<RecordingPowerSource>(QSet<qint32>{201});
    PowerAssertionSource::setCurrent(power);

    const QList<AppSnapshot> apps = Inventory::snapshot();
    ASSERT_EQ(apps.size(), 2);

    AppSnapshot player;
    player.pid = 201;
    player.bundleID = id("org.example.Player");
    player.name = id("Player");
    player.bundlePath = id("/usr/share/applications/org.example.Player.desktop");
    player.category = id("public.app-category.video");
    player.isHidden = true;
    player.launchDate = launched;
    player.memoryMB = 3.5;
    player.playingAudio = true;
    player.preventsSleep = true;
    // The whole struct is compared, so every field not set above, such as isFrontmost and
    // windowCount, must keep its default; onScreenWindows 0 gives windowCount 0.
    EXPECT_EQ(*find(apps, player.bundleID), player);

    // Absent facts: the name falls back to the bundle identifier, unreadable memory is 0.
    AppSnapshot bare;
    bare.pid = 202;
    bare.bundleID = id("org.example.Bare");
    bare.name = id("org.example.Bare");
    // Pid 202 was made frontmost above.
    bare.isFrontmost = true;
    bare.playingAudio = true;
    bare.recordingAudio = true;
    bare.windowCount = 3;
    EXPECT_EQ(*find(apps, bare.bundleID), bare);
}

TEST_F(InventoryTest, SortsByNameIgnoringCaseAndKeepsTheWorkspaceOrderForEqualNames) {
    // Enough apps of one name that an unstable sort would reorder them.
    QList<qint32> twins;
    for (int i = 0; i < 40; ++i) {
        // 17 and 40 share no factor, so i * 17 mod 40 visits each of 0 to 39 once: pids 300, 317,
        // 334, 311 and so on, all distinct and out of numeric order.
        const qint32 pid = 300 + (i * 17) % 40; // the workspace's order is not the pid order
        twins << pid;
        workspace->add({.pid = pid,
                        .bundleIdentifier = QStringLiteral("org.example.Twin%1").arg(pid),
                        .localizedName = id("Twin")});
        // The other names are inserted among the twins, so the sort has to move them to the front.
        if (i == 5)
            workspace->add(
                {.pid = 291, .bundleIdentifier = id("org.example.gamma"), .localizedName = id("gamma")});
        if (i == 20)
            workspace->add(
                {.pid = 292, .bundleIdentifier = id("org.example.Beta"), .localizedName = id("Beta")});
        if (i == 30)
            workspace->add(
                {.pid = 293, .bundleIdentifier = id("org.example.alpha"), .localizedName = id("alpha")});
    }

    const QList<AppSnapshot> apps = Inventory::snapshot();
    // 40 twins plus alpha, Beta and gamma.
    ASSERT_EQ(apps.size(), 43);
    // A case-sensitive order would put Beta and Twin before alpha and gamma, since upper-case
    // letters sort first.
    EXPECT_EQ(names(apps).mid(0, 4), (QStringList{id("alpha"), id("Beta"), id("gamma"), id("Twin")}));
    QList<qint32> sortedTwins;
    // Index 3 onward holds the 40 twins; their pids must follow the order they were added in.
    for (const AppSnapshot& app : apps.mid(3))
        sortedTwins << app.pid;
    EXPECT_EQ(sortedTwins, twins);
}

TEST_F(InventoryTest, AnAppsHelperCountsForItButAnIdentifierThatOnlyStartsLikeItDoesNot) {
    workspace->add(
        {.pid = 401, .bundleIdentifier = id("org.example.Browser"), .localizedName = id("Browser")});
    workspace->add(
        {.pid = 402, .bundleIdentifier = id("org.example.Recorder"), .localizedName = id("Recorder")});
    // Browser.renderer sits below "org.example.Browser." and counts for Browser; RecorderPro only
    // shares the text prefix and the exact key org.example.Recorder is never matched, so neither
    // sets Recorder's recordingAudio.
    setAudio({.byBundle = {{id("org.example.Browser.renderer"), {.input = false, .output = true}},
                           {id("org.example.RecorderPro"), {.input = true, .output = false}},
                           {id("org.example.Recorder"), {.input = true, .output = false}}}});

    const QList<AppSnapshot> apps = Inventory::snapshot();
    EXPECT_TRUE(find(apps, id("org.example.Browser"))->playingAudio);
    EXPECT_FALSE(find(apps, id("org.example.Browser"))->recordingAudio);
    EXPECT_FALSE(find(apps, id("org.example.Recorder"))->recordingAudio);
}

// state(pid, bundleID) merges the byPID entry of pid with every byBundle entry whose key begins
// with bundleID and a dot: for pid 10 and com.app.X, input comes from the pid and from
// deep.helper, output from com.app.X.helper.
TEST(AudioActivityTest, StateMergesTheProcessWithItsHelpers) {
    using State = AudioActivity::State;
    AudioActivity activity;
    activity.byPID = {{10, State{.input = true, .output = false}}};
    activity.byBundle = {{id("com.app.X.helper"), State{.input = false, .output = true}},
                         {id("com.app.X.deep.helper"), State{.input = true, .output = false}},
                         {id("com.app.XY"), State{.input = true, .output = true}},
                         {id("com.app.X"), State{.input = true, .output = true}},
                         {id("com.APP.X.helper"), State{.input = true, .output = true}}};

    const struct {
        qint32 pid;
        const char* bundleID;
        State expected;
    } cases[] = {
        {10, "com.app.X", {.input = true, .output = true}},    // own process and helpers
        {11, "com.app.X", {.input = true, .output = true}},    // helpers alone, at any depth
        {10, "com.other", {.input = true, .output = false}},   // own process alone
        {11, "com.app", {.input = true, .output = true}},      // every entry below "com.app."
        {11, "com.app.XY", {.input = false, .output = false}}, // an exact key never matches
        {11, "com.app.X.helper", {.input = false, .output = false}},
        {11, "org.none", {.input = false, .output = false}},
    };
    // The streamed pid and identifier name the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(activity.state(c.pid, id(c.bundleID)), c.expected) << c.pid << " " << c.bundleID;
}

TEST_F(InventoryTest, IdleAudioClientsLeaveNoEntry) {
    // Pid 5 and the idle bundle key carry a default State{}, with neither input nor output;
    // current() drops them while keeping pids 1 and 6.
    setAudio({.byPID = {{1, {.input = true, .output = false}}, {5, {}}, {6, {.input = true, .output = true}}},
              .byBundle = {{id("org.example.App.idle"), {}}}});
    // current() builds its result from the source installed by setAudio.
    const AudioActivity activity = AudioActivity::current();
    EXPECT_EQ(activity.byPID, (QHash<qint32, AudioActivity::State>{{1, {.input = true, .output = false}},
                                                                   {6, {.input = true, .output = true}}}));
    // The only bundle entry was idle, so the bundle map ends up empty.
    EXPECT_TRUE(activity.byBundle.isEmpty());
}

TEST_F(InventoryTest, PowerHoldsComeFromTheSourceForTheListedApps) {
    workspace->add({.pid = 501, .bundleIdentifier = id("org.example.Burner")});
    // Pid 999 is not in the workspace.
    power = std::make_shared<RecordingPowerSource>(QSet<qint32>{501, 999});
    PowerAssertionSource::setCurrent(power);

    // The source's answer comes back whole, 999 included, with no filtering against the listed
    // apps.
    EXPECT_EQ(PowerAssertions::pidsPreventingSleep(), (QSet<qint32>{501, 999}));
    // The last query was given only the listed app 501.
    EXPECT_EQ(power->given.last(), (QHash<qint32, QString>{{501, id("org.example.Burner")}}));
}

TEST_F(InventoryTest, MemoryIsTheFootprintInMiBAndZeroWhenUnreadable) {
    // Pid 1 reads 0 bytes, pid 2 exactly 800 MiB, pid 3 1536 bytes, and pid 4 has no entry.
    ProcessInfo::setCurrent(
        std::make_shared<FixedProcessInfo>(QHash<qint32, quint64>{{1, 0}, {2, 1048576ull * 800}, {3, 1536}}));
    EXPECT_EQ(Inventory::memoryMB(1), 0.0);
    EXPECT_EQ(Inventory::memoryMB(2), 800.0);
    // 1536 / 1048576 is about 0.00146; the byte count is divided, not rounded to whole MiB.
    EXPECT_DOUBLE_EQ(Inventory::memoryMB(3), 1536.0 / 1048576.0);
    // A pid missing from ProcessInfo gives 0, the same as a zero reading.
    EXPECT_EQ(Inventory::memoryMB(4), 0.0);
}
