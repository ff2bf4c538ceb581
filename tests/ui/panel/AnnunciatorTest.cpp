// The annunciator: which lamps show, in what order and state, how they flash, and what a click or
// a lamp's menu does in each stage.
#include "PanelFixture.h"
#include "core/KnownApps.h"
#include "support/Languages.h"
#include "ui/panel/BlinkGrid.h"
#include "ui/panel/PanelGeometry.h"
#include "ui/panel/TileView.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QTest>

namespace marlek::test {
namespace {

using Stage = AppModel::Stage;

// Reads each lamp's app name in the order given, to compare the lamps' order with the tiles'.
QStringList names(const QList<TileView*>& lamps) {
    QStringList shown;
    for (const TileView* lamp : lamps)
        shown.append(lamp->tile().decision.app.name);
    return shown;
}

// The same reading for tiles, the order the panel computes before laying out lamps.
QStringList names(const QList<Tile>& tiles) {
    QStringList shown;
    for (const Tile& tile : tiles)
        shown.append(tile.decision.app.name);
    return shown;
}

// Builds count quit decisions named App 1 upward with consecutive pids: appsNamed(3) gives pids
// 700, 701 and 702.
QList<Decision> appsNamed(int count, qint32 firstPid = 700) {
    QList<Decision> plan;
    for (int i = 0; i < count; ++i)
        plan.append(madeUp(firstPid + i, QStringLiteral("App %1").arg(i + 1), Verdict::quit));
    return plan;
}

// Returns the menu's action texts in order, or an empty list when there is no menu.
QStringList menuTexts(const QMenu* menu) {
    QStringList texts;
    if (menu)
        for (const QAction* action : menu->actions())
            texts.append(action->text());
    return texts;
}

// Uses the panel fixture's make(), model, panel, fake clock and fake workspace.
class AnnunciatorTest : public PanelTest {};

// --- which lamps, where, in what order --------------------------------------------------------

TEST_F(AnnunciatorTest, SixteenAppsFillTheGridAndSeventeenLeaveTheLastSlotToTheOverflowLabel) {
    make();
    showLivePlan(appsNamed(16));
    // Sixteen apps fit the grid exactly, so no overflow label is made.
    ASSERT_EQ(panel->lamps().size(), 16);
    EXPECT_EQ(panel->overflowLabel(), nullptr);
    for (int i = 0; i < 16; ++i) {
        // Each frame's centre: 82 + 92 (i mod 4), 375 + 30 (i div 4).
        const QRectF frame = QRectF(panel->lamps()[i]->geometry()).adjusted(6, 6, -6, -6);
        EXPECT_EQ(frame.center(), QPointF(82 + 92 * (i % 4), 375 + 30 * (i / 4))) << i;
        EXPECT_EQ(frame.size(), QSizeF(86, 24));
    }

    // Locked apps come last, so they are the first to be hidden.
    QList<Decision> plan = appsNamed(15);
    // Locked apps sort after unlocked ones, so these two are last. With seventeen apps the
    // sixteenth slot goes to the label, leaving 15 lamps and "+2".
    plan.append(madeUp(900, QStringLiteral("Terminal"), Verdict::keep, true));
    plan.append(madeUp(901, QStringLiteral("Ardour"), Verdict::keep, true));
    showLivePlan(plan);
    EXPECT_EQ(panel->lamps().size(), 15);
    QLabel* overflow = panel->overflowLabel();
    ASSERT_NE(overflow, nullptr);
    EXPECT_EQ(overflow->text(), QStringLiteral("+2"));
    // The hidden names are listed in sorted order, joined by an ideographic comma.
    EXPECT_EQ(overflow->toolTip(), QStringLiteral("Ardour、Terminal"));
    // The label takes slot 15's centre from the formula above: 82 + 92 × 3 = 358, 375 + 30 × 3 =
    // 465.
    EXPECT_EQ(QRectF(overflow->geometry()).center(), QPointF(358, 465));
    // A hidden app has no lamp.
    EXPECT_EQ(panel->lamp(900), nullptr);
}

TEST_F(AnnunciatorTest, NoAppsOrOnlySystemComponentsGiveAnEmptyGrid) {
    make();
    showLivePlan({});
    EXPECT_TRUE(panel->lamps().isEmpty());
    QList<Decision> system;
    // Each hard-never bundle ID serves as both name and ID, with pids counting up from 800.
    for (const QString& bundleID : KnownApps::hardNever())
        system.append(madeUp(800 + int(system.size()), bundleID, Verdict::keep, true, bundleID));
    ASSERT_FALSE(system.isEmpty());
    showLivePlan(system);
    // None of these gets a lamp, and with nothing hidden there is no overflow label either.
    EXPECT_TRUE(panel->lamps().isEmpty());
    EXPECT_EQ(panel->overflowLabel(), nullptr);
}

TEST_F(AnnunciatorTest, NamesSortAsTheFileManagerDoesUnlockedBeforeLocked) {
    make();
    showLivePlan({
        madeUp(1, QStringLiteral("zsh terminal"), Verdict::keep, true),
        madeUp(2, QStringLiteral("App 10"), Verdict::quit),
        madeUp(3, QStringLiteral("Zotero"), Verdict::quit),
        madeUp(4, QStringLiteral("app 2"), Verdict::keep),
        madeUp(5, QStringLiteral("Same"), Verdict::quit),
        madeUp(6, QStringLiteral("Audacity"), Verdict::keep, true),
        madeUp(7, QStringLiteral("same"), Verdict::keep),
    });
    // Numbers by value, case ignored, equal names in plan order, the unlocked "Zotero" before every
    // locked app.
    EXPECT_EQ(names(panel->tiles()),
              (QStringList{QStringLiteral("app 2"), QStringLiteral("App 10"), QStringLiteral("Same"),
                           QStringLiteral("same"), QStringLiteral("Zotero"), QStringLiteral("Audacity"),
                           QStringLiteral("zsh terminal")}));
    // Lamps are laid out in the same order as the tiles.
    EXPECT_EQ(names(panel->lamps()), names(panel->tiles()));
}

// --- the state of a lamp ----------------------------------------------------------------------

TEST_F(AnnunciatorTest, TheStateFollowsTheStageTheVerdictAndTheOutcome) {
    const Decision keep = madeUp(1, QStringLiteral("Keep"), Verdict::keep);
    const Decision locked = madeUp(2, QStringLiteral("Locked"), Verdict::keep, true);
    const Decision quit = madeUp(3, QStringLiteral("Quit"), Verdict::quit);
    const QSet<QString> pending{keep.app.bundleID, locked.app.bundleID, quit.app.bundleID};
    // Wraps a decision's app and an outcome into the optional result a lamp may carry.
    const auto outcome = [](const Decision& d, QuitOutcome o) {
        return std::optional<QuitResult>(QuitResult{d.app, o});
    };
    struct Case {
        const char* name;
        Stage stage;
        Decision decision;
        std::optional<QuitResult> result;
        QSet<QString> aiPending;
        QSet<qint32> dark;
        TileState state;
    };
    // In idle, a keep decision in aiPending shows pending, and pending outranks locked. In preview
    // the same keep shows green. A pid in dark shows dark whatever its outcome.
    const QList<Case> cases{
        {"a keep lamp the AI will judge is pending in idle",
         Stage::idle,
         keep,
         {},
         pending,
         {},
         TileState::pending},
        {"pending is asked before locked", Stage::idle, locked, {}, pending, {}, TileState::pending},
        {"and while thinking", Stage::thinking, keep, {}, pending, {}, TileState::pending},
        {"but green in the preview", Stage::preview, keep, {}, pending, {}, TileState::keep},
        {"a quit lamp the AI will judge stays amber", Stage::idle, quit, {}, pending, {}, TileState::quit},
        {"locked in idle", Stage::idle, locked, {}, {}, {}, TileState::locked},
        {"armed in the preview", Stage::preview, quit, {}, {}, {}, TileState::armed},
        {"steady amber until its outcome", Stage::quitting, quit, {}, {}, {}, TileState::quit},
        {"steady amber when quit, until darkened",
         Stage::quitting,
         quit,
         outcome(quit, QuitOutcome::quit),
         {},
         {},
         TileState::quit},
        {"already gone: amber until darkened",
         Stage::done,
         quit,
         outcome(quit, QuitOutcome::alreadyGone),
         {},
         {},
         TileState::quit},
        {"waiting", Stage::done, quit, outcome(quit, QuitOutcome::waiting), {}, {}, TileState::waiting},
        {"refused", Stage::quitting, quit, outcome(quit, QuitOutcome::refused), {}, {}, TileState::refused},
        {"dark whatever its outcome",
         Stage::done,
         quit,
         outcome(quit, QuitOutcome::waiting),
         {},
         {3},
         TileState::dark},
        {"a kept app in done", Stage::done, keep, {}, pending, {1}, TileState::keep},
    };
    // stateFor is static, so each row is checked without building a panel.
    for (const Case& c : cases)
        EXPECT_EQ(Tile::stateFor(c.stage, c.decision, c.result, c.aiPending, c.dark), c.state) << c.name;
}

TEST_F(AnnunciatorTest, ALampTellsItsAppAndVerdictToTheTooltipAndToAssistiveTechnology) {
    // Each language runs with a fresh panel. English switches the language only while the optional
    // holds it, and forget() drops the panel before the next pass.
    for (const bool inEnglish : {false, true}) {
        std::optional<English> english;
        if (inEnglish)
            english.emplace();
        make();
        const Decision firefox = madeUp(1, QStringLiteral("Firefox"), Verdict::quit);
        const Decision terminal = madeUp(2, QStringLiteral("Terminal"), Verdict::keep, true);
        // Firefox has quit and its pid 1 is dark. Terminal is locked and kept.
        showPress(Stage::done, {firefox, terminal}, {{firefox.app, QuitOutcome::quit}}, {1});
        // A dark lamp is still announced as quitting: the label follows the verdict.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(panel->lamp(1))->text(QAccessible::Name),
                  inEnglish ? QStringLiteral("Firefox, will quit") : QStringLiteral("Firefox，會關閉"));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(panel->lamp(2))->text(QAccessible::Name),
                  inEnglish ? QStringLiteral("Terminal, kept") : QStringLiteral("Terminal，保留"));
        // Lamps are announced as buttons, matching the click they take.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(panel->lamp(2))->role(), QAccessible::Button);
        // The fullwidth colon in both languages.
        EXPECT_EQ(panel->lamp(1)->toolTip(), QStringLiteral("Firefox：示範關閉"));
        forget();
    }
}

TEST(LampLabel, ANameShrinksToHalfSizeOnlyWhereThatStaysReadable) {
    struct Case {
        qreal ratio;
        qreal smallest;
    };
    // Half of 12.5 where it still has at least 9 device pixels; 9 device pixels below that.
    for (const Case c : {Case{1, 9}, Case{1.25, 7.2}, Case{1.5, 6.25}, Case{2, 6.25}, Case{3, 6.25}}) {
        // The half size is 6.25. At ratio 1.25 that gives 7.8 device pixels, below 9, so the floor
        // is 9 / 1.25 = 7.2. From ratio 1.5 on, 6.25 gives at least 9.375 device pixels, so half
        // size holds.
        SCOPED_TRACE(c.ratio);
        EXPECT_DOUBLE_EQ(TileView::smallestLabelSize(c.ratio), c.smallest);
    }
}

TEST_F(AnnunciatorTest, ALongNameShrinksToItsSmallestReadableSizeAndIsThenCutOff) {
    make();
    // On this screen of ratio 1 the smallest readable size is 9, not half the full size.
    struct Case {
        const char* name;
        const char* shown;
        bool shrunk;
    };
    // Every name is shown in capitals. A shrunk size must stay between the floor of 9 and the full
    // 12.5.
    const Case cases[] = {
        {"Gimp", "GIMP", false},
        // Shrunk, but whole, also where the letters do not scale exactly with the size.
        {"Thunderbird", "THUNDERBIRD", true},
        {"FeatherPad", "FEATHERPAD", true},
        {"Calculator", "CALCULATOR", true},
        // At the smallest size and still too long: cut off.
        {"Mpv Media Player", "MPV MEDIA P…", true},
    };
    // Each case gets a new pid, so panel->lamp(pid) finds this case's lamp.
    qint32 pid = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showLivePlan({madeUp(++pid, QString::fromUtf8(c.name), Verdict::quit)});
        const TileView* lamp = panel->lamp(pid);
        ASSERT_NE(lamp, nullptr);
        // Ratio 1 is what makes 9 the floor here.
        ASSERT_EQ(lamp->devicePixelRatioF(), 1);
        EXPECT_EQ(lamp->labelText(), QString::fromUtf8(c.shown));
        if (c.shrunk) {
            EXPECT_LT(lamp->labelSize(), 12.5);
            EXPECT_GE(lamp->labelSize(), 9);
        } else {
            EXPECT_EQ(lamp->labelSize(), 12.5);
        }
        // A name that is cut off must already be at the floor size.
        if (QString::fromUtf8(c.shown).endsWith(u'…')) {
            EXPECT_EQ(lamp->labelSize(), 9);
        }
    }
    // A locked lamp leaves the name less room beside its lock.
    showLivePlan({madeUp(++pid, QStringLiteral("Thunderbird"), Verdict::keep, true)});
    // Thunderbird fit when shrunk beside nothing, but beside the lock it is cut off.
    EXPECT_TRUE(panel->lamp(pid)->labelText().endsWith(u'…'));
}

// --- flashing and fading ---------------------------------------------------------------------

TEST_F(AnnunciatorTest, FlashingLampsShareOneRhythmWhenEverEachBegan) {
    // litAt takes milliseconds: lit from 0 to 449, dark from 450 to 899, and lit again at 900.
    EXPECT_TRUE(BlinkGrid::litAt(0));
    EXPECT_TRUE(BlinkGrid::litAt(449));
    EXPECT_FALSE(BlinkGrid::litAt(450));
    EXPECT_TRUE(BlinkGrid::litAt(900));
    // The grid is laid from the first moment of 2001 (UTC) in steps of 0.45 s, the first lit: at
    // these wall-clock times every lamp shows the same phase, on any machine.
    const std::pair<const char*, bool> grid[] = {
        {"2001-01-01T00:00:00.000Z", true},  {"2001-01-01T00:00:00.449Z", true},
        {"2001-01-01T00:00:00.450Z", false}, {"2001-01-01T00:00:00.899Z", false},
        {"2001-01-01T00:00:00.900Z", true},  {"2000-12-31T23:59:59.999Z", false},
        {"2000-12-31T23:59:59.550Z", false}, {"2000-12-31T23:59:59.549Z", true},
        {"2026-03-01T08:15:30.100Z", true},  {"2026-03-01T08:15:30.400Z", false},
    };
    // Times before the grid's start follow the same steps. 23:59:59.550 is 450 ms before it and
    // falls in a dark step, while 23:59:59.549 is 451 ms before and falls in the lit step before
    // that.
    for (const auto& [time, lit] : grid) {
        const QDateTime at = QDateTime::fromString(QString::fromLatin1(time), Qt::ISODateWithMs);
        ASSERT_TRUE(at.isValid()) << time;
        EXPECT_EQ(BlinkGrid::litAt(at.toMSecsSinceEpoch()), lit) << time;
    }

    make();
    const Decision first = madeUp(1, QStringLiteral("Firefox"), Verdict::quit);
    const Decision second = madeUp(2, QStringLiteral("Gedit"), Verdict::quit);
    showPress(Stage::preview, {first});
    // Reads the intensity of the tint the lamp shows at this moment.
    const auto intensity = [this](qint32 pid) { return panel->lamp(pid)->shownTint().intensity; };
    // A lamp that begins to flash shows at once.
    EXPECT_EQ(intensity(1), 1.0);
    spin(200);
    showPress(Stage::preview, {first, second});
    // The second lamp starts 200 ms into a step, yet matches the first at once, because both read
    // the shared grid.
    EXPECT_EQ(intensity(2), intensity(1));
    // From the grid's next boundary on, any 450 ms cross exactly one boundary: both lamps change
    // together, lit and dimmed to 30% by turns.
    spin(450);
    // Each 450 ms spin crosses exactly one boundary, so both lamps alternate between 1.0 and 0.3
    // together.
    for (int step = 0; step < 4; ++step) {
        const double before = intensity(1);
        spin(450);
        EXPECT_NE(intensity(1), before);
        EXPECT_EQ(intensity(2), intensity(1));
        EXPECT_TRUE(intensity(1) == 1.0 || intensity(1) == 0.3);
    }

    // A waiting lamp dims to 15%; lamps that stop flashing burn steadily and the grid rests.
    showPress(Stage::done, {first, second},
              {{first.app, QuitOutcome::waiting}, {second.app, QuitOutcome::refused}});
    // Over two steps the waiting lamp shows both 1.0 and 0.15, while the refused lamp stays at
    // 1.0.
    QSet<double> seen;
    for (int step = 0; step < 2; ++step) {
        seen.insert(intensity(1));
        EXPECT_EQ(intensity(2), 1.0);
        spin(450);
    }
    EXPECT_EQ(seen, (QSet<double>{1.0, 0.15}));
    // With no results left, no lamp flashes and the grid rests lit.
    model->setResults({});
    EXPECT_EQ(panel->blinkGrid().flashing(), 0);
    EXPECT_TRUE(panel->blinkGrid().lit());
}

TEST_F(AnnunciatorTest, ALampTheControllerDarkensFadesOutIn018Seconds) {
    const RunningApplication firefox =
        addApp(QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"));
    make();
    panel->show();
    // Without a preview, pressStop quits at once.
    model->updateSettings([](StopSettings& s) { s.previewBeforeQuit = false; });
    model->pressStop();
    // The app quits at once; its lamp is the first of the queue and goes dark when that is known.
    TileView* lamp = panel->lamp(firefox.processIdentifier);
    ASSERT_NE(lamp, nullptr);
    // waitFor runs events until the lamp turns dark, which starts its fade.
    ASSERT_TRUE(waitFor([lamp] { return lamp->tile().state == TileState::dark; }));
    QVariantAnimation& fade = lamp->fade();
    ASSERT_EQ(fade.state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade.duration(), 180);
    // Setting the animation's time by hand samples the fade at its start, middle and end.
    fade.setCurrentTime(0);
    EXPECT_EQ(lamp->shownTint().intensity, 1.0);
    fade.setCurrentTime(90);
    // Ease-out: most of the light is gone at half the time.
    EXPECT_GT(lamp->shownTint().intensity, 0.0);
    EXPECT_LT(lamp->shownTint().intensity, 0.5);
    fade.setCurrentTime(180);
    // At the end the tint has no colour at all.
    EXPECT_FALSE(lamp->shownTint().color.has_value());

    // Lamps that go dark because a run ends do not fade.
    spin(1000);
    // After a second the run is done, and finish() removes every lamp without fading them.
    ASSERT_EQ(model->stage(), Stage::done);
    model->finish();
    EXPECT_EQ(panel->lamps().size(), 0);
}

// --- clicks and menus ------------------------------------------------------------------------

TEST_F(AnnunciatorTest, AClickFlipsForTheNextPressInIdleFlipsThePlanInPreviewAndShowsAWaitingApp) {
    const RunningApplication gedit = addApp(QStringLiteral("org.gnome.gedit"), QStringLiteral("Gedit"));
    make();
    panel->show();
    const qint32 pid = gedit.processIdentifier;
    ASSERT_EQ(panel->lamp(pid)->tile().state, TileState::quit);

    // (49, 18) lies inside the lamp's frame. In idle the click records an override for the next
    // press.
    QTest::mouseClick(panel->lamp(pid), Qt::LeftButton, {}, QPoint(49, 18));
    EXPECT_EQ(model->overrides().value(QStringLiteral("org.gnome.gedit")), Verdict::keep);
    EXPECT_EQ(panel->lamp(pid)->tile().state, TileState::keep);
    // The glow round the frame is not the lamp: a click there changes nothing.
    QTest::mouseClick(panel->lamp(pid), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(panel->lamp(pid)->tile().state, TileState::keep);
    // A second click undoes the override.
    QTest::mouseClick(panel->lamp(pid), Qt::LeftButton, {}, QPoint(49, 18));
    EXPECT_EQ(panel->lamp(pid)->tile().state, TileState::quit);

    model->pressStop();
    // settle lets the fake clock carry the press into the preview with its countdown running.
    clock->settle();
    ASSERT_EQ(model->stage(), Stage::preview);
    ASSERT_GT(model->countdown(), 0);
    // In the preview the click flips the plan itself and stops the countdown.
    QTest::mouseClick(panel->lamp(pid), Qt::LeftButton, {}, QPoint(49, 18));
    EXPECT_EQ(model->decisions().first().verdict, Verdict::keep);
    EXPECT_EQ(model->countdown(), 0);

    // A waiting app comes forward; a lamp without a waiting result does nothing.
    const RunningApplication running =
        addApp(QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"));
    // Only Firefox runs in the fake workspace, under its own pid; Evince's pid 42 matches no
    // running app.
    const Decision firefox = madeUp(running.processIdentifier, QStringLiteral("Firefox"), Verdict::quit,
                                    false, QStringLiteral("org.mozilla.firefox"));
    const Decision evince = madeUp(42, QStringLiteral("Evince"), Verdict::quit);
    showPress(Stage::done, {firefox, evince},
              {{firefox.app, QuitOutcome::waiting}, {evince.app, QuitOutcome::refused}});
    // A refused lamp asks the workspace for nothing.
    QTest::mouseClick(panel->lamp(42), Qt::LeftButton, {}, QPoint(49, 18));
    EXPECT_TRUE(workspace->requested(FakeWorkspaceRequest::activate).isEmpty());
    QTest::mouseClick(panel->lamp(firefox.app.pid), Qt::LeftButton, {}, QPoint(49, 18));
    // The waiting lamp asks the workspace to activate its app's pid.
    EXPECT_EQ(workspace->requested(FakeWorkspaceRequest::activate), (QList<qint32>{firefox.app.pid}));
}

TEST_F(AnnunciatorTest, WhileThinkingAClickDoesNothing) {
    make();
    const Decision firefox = madeUp(41, QStringLiteral("Firefox"), Verdict::quit);
    showLivePlan({firefox});
    // The stage is set after the plan is shown, so the lamp already exists in state quit.
    model->setStage(Stage::thinking);
    QTest::mouseClick(panel->lamp(41), Qt::LeftButton, {}, QPoint(49, 18));
    EXPECT_TRUE(model->overrides().isEmpty());
    EXPECT_EQ(panel->lamp(41)->tile().state, TileState::quit);
}

TEST_F(AnnunciatorTest, TheMenuOffersForceQuitOnlyOnAWaitingLampAndNothingOnALockedOne) {
    // The app stays open when asked to terminate, so force quit has a live process to end.
    const RunningApplication slow = addApp(QStringLiteral("org.gnome.gedit"), QStringLiteral("Gedit"),
                                           FakeApp{.onTerminate = FakeQuitBehaviour::staysOpen});
    make();
    const Decision gedit = madeUp(slow.processIdentifier, QStringLiteral("Gedit"), Verdict::quit, false,
                                  QStringLiteral("org.gnome.gedit"));
    const Decision refused = madeUp(42, QStringLiteral("Evince"), Verdict::quit);
    const Decision locked = madeUp(43, QStringLiteral("Terminal"), Verdict::keep, true);
    showPress(Stage::done, {gedit, refused, locked},
              {{gedit.app, QuitOutcome::waiting}, {refused.app, QuitOutcome::refused}});

    const Tile waitingTile = panel->lamp(gedit.app.pid)->tile();
    // menuFor hands back a menu the caller owns, or null where a lamp offers none.
    std::unique_ptr<QMenu> menu = panel->menuFor(waitingTile);
    EXPECT_EQ(menuTexts(menu.get()), (QStringList{QStringLiteral("前往（看它在問什麼）"),
                                                  QStringLiteral("強制結束（未存檔的內容會遺失）")}));
    menu->actions()[0]->trigger();
    EXPECT_EQ(workspace->requested(FakeWorkspaceRequest::activate), (QList<qint32>{gedit.app.pid}));
    // Forcing the quit ends the app. After settling, the lamp is dark and lastQuit records the one
    // app.
    menu->actions()[1]->trigger();
    EXPECT_EQ(workspace->requested(FakeWorkspaceRequest::forceTerminate), (QList<qint32>{gedit.app.pid}));
    clock->settle();
    EXPECT_EQ(panel->lamp(gedit.app.pid)->tile().state, TileState::dark);
    EXPECT_EQ(model->lastQuit().size(), 1);

    // A refused lamp offers only always-protect.
    EXPECT_EQ(menuTexts(panel->menuFor(panel->lamp(42)->tile()).get()),
              (QStringList{QStringLiteral("永遠保護這個 App")}));
    EXPECT_EQ(panel->menuFor(panel->lamp(43)->tile()), nullptr);
}

TEST_F(AnnunciatorTest, AlwaysProtectInThePreviewKeepsThePlanAndLocksTheLampFromTheNextPlanOn) {
    const RunningApplication gedit = addApp(QStringLiteral("org.gnome.gedit"), QStringLiteral("Gedit"));
    make();
    panel->show();
    model->pressStop();
    clock->settle();
    ASSERT_EQ(model->stage(), Stage::preview);
    const qint32 pid = gedit.processIdentifier;
    const QList<Decision> shown = model->decisions();

    std::unique_ptr<QMenu> menu = panel->menuFor(panel->lamp(pid)->tile());
    // In the preview an unlocked lamp's menu holds only always-protect.
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions()[0]->trigger();
    EXPECT_TRUE(model->settings().options.protectedBundleIDs.contains(QStringLiteral("org.gnome.gedit")));
    // Protecting writes the setting but leaves the shown plan as it was, so the lamp stays armed.
    EXPECT_EQ(model->decisions(), shown);
    EXPECT_EQ(panel->lamp(pid)->tile().state, TileState::armed);

    // Cancelling returns to idle, where the newly protected app shows locked.
    model->cancel();
    EXPECT_EQ(panel->lamp(pid)->tile().state, TileState::locked);
    // A locked lamp has no menu.
    EXPECT_EQ(panel->menuFor(panel->lamp(pid)->tile()), nullptr);
}

TEST_F(AnnunciatorTest, ALampsAccessibleActionIsItsClick) {
    make();
    showLivePlan({madeUp(41, QStringLiteral("Firefox"), Verdict::quit)});
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(panel->lamp(41));
    // Performing the press action records the keep override, just as a click in idle does.
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model->overrides().value(QStringLiteral("org.example.firefox")), Verdict::keep);
}

} // namespace
} // namespace marlek::test
