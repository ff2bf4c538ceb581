/*
 * Tests that ActivityTracker records a time for the app that is frontmost when it is built and for
 * each later activation, keeps entries it loaded, and writes the whole map under one defaults key.
 * Each test installs a FakeWorkspace and a MemoryDefaults as the shared instances, so the tracker,
 * Inventory and the test all see the same apps and storage. The tests drive activations through
 * setFrontmost and then read results both from the tracker and from the stored dictionary. They
 * also cover a malformed stored value, a later tracker reading what was kept, snapshots, and
 * activations after the tracker is destroyed.
 */
#include "core/ActivityTracker.h"

#include "core/Inventory.h"
#include "platform/Defaults.h"
#include "support/FakeWorkspace.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;

namespace {

// The defaults key the tests expect the tracker to read and rewrite; every check of storage goes
// through it.
const QString kKey = QStringLiteral("lastActiveByBundle");

// Turns a UTF-8 literal into a QString, so bundle identifiers read the same throughout the tests.
QString id(const char* text) {
    return QString::fromUtf8(text);
}

class ActivityTrackerTest : public ::testing::Test {
protected:
    // The fakes are installed before the test body builds any tracker, so construction already
    // reads this test's workspace and defaults.
    void SetUp() override {
        Workspace::setShared(workspace);
        Defaults::setStandard(defaults);
    }
    // Resets both shared instances so no tracker or stored value carries into the next test.
    void TearDown() override {
        Workspace::setShared(nullptr);
        Defaults::setStandard(std::make_shared<MemoryDefaults>());
    }

    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
};

// A fixed UTC time the tests store in advance, so a loaded entry can be told apart from one
// stamped during the test.
const QDateTime kEarlier(QDate(2025, 12, 24), QTime(8, 0), Qt::UTC);

} // namespace

TEST_F(ActivityTrackerTest, StampsTheFrontmostAppAndEveryActivationAndPersistsTheWholeMap) {
    const qint32 mail = workspace->add({.bundleIdentifier = id("org.example.Mail")}).processIdentifier;
    const qint32 notes = workspace->add({.bundleIdentifier = id("org.example.Notes")}).processIdentifier;
    const qint32 nameless = workspace->add({}).processIdentifier;
    workspace->setFrontmost(mail);
    defaults->setValue(kKey, QVariantMap{{id("org.example.Old"), kEarlier}});

    // before and after bracket every stamp made while the tracker is built and by the two
    // activations.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    ActivityTracker tracker;
    workspace->setFrontmost(notes);
    // An app with no bundle identifier becomes frontmost; it must leave no entry, so the stored
    // keys stay at three.
    workspace->setFrontmost(nameless);
    const QDateTime after = QDateTime::currentDateTimeUtc();

    EXPECT_EQ(tracker.lastActive(id("org.example.Old")), kEarlier);
    for (const QString& bundleID : {id("org.example.Mail"), id("org.example.Notes")}) {
        const std::optional<QDateTime> stamped = tracker.lastActive(bundleID);
        ASSERT_TRUE(stamped) << bundleID.toStdString();
        EXPECT_LE(before, *stamped);
        EXPECT_LE(*stamped, after);
    }
    EXPECT_FALSE(tracker.lastActive(id("org.example.Never")));

    const std::optional<QVariantMap> stored = defaults->dictionary(kKey);
    ASSERT_TRUE(stored);
    // The expected list is in sorted order because QVariantMap keeps its keys sorted, not because
    // of the order of activation.
    EXPECT_EQ(stored->keys(),
              (QStringList{id("org.example.Mail"), id("org.example.Notes"), id("org.example.Old")}));
    EXPECT_EQ(stored->value(id("org.example.Notes")).toDateTime(),
              *tracker.lastActive(id("org.example.Notes")));

    // A new tracker (the next launch) starts from what was kept.
    workspace->clearFrontmost();
    // The frontmost app was cleared first, so building this tracker stamps nothing and the Notes
    // value can only come from storage.
    ActivityTracker next;
    EXPECT_EQ(next.lastActive(id("org.example.Notes")), tracker.lastActive(id("org.example.Notes")));
}

TEST_F(ActivityTrackerTest, AStoredValueThatIsNotADictionaryOfDatesIsIgnoredAsAWhole) {
    // Two maps with one date and one non-date value, a list, and a plain string; the valid A entry
    // in the first two must still not load.
    const QVariant cases[] = {
        QVariantMap{{id("org.example.A"), kEarlier}, {id("org.example.B"), id("2025-12-24T08:00:00Z")}},
        QVariantMap{{id("org.example.A"), kEarlier}, {id("org.example.B"), qint64(1735027200)}},
        QVariantList{kEarlier},
        QVariant(id("garbage")),
    };
    for (const QVariant& stored : cases) {
        defaults->setValue(kKey, stored);
        ActivityTracker tracker;
        EXPECT_FALSE(tracker.lastActive(id("org.example.A"))) << stored.typeName();

        // The next activation replaces the stored value with a valid map.
        tracker.mark(id("org.example.C"));
        // Only C remains, so the bad stored value was replaced rather than merged with the new
        // entry.
        const std::optional<QVariantMap> rewritten = defaults->dictionary(kKey);
        ASSERT_TRUE(rewritten);
        EXPECT_EQ(rewritten->keys(), QStringList{id("org.example.C")});
    }
}

TEST_F(ActivityTrackerTest, SnapshotsCarryTheLastActivationOnlyWithATracker) {
    const qint32 editor =
        workspace->add({.bundleIdentifier = id("org.example.Editor"), .localizedName = id("Editor")})
            .processIdentifier;
    const qint32 viewer =
        workspace->add({.bundleIdentifier = id("org.example.Viewer"), .localizedName = id("Viewer")})
            .processIdentifier;
    ActivityTracker tracker;
    workspace->setFrontmost(editor);

    // Passing the tracker makes the snapshot fill lastActive; only Editor was ever frontmost, so
    // only its entry is set.
    const QList<AppSnapshot> tracked = Inventory::snapshot(&tracker);
    ASSERT_EQ(tracked.size(), 2);
    EXPECT_EQ(tracked[0].pid, editor);
    EXPECT_TRUE(tracked[0].lastActive);
    EXPECT_EQ(tracked[0].lastActive, tracker.lastActive(id("org.example.Editor")));
    EXPECT_EQ(tracked[1].pid, viewer);
    EXPECT_FALSE(tracked[1].lastActive);
    // With no tracker every snapshot entry leaves lastActive empty, even Editor's.
    for (const AppSnapshot& app : Inventory::snapshot())
        EXPECT_FALSE(app.lastActive) << app.bundleID.toStdString();
}

TEST_F(ActivityTrackerTest, AnActivationAfterTheTrackerIsGoneChangesNothing) {
    const qint32 app = workspace->add({.bundleIdentifier = id("org.example.Late")}).processIdentifier;
    { ActivityTracker tracker; }
    workspace->setFrontmost(app);
    // The key never appears: construction wrote nothing and the later activation reached no
    // tracker.
    EXPECT_FALSE(defaults->value(kKey));
}
