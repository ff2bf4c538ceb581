/*
 * Pins down how the KnownApps catalogue classifies apps: AppKind's raw values and labels, the
 * sizes and per-kind counts of its tables, and the order in which KnownApps::kind tries the
 * never-quit set, the exact kind table, vendor prefixes and the category. Linux desktop ids are
 * checked to reach catalogue entries through the alias table for both kind and protection
 * suggestion. The Linux desktop's own components are checked to land in the never-quit set. The
 * detail accessors expose the internal tables so counts and alias rules can be asserted directly,
 * and any edit to a table changes some number here.
 */
#include "core/KnownApps.h"

#include "core/Json.h"
#include "support/Languages.h"

#include <gtest/gtest.h>
#include <map>

using namespace marlek;

namespace {

// Builds a snapshot carrying only the two inputs the kind rules read here, bundle identifier and
// optional category; every other field keeps its default.
AppSnapshot app(const QString& bundleID, std::optional<QString> category = std::nullopt) {
    AppSnapshot snapshot;
    snapshot.bundleID = bundleID;
    snapshot.category = std::move(category);
    return snapshot;
}

// One AppKind with its raw value and its Chinese and English labels.
struct KindText {
    AppKind kind;
    const char* raw;
    const char* chinese;
    const char* english;
};

TEST(AppKind, RawValuesAndLabelsInBothLanguages) {
    const KindText cases[] = {
        {AppKind::daw, "daw", "DAW", "DAW"},
        {AppKind::audioTool, "audioTool", "音訊工具", "audio tool"},
        {AppKind::chat, "chat", "聊天", "chat"},
        {AppKind::social, "social", "社群", "social"},
        {AppKind::media, "media", "影音", "video"},
        {AppKind::game, "game", "遊戲", "game"},
        {AppKind::browser, "browser", "瀏覽器", "browser"},
        {AppKind::office, "office", "文書", "office"},
        {AppKind::dev, "dev", "開發", "developer"},
        {AppKind::design, "design", "設計", "design"},
        {AppKind::cloudSync, "cloudSync", "雲端同步", "cloud sync"},
        {AppKind::aiAgent, "aiAgent", "AI 助理", "AI assistant"},
        {AppKind::network, "network", "網路連線", "network"},
        {AppKind::utility, "utility", "小工具", "utility"},
        {AppKind::system, "system", "系統", "system"},
        {AppKind::other, "other", "其他", "other"},
    };
    // Row i must match kAllAppKinds[i], so the rows follow that order exactly and a new kind needs
    // a row in the same place.
    ASSERT_EQ(kAllAppKinds.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const KindText& c = cases[i];
        EXPECT_EQ(kAllAppKinds[i], c.kind) << c.raw << " out of order";
        EXPECT_EQ(rawValue(c.kind), QString::fromUtf8(c.raw));
        // The raw value round-trips through fromRawValue.
        EXPECT_EQ(fromRawValue<AppKind>(QString::fromUtf8(c.raw)), c.kind);
        // Outside an English guard the labels are expected in Chinese.
        EXPECT_EQ(label(c.kind), QString::fromUtf8(c.chinese)) << c.raw;
        // The guard lives only until the end of this loop body, so the next row's first label
        // check sees Chinese again.
        test::English english;
        EXPECT_EQ(label(c.kind), QString::fromUtf8(c.english)) << c.raw;
    }
    // Raw values match case-sensitively: "Daw" is not "daw".
    EXPECT_EQ(fromRawValue<AppKind>(u"Daw"), std::nullopt);
    EXPECT_EQ(json::toEnum<AppKind>(json::fromEnum(AppKind::cloudSync)), AppKind::cloudSync);
    // The JSON decoder throws DecodingError on an unknown value instead of returning an empty
    // result.
    EXPECT_THROW(json::toEnum<AppKind>(QStringLiteral("cloudsync")), DecodingError);
}

TEST(KnownApps, CataloguesHaveTheirFullSize) {
    EXPECT_EQ(KnownApps::hardNever().size(), 27);
    EXPECT_TRUE(KnownApps::hardNever().contains(QStringLiteral("com.marlek.vesk")));
    EXPECT_TRUE(KnownApps::hardNever().contains(QStringLiteral("com.apple.Spotlight")));
    EXPECT_EQ(KnownApps::suggestedProtected().size(), 12);
    // The category map has 11 entries; its lookups are exact, as KindFirstMatchWins shows.
    EXPECT_EQ(KnownApps::detail::categoryMap().size(), 11);

    // Per-kind counts catch an entry dropped, duplicated or filed under the wrong kind.
    const std::map<AppKind, int> expected = {
        {AppKind::daw, 19},     {AppKind::audioTool, 16}, {AppKind::chat, 12},     {AppKind::social, 2},
        {AppKind::media, 10},   {AppKind::game, 4},       {AppKind::browser, 6},   {AppKind::office, 17},
        {AppKind::dev, 9},      {AppKind::design, 5},     {AppKind::cloudSync, 3}, {AppKind::aiAgent, 5},
        {AppKind::network, 15}, {AppKind::utility, 1},    {AppKind::other, 3},
    };
    // Tallies kind table entries per kind; system is absent from expected, so a table entry of
    // kind system would add an extra key and fail the comparison.
    std::map<AppKind, int> counted;
    const auto& table = KnownApps::detail::kindTable();
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        ++counted[it.value()];
    // The per-kind counts in expected sum to 19 + 16 + 12 + 2 + 10 + 4 + 6 + 17 + 9 + 5 + 3 + 5 +
    // 15 + 1 + 3 = 127.
    EXPECT_EQ(table.size(), 127);
    EXPECT_EQ(counted, expected);

    // Every table entry is classified by the table, except for never-quit components (none listed).
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // A table key in the never-quit set would be classified system first, hiding its table
        // kind.
        EXPECT_FALSE(KnownApps::hardNever().contains(it.key())) << it.key().toStdString();
        // Each key alone, with no category, must get its table kind, so no earlier rule overrides
        // a table entry.
        EXPECT_EQ(KnownApps::kind(app(it.key())), it.value()) << it.key().toStdString();
    }
}

// One kind() case: why names the rule exercised and is streamed on failure; a nullopt category
// means the snapshot has none.
struct KindCase {
    const char* why;
    const char* bundleID;
    std::optional<const char*> category;
    AppKind expected;
};

TEST(KnownApps, KindFirstMatchWins) {
    // Order as exercised: never-quit set (exact, even with a category), then the exact kind table,
    // then a vendor prefix with its dot, compared ignoring case, then the category.
    // com.avid.protools misses the case-sensitive table but matches the com.avid prefix, so it is
    // a DAW; com.adobex.reader matches no prefix and has no category, so other; com.apple.Maps
    // keeps its table kind other despite a games category; a category containing lower-case
    // "games" gives game, while map lookups need the exact text.
    const KindCase cases[] = {
        {"never-quit component", "com.apple.finder", std::nullopt, AppKind::system},
        {"the application itself", "com.marlek.vesk", "public.app-category.games", AppKind::system},
        {"never-quit is exact", "com.apple.Finder", std::nullopt, AppKind::other},
        {"terminal by the table", "com.apple.Terminal", std::nullopt, AppKind::dev},
        {"DAW by the table", "com.avid.ProTools", std::nullopt, AppKind::daw},
        {"table is case-sensitive, prefix is not", "com.avid.protools", std::nullopt, AppKind::daw},
        {"DAW by prefix, further letters", "com.avid.ProToolsFirst", std::nullopt, AppKind::daw},
        {"DAW by prefix, other version", "com.steinberg.cubase12", std::nullopt, AppKind::daw},
        {"DAW by prefix, upper case", "COM.STEINBERG.NUENDO9", std::nullopt, AppKind::daw},
        {"DAW by prefix", "com.presonus.studioone5", std::nullopt, AppKind::daw},
        {"design by prefix", "com.adobe.AfterEffects", std::nullopt, AppKind::design},
        {"dev by prefix", "com.jetbrains.pycharm", std::nullopt, AppKind::dev},
        {"dev by prefix", "com.apple.dt.Instruments", std::nullopt, AppKind::dev},
        {"audio tool by prefix", "com.dolby.something", std::nullopt, AppKind::audioTool},
        {"audio tool by prefix", "com.RogueAmoeba.Fission", std::nullopt, AppKind::audioTool},
        {"prefix needs its dot", "com.adobex.reader", std::nullopt, AppKind::other},
        {"prefix before category", "com.izotope.Ozone", "public.app-category.productivity",
         AppKind::audioTool},
        {"table before category", "com.apple.Safari", "public.app-category.games", AppKind::browser},
        {"table entry of kind other", "com.apple.Maps", "public.app-category.games", AppKind::other},
        {"category map", "org.example.x", "public.app-category.games", AppKind::game},
        {"category map", "org.example.x", "public.app-category.music", AppKind::audioTool},
        {"category map", "org.example.x", "public.app-category.business", AppKind::office},
        {"category map", "org.example.x", "public.app-category.utilities", AppKind::utility},
        {"category containing games", "org.example.x", "public.app-category.kids-games", AppKind::game},
        {"games test is case-sensitive", "org.example.x", "public.app-category.Games", AppKind::other},
        {"category map is exact", "org.example.x", "public.app-category.Music", AppKind::other},
        {"unknown category", "org.example.x", "public.app-category.education", AppKind::other},
        {"no category", "org.example.x", std::nullopt, AppKind::other},
        {"empty identifier", "", std::nullopt, AppKind::other},
    };
    for (const KindCase& c : cases) {
        // An absent category stays nullopt rather than becoming an empty string.
        std::optional<QString> category;
        if (c.category)
            category = QString::fromUtf8(*c.category);
        // why and bundleID name the failing row.
        EXPECT_EQ(KnownApps::kind(app(QString::fromUtf8(c.bundleID), category)), c.expected)
            << c.why << ": " << c.bundleID;
    }
}

TEST(KnownApps, SuggestedProtectionOverlapsTheKindTable) {
    // Terminal is both suggested and catalogued as dev, so the two catalogues overlap.
    EXPECT_TRUE(KnownApps::suggestedProtected().contains(QStringLiteral("com.apple.Terminal")));
    EXPECT_EQ(KnownApps::kind(app(QStringLiteral("com.openai.chat"))), AppKind::aiAgent);
    // Password managers and the activity monitor are suggested but not catalogued by kind.
    EXPECT_TRUE(KnownApps::suggestedProtected().contains(QStringLiteral("com.bitwarden.desktop")));
    // With no category and no table entry, kind() falls through to other even though the app is
    // suggested.
    EXPECT_EQ(KnownApps::kind(app(QStringLiteral("com.bitwarden.desktop"))), AppKind::other);
}

// The catalogue's applications as they ship on Linux, with the category their desktop entries give
// them: each takes the kind and the protection suggestion of its catalogue entry.
TEST(KnownApps, LinuxDesktopIdsOfTheCataloguesAppsTakeTheirKindAndSuggestion) {
    // A Linux desktop id with the category its entry maps to, the expected kind and whether it is
    // pre-ticked for protection.
    struct LinuxCase {
        const char* desktopID;
        std::optional<const char*> category;
        AppKind kind;
        bool suggested;
    };
    // Category strings shared by several rows below.
    const char* const music = "public.app-category.music";
    const char* const social = "public.app-category.social-networking";
    const char* const developer = "public.app-category.developer-tools";
    const char* const utilities = "public.app-category.utilities";
    // Kind follows the catalogue entry an id stands for, ahead of the category: spotify with the
    // music category is media, while audacity with the same category stands for no entry and is an
    // audio tool by the category map. 1password is suggested yet other; Firefox-esr differs from
    // firefox-esr only in case and so reaches no entry.
    const LinuxCase cases[] = {
        // A browser's categories map to nothing: only the catalogue knows it is one.
        {"firefox-esr", std::nullopt, AppKind::browser, false},
        {"firefox_firefox", std::nullopt, AppKind::browser, false},
        {"google-chrome", std::nullopt, AppKind::browser, false},
        {"com.microsoft.Edge", std::nullopt, AppKind::browser, false},
        // Spotify's Music category would make it an audio tool, which the rules keep.
        {"spotify", music, AppKind::media, false},
        {"com.spotify.Client", music, AppKind::media, false},
        {"org.videolan.VLC", "public.app-category.video", AppKind::media, false},
        // Chat apps declare InstantMessaging, which reads as social.
        {"slack", social, AppKind::chat, false},
        {"com.discordapp.Discord", social, AppKind::chat, false},
        {"org.telegram.desktop", social, AppKind::chat, false},
        {"org.signal.Signal", social, AppKind::chat, false},
        {"com.valvesoftware.Steam", "public.app-category.games", AppKind::game, false},
        {"code", developer, AppKind::dev, false},
        {"md.obsidian.Obsidian", "public.app-category.productivity", AppKind::office, false},
        // Terminals, password managers and system monitors are pre-ticked for protection.
        {"org.gnome.Terminal", developer, AppKind::dev, true},
        {"org.kde.konsole", developer, AppKind::dev, true},
        {"debian-xterm", developer, AppKind::dev, true},
        {"xfce4-terminal", developer, AppKind::dev, true},
        {"kitty", std::nullopt, AppKind::dev, true},
        {"Alacritty", developer, AppKind::dev, true},
        {"org.wezfurlong.wezterm", developer, AppKind::dev, true},
        {"com.mitchellh.ghostty", developer, AppKind::dev, true},
        {"org.keepassxc.KeePassXC", utilities, AppKind::utility, true},
        {"1password", std::nullopt, AppKind::other, true},
        {"bitwarden", utilities, AppKind::utility, true},
        {"com.bitwarden.desktop", utilities, AppKind::utility, true},
        {"gnome-system-monitor", utilities, AppKind::utility, true},
        {"org.kde.plasma-systemmonitor", utilities, AppKind::utility, true},
        {"org.gnome.Calculator", std::nullopt, AppKind::utility, false},
        // Without an alias the catalogue's steps run unchanged; aliases are case-sensitive.
        {"chromium", std::nullopt, AppKind::other, false},
        {"org.mozilla.Thunderbird", "public.app-category.productivity", AppKind::office, false},
        {"audacity", music, AppKind::audioTool, false},
        {"Firefox-esr", std::nullopt, AppKind::other, false},
        {"org.gnome.Terminal.Devel", developer, AppKind::dev, false},
    };
    // The id is passed unchanged to both kind() and isSuggestedProtected, so the step from a Linux
    // id to a catalogue entry has to happen inside them.
    for (const LinuxCase& c : cases) {
        const QString id = QString::fromUtf8(c.desktopID);
        std::optional<QString> category;
        if (c.category)
            category = QString::fromUtf8(*c.category);
        EXPECT_EQ(KnownApps::kind(app(id, category)), c.kind) << c.desktopID;
        EXPECT_EQ(KnownApps::isSuggestedProtected(id), c.suggested) << c.desktopID;
    }
}

// The Linux desktop's own components, as the workspace names them (a desktop entry's id, or a
// window class where the program has no entry), are never quit and their kind is system; programs
// that merely sit beside them are ordinary apps.
TEST(KnownApps, TheLinuxDesktopsOwnComponentsAreNeverQuit) {
    // An identifier as the workspace reports it, a description used in failure traces, and whether
    // it is a desktop component.
    struct Case {
        const char* id;
        const char* what;
        bool component;
    };
    // Components must be both in hardNever and of kind system; neighbours with similar names, such
    // as org.gnome.Shell.Extensions, must be neither, so membership is by whole identifier, not by
    // prefix.
    const Case cases[] = {
        {"org.gnome.Shell", "GNOME's shell", true},
        {"org.kde.plasmashell", "Plasma's shell: panels, desktop, notifications", true},
        {"mate-panel", "MATE's panel", true},
        {"panel-preferences", "the entry Xfce's panel process matches", true},
        {"Xfce4-panel", "Xfce's panel by its class", true},
        {"Xfdesktop", "Xfce's desktop by its class", true},
        {"openbox", "a window manager", true},
        {"Kscreenlocker_greet", "Plasma's screen locker", true},
        {"org.kde.polkit-kde-authentication-agent-1", "Plasma's polkit agent", true},
        {"Polkit-gnome-authentication-agent-1", "the GTK polkit agent", true},
        {"org.fcitx.Fcitx5", "an input method", true},
        {"org.freedesktop.IBus.Panel.Extension.Gtk3", "IBus's panel extension", true},
        {"org.freedesktop.IBus.Panel.Emojier", "IBus's emoji picker", true},
        {"Ibus-ui-gtk3", "IBus's panel by its class", true},
        {"Xfce4-notifyd", "Xfce's notification daemon", true},
        {"Dunst", "a notification daemon", true},
        // Neighbours that are ordinary applications.
        {"org.gnome.Shell.Extensions", "GNOME's extension manager", false},
        {"org.kde.systemmonitor", "Plasma's system monitor", false},
        {"xfce4-notifyd-config", "the notification settings", false},
        {"fcitx5-configtool", "the input method's settings", false},
        // Exact, as every identifier: a class is compared as the window gives it.
        {"dunst", "the class in lower case", false},
    };
    for (const Case& c : cases) {
        // Adds the row's description to any failure reported in this iteration.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KnownApps::hardNever().contains(QString::fromUtf8(c.id)), c.component) << c.id;
        // Ties the two facts together: a component of any other kind, or an ordinary app
        // classified system, fails here.
        EXPECT_EQ(KnownApps::kind(app(QString::fromUtf8(c.id))) == AppKind::system, c.component) << c.id;
    }
}

TEST(KnownApps, EveryAliasNamesACatalogueEntryAndNoneHidesOne) {
    // The catalogue is the union of suggested identifiers and kind table keys; every alias must
    // point into it.
    QSet<QString> catalogue = KnownApps::suggestedProtected();
    for (auto it = KnownApps::detail::kindTable().cbegin(); it != KnownApps::detail::kindTable().cend(); ++it)
        catalogue.insert(it.key());
    // Keeps the loop from passing vacuously on an empty alias table.
    ASSERT_FALSE(KnownApps::detail::aliasTable().isEmpty());
    for (auto it = KnownApps::detail::aliasTable().cbegin(); it != KnownApps::detail::aliasTable().cend();
         ++it) {
        EXPECT_TRUE(catalogue.contains(it.value()))
            << it.key().toStdString() << " -> " << it.value().toStdString();
        // An alias key that were itself an entry would shadow that entry's own kind and
        // suggestion.
        EXPECT_FALSE(catalogue.contains(it.key()))
            << it.key().toStdString() << " is itself a catalogue entry";
        // Aliases lead only to ordinary catalogue entries, never to a never-quit identifier.
        EXPECT_FALSE(KnownApps::hardNever().contains(it.value())) << it.key().toStdString();
        // catalogueIdentifier resolves an alias to its target.
        EXPECT_EQ(KnownApps::catalogueIdentifier(it.key()), it.value());
    }
    // An identifier with no alias comes back unchanged.
    EXPECT_EQ(KnownApps::catalogueIdentifier(QStringLiteral("org.example.Unknown")),
              QStringLiteral("org.example.Unknown"));
    // The catalogue's own identifier is suggested directly, without going through an alias.
    EXPECT_TRUE(KnownApps::isSuggestedProtected(QStringLiteral("com.apple.Terminal")));
}

} // namespace
