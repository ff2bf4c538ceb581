/*
 * Tests how Planner decides, for each running app snapshot, whether to keep or quit it. It covers
 * the safety checks and their precedence, the per-scenario rules, which apps are handed to AI
 * suggestions and how those suggestions apply, and the order of the finished plan. plan() runs
 * safety first, then either the scenario rule or the matching AI suggestion, and sorts quits
 * before keeps and then by name. All times are measured from the fixed instant kNow, and app()
 * hands out a new pid on each call so snapshots with the same bundle identifier stay distinct.
 */
#include "core/Planner.h"

#include "core/KnownApps.h"
#include "support/Languages.h"

#include <QTimeZone>
#include <array>
#include <functional>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// A fixed clock makes idle times exact; every case passes kNow as the current time.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(18, 0), Qt::UTC);

// Each identifier falls into a different kind of the known-app catalogue, as the rule reasons
// below show; kUnknown is not in it.
const QString kChat = QStringLiteral("com.tinyspeck.slackmacgap");
const QString kBrowser = QStringLiteral("com.apple.Safari");
const QString kOffice = QStringLiteral("com.microsoft.Word");
const QString kDev = QStringLiteral("com.microsoft.VSCode");
const QString kDaw = QStringLiteral("com.avid.ProTools");
const QString kAudioTool = QStringLiteral("com.rogueamoeba.loopback");
const QString kNetwork = QStringLiteral("io.tailscale.ipn.macos");
const QString kUnknown = QStringLiteral("org.example.unknown");
const QString kFinder = QStringLiteral("com.apple.finder");

// The static counter gives each snapshot its own pid across the whole test run, which the twin
// test needs. lastActive is one minute before kNow, so an app counts as recently used unless
// adjust changes that.
AppSnapshot app(const QString& bundleID, const std::function<void(AppSnapshot&)>& adjust = {}) {
    static qint32 nextPid = 100;
    AppSnapshot snapshot;
    snapshot.pid = nextPid++;
    snapshot.bundleID = bundleID;
    snapshot.name = bundleID;
    snapshot.lastActive = kNow.addSecs(-60);
    if (adjust)
        adjust(snapshot);
    return snapshot;
}

// Under these options network tools, recording, playing and busy apps are kept, but the frontmost
// app is not.
PlanOptions defaults() {
    return PlanOptions{};
}

// One-line summary printed on failure so a wrong decision shows every field at once.
std::string describe(const Decision& d) {
    return (rawValue(d.verdict) + " / " + d.reason + " / " + rawValue(d.source) +
            (d.locked ? " / locked" : ""))
        .toStdString();
}

struct Expected {
    Verdict verdict;
    const char* reason;
    VerdictSource source;
    bool locked;
};

// Compares the four fields separately so a failure names the field that differs.
void expectDecision(const Decision& d, const Expected& e, const std::string& context) {
    EXPECT_EQ(d.verdict, e.verdict) << context << ": " << describe(d);
    EXPECT_EQ(d.reason.toStdString(), std::string(e.reason)) << context;
    EXPECT_EQ(d.source, e.source) << context << ": " << describe(d);
    EXPECT_EQ(d.locked, e.locked) << context;
}

// ---- safety rules ----

struct SafetyCase {
    const char* why;
    AppSnapshot app;
    PlanOptions options;
    std::optional<Expected> expected;
};

// Safety checks run in a fixed order and the first match wins: system component, recording,
// protected list, network tool, playing audio, busy, frontmost. The first three lock the decision.
// Each case gives an app several matching conditions to prove which check takes precedence, and
// std::nullopt means no safety rule applies and the scenario decides.
TEST(Planner, SafetyRulesInTheirOrder) {
    PlanOptions protectingChat;
    protectingChat.protectedBundleIDs = {kChat, kFinder};
    // With these options the chat app is protected and, as the cases show, recording, playing,
    // busy and frontmost apps are not kept; keepNetwork is turned off separately below.
    PlanOptions nothingKept(QSet<QString>{kChat}, false, false, false, false, QString());
    nothingKept.keepNetwork = false;
    PlanOptions keepFront;
    keepFront.keepFrontmost = true;

    const Expected system{Verdict::keep, "系統元件，永遠不關", VerdictSource::safety, true};
    const Expected recording{Verdict::keep, "正在錄音，關掉會中斷錄音", VerdictSource::audio, true};
    const Expected protectedKeep{Verdict::keep, "在你的保護清單裡", VerdictSource::protected_, true};
    const Expected network{Verdict::keep, "網路／遠端連線，關掉可能斷線", VerdictSource::rule, false};
    const Expected playing{Verdict::keep, "正在播放聲音", VerdictSource::audio, false};
    const Expected busy{Verdict::keep, "正在忙（下載、轉檔或播放中）", VerdictSource::rule, false};
    const Expected frontmost{Verdict::keep, "你正在用的 App", VerdictSource::rule, false};

    // Sets every activity flag so that only the order of the checks decides the reason.
    const auto everything = [](AppSnapshot& a) {
        a.recordingAudio = a.playingAudio = a.preventsSleep = a.isFrontmost = true;
    };
    const SafetyCase cases[] = {
        {"system component that plays audio", app(kFinder, everything), protectingChat, system},
        {"own application", app(QStringLiteral("com.marlek.vesk")), nothingKept, system},
        {"recording before protection", app(kChat, everything), protectingChat, recording},
        {"protected when recording is not kept", app(kChat, everything), nothingKept, protectedKeep},
        {"protected", app(kChat), protectingChat, protectedKeep},
        {"protection is exact", app(QStringLiteral("com.tinyspeck.SlackMacGap")), protectingChat,
         std::nullopt},
        {"network before playing, busy and frontmost",
         app(kNetwork, [](AppSnapshot& a) { a.playingAudio = a.preventsSleep = a.isFrontmost = true; }),
         keepFront, network},
        {"network switch off", app(kNetwork), nothingKept, std::nullopt},
        {"playing before busy", app(kChat, [](AppSnapshot& a) { a.playingAudio = a.preventsSleep = true; }),
         defaults(), playing},
        {"busy", app(kChat, [](AppSnapshot& a) { a.preventsSleep = true; }), defaults(), busy},
        {"frontmost kept only when asked", app(kChat, [](AppSnapshot& a) { a.isFrontmost = true; }),
         defaults(), std::nullopt},
        {"frontmost", app(kChat, [](AppSnapshot& a) { a.isFrontmost = true; }), keepFront, frontmost},
        {"every switch off", app(kUnknown, [&](AppSnapshot& a) { everything(a); }), nothingKept,
         std::nullopt},
        {"nothing applies", app(kUnknown), defaults(), std::nullopt},
    };
    for (const SafetyCase& c : cases) {
        // safetyDecision returns no value when no check matches; otherwise the decision carries
        // the snapshot it judged.
        const std::optional<Decision> d = Planner::safetyDecision(c.app, c.options);
        ASSERT_EQ(d.has_value(), c.expected.has_value()) << c.why << (d ? ": " + describe(*d) : "");
        if (d) {
            expectDecision(*d, *c.expected, c.why);
            EXPECT_EQ(d->app, c.app) << c.why;
        }
    }
}

// With keepNetwork on, a network tool is kept by the safety check in every scenario, even when the
// AI suggests quitting it, and the decision is not locked. With the switch off the scenario rule
// decides instead, and only the end-of-day scenario quits the tool.
TEST(Planner, NetworkToolsStayInEveryScenarioWhileTheSwitchIsOn) {
    const AppSnapshot tool = app(kNetwork);
    const QList<AISuggestion> quitIt{{kNetwork, Verdict::quit, QStringLiteral("quit it")}};
    for (Scenario scenario : kAllScenarios) {
        // Runs each scenario once without any suggestion list and once with a suggestion to quit
        // the tool.
        for (const auto& ai : {std::optional<QList<AISuggestion>>{}, std::optional(quitIt)}) {
            const QList<Decision> plan = Planner::plan({tool}, scenario, defaults(), ai, kNow);
            ASSERT_EQ(plan.size(), 1);
            expectDecision(plan[0],
                           {Verdict::keep, "網路／遠端連線，關掉可能斷線", VerdictSource::rule, false},
                           id(scenario).toStdString());
        }
    }

    PlanOptions off;
    off.keepNetwork = false;
    // Plans the single tool under the switched-off options and returns its only decision.
    const auto planned = [&](Scenario scenario) { return Planner::plan({tool}, scenario, off, {}, kNow)[0]; };
    expectDecision(planned(Scenario::everything),
                   {Verdict::quit, "收工模式：全部安全關閉", VerdictSource::rule, false}, "everything");
    expectDecision(planned(Scenario::session),
                   {Verdict::keep, "網路連線，關掉可能斷線", VerdictSource::rule, false}, "session");
    expectDecision(planned(Scenario::focus),
                   {Verdict::keep, "工作用的 App（網路連線）", VerdictSource::rule, false}, "focus");
}

// ---- scenario rules ----

struct RuleCase {
    Scenario scenario;
    QString bundleID;
    Verdict verdict;
    const char* reason;
};

// Calls ruleDecision alone, without safety, which is why the file manager reaches a rule here.
// Everything quits all apps. Focus quits distracting kinds and keeps work kinds and unknown apps.
// Session keeps audio and network tools and unknown apps and quits the rest. Custom keeps every
// app when there is no AI to read its instruction.
TEST(Planner, ScenarioRulesByKind) {
    const RuleCase cases[] = {
        {Scenario::everything, kDaw, Verdict::quit, "收工模式：全部安全關閉"},
        {Scenario::everything, kUnknown, Verdict::quit, "收工模式：全部安全關閉"},
        {Scenario::focus, kChat, Verdict::quit, "聊天類，容易分心"},
        {Scenario::focus, QStringLiteral("com.threads.app"), Verdict::quit, "社群類，容易分心"},
        {Scenario::focus, QStringLiteral("com.spotify.client"), Verdict::quit, "影音類，容易分心"},
        {Scenario::focus, QStringLiteral("com.valvesoftware.steam"), Verdict::quit, "遊戲類，容易分心"},
        {Scenario::focus, kBrowser, Verdict::keep, "工作用的 App（瀏覽器）"},
        {Scenario::focus, kDaw, Verdict::keep, "工作用的 App（DAW）"},
        {Scenario::focus, kFinder, Verdict::keep, "工作用的 App（系統）"},
        {Scenario::focus, kUnknown, Verdict::keep, "認不出用途，先保留"},
        {Scenario::session, kDaw, Verdict::keep, "音訊工作需要"},
        {Scenario::session, kAudioTool, Verdict::keep, "音訊工作需要"},
        {Scenario::session, kNetwork, Verdict::keep, "網路連線，關掉可能斷線"},
        {Scenario::session, kUnknown, Verdict::keep, "認不出用途，先保留"},
        {Scenario::session, kDev, Verdict::quit, "錄音前不需要（開發）"},
        {Scenario::session, kChat, Verdict::quit, "錄音前不需要（聊天）"},
        {Scenario::custom, kChat, Verdict::keep, "沒有 AI 時無法理解自訂指令，先保留"},
    };
    for (const RuleCase& c : cases) {
        const std::string context = id(c.scenario).toStdString() + " " + c.bundleID.toStdString();
        expectDecision(Planner::ruleDecision(app(c.bundleID), c.scenario, kNow),
                       {c.verdict, c.reason, VerdictSource::rule, false}, context);
    }
}

// Reasons are built in the language current when the decision is made. The memory reason truncates
// 1234.9 MB to 1234 and an idle time of 42 min 30 s to 42 min.
TEST(Planner, RuleReasonsFollowTheInterfaceLanguage) {
    test::English english;
    EXPECT_EQ(Planner::ruleDecision(app(kChat), Scenario::focus, kNow).reason,
              QStringLiteral("chat — distracting"));
    EXPECT_EQ(Planner::ruleDecision(app(kBrowser), Scenario::focus, kNow).reason,
              QStringLiteral("Work app (browser)"));
    EXPECT_EQ(Planner::ruleDecision(app(kDev), Scenario::session, kNow).reason,
              QStringLiteral("Not needed for a session (developer)"));
    const AppSnapshot big = app(kChat, [](AppSnapshot& a) {
        a.memoryMB = 1234.9;
        a.lastActive = kNow.addSecs(-42 * 60 - 30);
    });
    EXPECT_EQ(Planner::ruleDecision(big, Scenario::memory, kNow).reason,
              QStringLiteral("1234 MB, idle 42 min"));
    EXPECT_EQ(Planner::safetyDecision(app(kFinder), defaults())->reason,
              QStringLiteral("System component — never quit"));
}

struct MemoryCase {
    const char* why;
    double memoryMB;
    std::optional<int> idleMinutes; // nothing: no dates at all
    bool frontmost;
    Verdict verdict;
    const char* reason;
};

// In the memory scenario an app is quit when it uses at least 800 MB and has been idle at least 15
// minutes, with a reason naming both. Otherwise it is quit when idle at least 120 minutes whatever
// its size, and otherwise kept. The size test comes first, so 900 MB idle for 600 minutes gets the
// memory text. The frontmost app is kept here even though keepFrontmost is off.
TEST(Planner, FreeMemoryThresholds) {
    const MemoryCase cases[] = {
        {"big, idle 14", 2000, 14, false, Verdict::keep, "最近有用或不大"},
        {"big, idle 15", 2000, 15, false, Verdict::quit, "用了 2000 MB，15 分鐘沒用"},
        {"exactly 800 MB", 800.0, 15, false, Verdict::quit, "用了 800 MB，15 分鐘沒用"},
        {"just under 800 MB", 799.99, 60, false, Verdict::keep, "最近有用或不大"},
        {"MB truncated", 1234.9, 42, false, Verdict::quit, "用了 1234 MB，42 分鐘沒用"},
        {"small, idle 119", 799.9, 119, false, Verdict::keep, "最近有用或不大"},
        {"small, idle 120", 10, 120, false, Verdict::quit, "超過 2 小時沒用"},
        {"big and long idle: memory text", 900, 600, false, Verdict::quit, "用了 900 MB，600 分鐘沒用"},
        {"no dates count as idle 0", 50000, std::nullopt, false, Verdict::keep, "最近有用或不大"},
        {"frontmost kept whatever keepFrontmost", 5000, 600, true, Verdict::keep, "你正在用"},
    };
    for (const MemoryCase& c : cases) {
        // lastActive is cleared so the launch date is the only time known. Without a launch date
        // the idle time counts as zero, so even 50000 MB is kept.
        const AppSnapshot a = app(kUnknown, [&](AppSnapshot& s) {
            s.memoryMB = c.memoryMB;
            s.isFrontmost = c.frontmost;
            s.lastActive.reset();
            // Seconds past the whole minute show that idle time is truncated.
            if (c.idleMinutes)
                s.launchDate = kNow.addSecs(-qint64(*c.idleMinutes) * 60 - 59);
        });
        expectDecision(Planner::ruleDecision(a, Scenario::memory, kNow),
                       {c.verdict, c.reason, VerdictSource::rule, false}, c.why);
    }
    // The last activation, not the launch, is what counts when both are known.
    const AppSnapshot recent = app(kUnknown, [](AppSnapshot& s) {
        s.memoryMB = 3000;
        s.launchDate = kNow.addSecs(-10 * 3600);
        s.lastActive = kNow.addSecs(-5 * 60);
    });
    // Idle is 5 minutes from lastActive, not 600 from the launch, so 3000 MB stays under the
    // 15-minute limit and is kept.
    EXPECT_EQ(Planner::ruleDecision(recent, Scenario::memory, kNow).verdict, Verdict::keep);
}

// needsAI says whether the AI decides an app. It never does in the end-of-day scenario; in focus
// and session only apps the catalogue does not know go to it; in memory and custom every app does,
// known or not.
TEST(Planner, WhichAppsAreLeftToTheAI) {
    // Columns: a chat app, a browser, an audio workstation, a network tool, the file manager, an
    // app the catalogue does not know.
    const QString kinds[] = {kChat, kBrowser, kDaw, kNetwork, kFinder, kUnknown};
    const struct {
        Scenario scenario;
        std::array<bool, 6> leftToTheAI;
    } rows[] = {
        {Scenario::everything, {false, false, false, false, false, false}},
        {Scenario::focus, {false, false, false, false, false, true}},
        {Scenario::session, {false, false, false, false, false, true}},
        {Scenario::memory, {true, true, true, true, true, true}},
        {Scenario::custom, {true, true, true, true, true, true}},
    };
    // One row per scenario; adding a scenario fails this until its row is added.
    ASSERT_EQ(std::size(rows), allCases<Scenario>().size());
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < std::size(kinds); ++i) {
            EXPECT_EQ(Planner::needsAI(app(kinds[i]), row.scenario), row.leftToTheAI[i])
                << id(row.scenario).toStdString() << " " << kinds[i].toStdString();
        }
    }
}

// ---- AI suggestions ----

struct AICase {
    const char* why;
    Scenario scenario;
    QString bundleID;
    std::optional<QList<AISuggestion>> ai;
    Expected expected;
};

// Suggestions apply only to apps that needsAI leaves to the AI, and only after safety. No list at
// all leaves the rule in charge, while a list without an entry for the app keeps it with a reason
// saying the AI did not answer. The first suggestion whose bundle identifier matches exactly wins.
// Its reason is trimmed at both ends, including U+3000, and an empty or blank reason is replaced
// by a fixed text.
TEST(Planner, AISuggestionsAndTheirAbsence) {
    const auto quit = [](const QString& bundleID, const char* reason) {
        return AISuggestion{bundleID, Verdict::quit, QString::fromUtf8(reason)};
    };
    const auto keep = [](const QString& bundleID, const char* reason) {
        return AISuggestion{bundleID, Verdict::keep, QString::fromUtf8(reason)};
    };
    const AICase cases[] = {
        {"no AI asked: the rule",
         Scenario::focus,
         kUnknown,
         std::nullopt,
         {Verdict::keep, "認不出用途，先保留", VerdictSource::rule, false}},
        {"AI answered nothing",
         Scenario::focus,
         kUnknown,
         QList<AISuggestion>{},
         {Verdict::keep, "AI 沒有回答這個，先保留", VerdictSource::ai, false}},
        {"AI answered another app",
         Scenario::custom,
         kUnknown,
         QList{quit(kChat, "x")},
         {Verdict::keep, "AI 沒有回答這個，先保留", VerdictSource::ai, false}},
        {"AI quits an unknown app",
         Scenario::focus,
         kUnknown,
         QList{quit(kUnknown, "Looks like a game")},
         {Verdict::quit, "Looks like a game", VerdictSource::ai, false}},
        {"known work app: suggestion ignored",
         Scenario::focus,
         kOffice,
         QList{quit(kOffice, "x")},
         {Verdict::keep, "工作用的 App（文書）", VerdictSource::rule, false}},
        {"known session app: suggestion ignored",
         Scenario::session,
         kDaw,
         QList{quit(kDaw, "x")},
         {Verdict::keep, "音訊工作需要", VerdictSource::rule, false}},
        {"end of day ignores the AI",
         Scenario::everything,
         kUnknown,
         QList{keep(kUnknown, "keep")},
         {Verdict::quit, "收工模式：全部安全關閉", VerdictSource::rule, false}},
        {"safety before the AI",
         Scenario::custom,
         kFinder,
         QList{quit(kFinder, "x")},
         {Verdict::keep, "系統元件，永遠不關", VerdictSource::safety, true}},
        {"memory asks about known apps too",
         Scenario::memory,
         kBrowser,
         QList{quit(kBrowser, "Big tabs")},
         {Verdict::quit, "Big tabs", VerdictSource::ai, false}},
        {"first suggestion wins, empty reason replaced",
         Scenario::custom,
         kUnknown,
         QList{quit(kUnknown, ""), keep(kUnknown, "Keep it")},
         {Verdict::quit, "AI 判斷", VerdictSource::ai, false}},
        {"blank reason replaced",
         Scenario::custom,
         kUnknown,
         QList{keep(kUnknown, " \t\n ")},
         {Verdict::keep, "AI 判斷", VerdictSource::ai, false}},
        {"reason trimmed at both ends",
         Scenario::custom,
         kUnknown,
         QList{keep(kUnknown, "  Still needed\n")},
         {Verdict::keep, "Still needed", VerdictSource::ai, false}},
        {"inner line breaks stay",
         Scenario::custom,
         kUnknown,
         QList{keep(kUnknown, "\nTwo\nlines \u3000")},
         {Verdict::keep, "Two\nlines", VerdictSource::ai, false}},
        {"suggestions match bundle identifiers exactly",
         Scenario::custom,
         kUnknown,
         QList{quit(kUnknown.toUpper(), "x")},
         {Verdict::keep, "AI 沒有回答這個，先保留", VerdictSource::ai, false}},
    };
    for (const AICase& c : cases) {
        const QList<Decision> plan = Planner::plan({app(c.bundleID)}, c.scenario, defaults(), c.ai, kNow);
        ASSERT_EQ(plan.size(), 1) << c.why;
        expectDecision(plan[0], c.expected, c.why);
    }
}

// The missing-answer reason follows the interface language. Two running copies of one app,
// differing only in pid, both take the same suggestion.
TEST(Planner, MissingAIAnswerIsTranslatedAndTwinsShareASuggestion) {
    {
        test::English english;
        const QList<Decision> plan =
            Planner::plan({app(kUnknown)}, Scenario::custom, defaults(), QList<AISuggestion>{}, kNow);
        EXPECT_EQ(plan[0].reason, QStringLiteral("AI didn't answer — kept"));
    }
    const QList<AISuggestion> ai{{kUnknown, Verdict::quit, QStringLiteral("Not needed")}};
    const QList<Decision> plan =
        Planner::plan({app(kUnknown), app(kUnknown), app(kChat)}, Scenario::custom, defaults(), ai, kNow);
    ASSERT_EQ(plan.size(), 3);
    EXPECT_EQ(plan[0].app.bundleID, kUnknown);
    EXPECT_EQ(plan[1].app.bundleID, kUnknown);
    // Distinct pids come from the counter in app(), so the two entries are separate apps.
    EXPECT_NE(plan[0].app.pid, plan[1].app.pid);
    for (int i : {0, 1})
        expectDecision(plan[i], {Verdict::quit, "Not needed", VerdictSource::ai, false}, "twin");
}

// ---- order ----

AppSnapshot named(const char* name, qint32 pid) {
    AppSnapshot a;
    a.pid = pid;
    a.name = QString::fromUtf8(name);
    // The bundle identifier is made from the pid, so each AI suggestion below targets exactly one
    // app.
    a.bundleID = QStringLiteral("org.example.app%1").arg(pid);
    return a;
}

// Quits come before keeps, and then names compare by code point, so capitals precede small
// letters. Zoom and app are quit ('Z' is U+005A, 'a' is U+0061), then B and b are kept in that
// order.
TEST(Planner, QuitsFirstThenNamesByCodePoint) {
    // Verdicts come from the AI in the custom scenario so that each app gets the one it needs.
    const QList<AppSnapshot> apps = {named("b", 1), named("Zoom", 2), named("app", 3), named("B", 4)};
    const QList<AISuggestion> ai = {
        {QStringLiteral("org.example.app1"), Verdict::keep, QStringLiteral("k")},
        {QStringLiteral("org.example.app2"), Verdict::quit, QStringLiteral("q")},
        {QStringLiteral("org.example.app3"), Verdict::quit, QStringLiteral("q")},
        {QStringLiteral("org.example.app4"), Verdict::keep, QStringLiteral("k")},
    };
    QStringList names;
    for (const Decision& d : Planner::plan(apps, Scenario::custom, defaults(), ai, kNow))
        names << d.app.name;
    EXPECT_EQ(names, QStringList({"Zoom", "app", "B", "b"}));
}

// The input is reversed to pids 5, 4, 3, 2, 1. In the end-of-day scenario the file manager is
// still kept by the safety check and listed last, after the quits. Alpha sorts first, and the
// three café names, equal after composition, keep their reversed input order 3, 2, 1, which shows
// the sort is stable.
TEST(Planner, EqualNamesKeepTheirInputOrderAndEveryAppIsPlanned) {
    // Canonically equal names (composed and decomposed é) tie; the finder stays in the plan.
    QList<AppSnapshot> apps = {named("Caf\u00e9", 1), named("Cafe\u0301", 2), named("Caf\u00e9", 3),
                               named("Finder", 4), named("Alpha", 5)};
    apps[3].bundleID = kFinder;
    std::reverse(apps.begin(), apps.end());
    const QList<Decision> plan = Planner::plan(apps, Scenario::everything, defaults(), {}, kNow);
    QList<qint32> pids;
    for (const Decision& d : plan)
        pids << d.app.pid;
    EXPECT_EQ(pids, QList<qint32>({5, 3, 2, 1, 4}));
}

struct NameOrderCase {
    const char* why;
    const char* first;
    const char* second;
};

// compareNames composes both names first and then compares code points with no locale. Comparing
// UTF-16 units would put a character outside the BMP, stored as a surrogate pair starting at
// U+D800 or above, before U+E000 or U+FF21; code points put it after them. Each case is also run
// through plan, which must list the smaller name first whatever the input order.
TEST(Planner, NameOrderIsCodePointsAfterComposition) {
    const NameOrderCase cases[] = {
        {"capitals before small letters", "Zoom", "app"},
        {"prefix first", "app", "apple"},
        {"empty first", "", "a"},
        {"decomposed e + U+0301 composes to U+00E9, above f", "f", "e\u0301"},
        {"full-width A (U+FF21) before an emoji outside the BMP", "\uff21", "\U0001F600"},
        {"private use (U+E000) before a supplementary ideograph", "\ue000", "\U00020000"},
        {"no locale: ä after z", "z", "\u00e4"},
    };
    for (const NameOrderCase& c : cases) {
        const QString first = QString::fromUtf8(c.first);
        const QString second = QString::fromUtf8(c.second);
        // Both directions are checked so the comparison is shown to be antisymmetric, not merely
        // nonzero.
        EXPECT_LT(Planner::compareNames(first, second), 0) << c.why;
        EXPECT_GT(Planner::compareNames(second, first), 0) << c.why;

        const QList<Decision> plan = Planner::plan({named(c.second, 1), named(c.first, 2)},
                                                   Scenario::everything, defaults(), {}, kNow);
        EXPECT_EQ(plan[0].app.name, first) << c.why;
    }
    // Composed and decomposed forms compare equal, which is what makes them tie in the plan order.
    EXPECT_EQ(Planner::compareNames(QStringLiteral("Caf\u00e9"), QString::fromUtf8("Cafe\u0301")), 0);
    EXPECT_EQ(Planner::compareNames(QStringLiteral("same"), QStringLiteral("same")), 0);
}

} // namespace
