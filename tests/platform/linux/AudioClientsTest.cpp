/*
 * Tests how AudioClients::attribute turns audio clients, each a pid with an input and an output
 * flag, into AudioProcessActivity. Every active client is recorded by its pid. A process that is
 * not itself listed but descends from a listed app is also recorded under that app's bundle id,
 * joined by a dot to its own process name. tree() supplies a fixed process table as the lookup. A
 * PulseAudioActivitySource pointed at a server that does not exist must stay silent.
 */
#include "platform/linux/PulseAudioActivitySource.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

using Entry = LinuxProcessInfo::Entry;

constexpr AudioStreamState kPlays{.input = false, .output = true};
constexpr AudioStreamState kRecords{.input = true, .output = false};

// A desktop's process tree:
//   1 init ─ 100 terminal ─ 110 bash ─ 120 daw (listed) ─ 121 daw-engine
//          │                        └ 130 aplay
//          ├ 200 browser (listed) ─ 210 zygote ─ 220 "Web Content"
//          └ 300 pipewire-helper
AudioClients::ProcessLookup tree() {
    // Each entry holds a parent pid and a process name. Pid 1's parent 0 has no entry, which ends
    // a walk upward. Being static, the table can be used by the lambda without a capture.
    static const QHash<qint32, Entry> entries{
        {1, {0, QStringLiteral("systemd")}},
        {100, {1, QStringLiteral("xterm")}},
        {110, {100, QStringLiteral("bash")}},
        {120, {110, QStringLiteral("daw")}},
        {121, {120, QStringLiteral("daw-engine")}},
        {130, {110, QStringLiteral("aplay")}},
        {200, {1, QStringLiteral("browser")}},
        {210, {200, QStringLiteral("zygote")}},
        {220, {210, QStringLiteral("Web Content")}},
        {300, {1, QStringLiteral("pw-helper")}},
        // Ids reused while the tree was read can form a loop.
        {400, {401, QStringLiteral("loop-a")}},
        {401, {400, QStringLiteral("loop-b")}},
    };
    // Pids absent from the table, such as 0 or 999, give nullopt.
    return [](qint32 pid) -> std::optional<Entry> {
        const auto found = entries.constFind(pid);
        return found == entries.cend() ? std::nullopt : std::optional<Entry>(*found);
    };
}

// bash (110) and zygote (210) are not listed, so walks pass through them to the nearest listed
// ancestor; 220 reaches 200 as "org.example.Browser.Web Content".
const QHash<qint32, QString> kListed{
    {100, QStringLiteral("org.example.Terminal")},
    {120, QStringLiteral("org.example.Daw")},
    {200, QStringLiteral("org.example.Browser")},
};

} // namespace

TEST(AudioClients, HelpersCountForTheirNearestListedAncestorAndListedAppsOnlyForThemselves) {
    const struct {
        const char* name;
        QList<AudioClients::Client> clients;
        AudioProcessActivity expected;
    } cases[] = {
        {"a listed app started from a terminal counts only for itself",
         {{120, kRecords}},
         {.byPID = {{120, kRecords}}}},
        {"a browser's grandchild counts for the browser",
         {{220, kPlays}},
         {.byPID = {{220, kPlays}},
          .byBundle = {{QStringLiteral("org.example.Browser.Web Content"), kPlays}}}},
        {"the DAW's engine counts for the DAW, not the terminal that started the DAW",
         {{121, kRecords}},
         {.byPID = {{121, kRecords}},
          .byBundle = {{QStringLiteral("org.example.Daw.daw-engine"), kRecords}}}},
        {"a program run in a terminal counts for the terminal",
         {{130, kPlays}},
         {.byPID = {{130, kPlays}}, .byBundle = {{QStringLiteral("org.example.Terminal.aplay"), kPlays}}}},
        {"a process no listed app started counts only by its id",
         {{300, kPlays}, {400, kPlays}, {999, kPlays}},
         {.byPID = {{300, kPlays}, {400, kPlays}, {999, kPlays}}}},
        {"idle clients and clients without a process leave nothing",
         {{220, {}}, {0, kPlays}, {-1, kRecords}},
         {}},
        {"a process's states are merged",
         {{220, kPlays}, {220, kRecords}},
         {.byPID = {{220, {.input = true, .output = true}}},
          .byBundle = {{QStringLiteral("org.example.Browser.Web Content"),
                        {.input = true, .output = true}}}}},
    };
    // In the looping case 400 and 401 name each other as parent, so attribution must stop rather
    // than circle, and 400 is left with only its pid. In the idle case a client with neither flag,
    // or with pid 0 or -1, leaves both maps empty. In the merged case two entries for 220 combine
    // into input and output both true.
    for (const auto& c : cases)
        EXPECT_EQ(AudioClients::attribute(c.clients, kListed, tree()), c.expected) << c.name;
}

TEST(PulseAudioActivitySource, WithoutAServerThereIsNoActivity) {
    // The address has no server behind it, and with a 20 ms interval the 100 ms wait spans several
    // attempts.
    PulseAudioActivitySource source("unix:/nonexistent/vesk-test-pulse", std::chrono::milliseconds(20),
                                    tree());
    QSignalSpy changed(&source, &PulseAudioActivitySource::changed);
    // Several attempts to connect go by; none of them may report anything.
    QTest::qWait(100);
    EXPECT_FALSE(source.isReady());
    EXPECT_TRUE(source.clients().isEmpty());
    // With no clients, activity is empty even for listed apps.
    EXPECT_EQ(source.activity(kListed), AudioProcessActivity{});
    EXPECT_EQ(changed.count(), 0);
}
