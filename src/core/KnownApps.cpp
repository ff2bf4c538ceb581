#include "core/KnownApps.h"

#include <initializer_list>
#include <utility>

namespace marlek::KnownApps {

namespace {

// The identifiers of one kind, so that the table reads by kind.
struct KindGroup {
    AppKind kind;
    std::initializer_list<const char16_t*> bundleIDs;
};

QHash<QString, AppKind> buildKindTable() {
    const KindGroup groups[] = {
        {AppKind::daw,
         {u"com.avid.ProTools", u"com.apple.logic10", u"com.apple.mainstage3", u"com.ableton.live",
          u"com.steinberg.cubase14", u"com.steinberg.cubase13", u"com.steinberg.nuendo14",
          u"com.steinberg.nuendo13", u"com.cockos.reaper", u"com.presonus.studioone6",
          u"com.presonus.studioone7", u"com.motu.DigitalPerformer", u"com.bitwig.BitwigStudio",
          u"com.image-line.flstudio", u"com.apple.garageband10", u"com.magix.sequoia", u"com.merging.pyramix",
          u"com.fairlight.davinci", u"com.blackmagic-design.DaVinciResolve"}},
        {AppKind::audioTool,
         {u"com.dolby.atmos.renderer", u"com.dolby.DolbyAtmosRenderer", u"com.izotope.RX11",
          u"com.izotope.RX10", u"com.rogueamoeba.loopback", u"com.rogueamoeba.soundsource",
          u"com.rogueamoeba.audiohijack", u"com.apple.audio.AudioMIDISetup", u"com.uaudio.console",
          u"com.rme-audio.TotalMixFX", u"com.focusrite.FocusriteControl2", u"com.waves.WavesCentral",
          u"com.native-instruments.NativeAccess2", u"com.pace.iLokLicenseManager",
          u"com.audiomovers.listento", u"com.nugen.audio.vislm"}},
        {AppKind::chat,
         {u"com.tinyspeck.slackmacgap", u"com.hnc.Discord", u"jp.naver.line.mac", u"net.whatsapp.WhatsApp",
          u"ru.keepcoder.Telegram", u"com.apple.MobileSMS", u"com.tencent.xinWeChat", u"com.microsoft.teams2",
          u"us.zoom.xos", u"com.facebook.archon", u"org.whispersystems.signal-desktop",
          u"com.apple.FaceTime"}},
        {AppKind::social, {u"com.twitter.twitter-mac", u"com.threads.app"}},
        {AppKind::media,
         {u"com.apple.Music", u"com.spotify.client", u"com.apple.TV", u"com.apple.podcasts",
          u"com.netflix.Netflix", u"com.colliderli.iina", u"org.videolan.vlc", u"com.apple.Photos",
          u"com.apple.PhotoBooth", u"com.apple.QuickTimePlayerX"}},
        {AppKind::game,
         {u"com.valvesoftware.steam", u"com.apple.games", u"com.epicgames.EpicGamesLauncher",
          u"com.apple.Chess"}},
        {AppKind::browser,
         {u"com.apple.Safari", u"com.google.Chrome", u"org.mozilla.firefox", u"company.thebrowser.Browser",
          u"com.microsoft.edgemac", u"com.brave.Browser"}},
        {AppKind::office,
         {u"com.apple.iWork.Pages", u"com.apple.iWork.Numbers", u"com.apple.iWork.Keynote",
          u"com.microsoft.Word", u"com.microsoft.Excel", u"com.microsoft.Powerpoint", u"com.apple.mail",
          u"com.microsoft.Outlook", u"notion.id", u"com.apple.Notes", u"com.apple.iCal", u"com.apple.Preview",
          u"md.obsidian", u"com.readdle.PDFExpert-Mac", u"com.apple.Stickies", u"com.apple.TextEdit",
          u"com.apple.reminders"}},
        {AppKind::dev,
         {u"com.apple.dt.Xcode", u"com.microsoft.VSCode", u"com.todesktop.230313mzl4w4u92",
          u"com.apple.Terminal", u"com.googlecode.iterm2", u"dev.warp.Warp-Stable", u"com.mitchellh.ghostty",
          u"com.jetbrains.intellij", u"com.github.GitHubClient"}},
        {AppKind::design,
         {u"com.figma.Desktop", u"com.adobe.Photoshop", u"com.adobe.illustrator",
          u"com.bohemiancoding.sketch3", u"org.blenderfoundation.blender"}},
        {AppKind::cloudSync, {u"com.getdropbox.dropbox", u"com.google.drivefs", u"com.microsoft.OneDrive"}},
        {AppKind::aiAgent,
         {u"com.google.GeminiMacOS", u"com.perplexity.mac", u"com.anthropic.claudefordesktop",
          u"com.openai.chat", u"com.openai.codex"}},
        {AppKind::network,
         {u"io.tailscale.ipn.macsys", u"io.tailscale.ipn.macos", u"com.wireguard.macos", u"com.nordvpn.macos",
          u"com.expressvpn.ExpressVPN", u"com.cisco.secureclient.gui", u"com.apple.ScreenSharing",
          u"com.p5sys.jump.mac.viewer", u"com.google.chrome.remote_desktop", u"com.microsoft.rdc.macos",
          u"net.tunnelblick.tunnelblick", u"com.zerotier.ZeroTier-One", u"com.anydesk.anydeskmacos",
          u"com.teamviewer.TeamViewer", u"com.parsec.www"}},
        {AppKind::utility, {u"com.apple.calculator"}},
        {AppKind::other, {u"com.apple.Maps", u"com.apple.weather", u"com.apple.Home"}},
    };
    QHash<QString, AppKind> table;
    for (const KindGroup& group : groups) {
        for (const char16_t* bundleID : group.bundleIDs) {
            const QString key = QString::fromUtf16(bundleID);
            Q_ASSERT_X(!table.contains(key), "KnownApps", "duplicate bundle identifier in the kind table");
            table.insert(key, group.kind);
        }
    }
    return table;
}

// The Linux desktop ids of one of the catalogue's applications: the entry names of its Debian
// package or its vendor's own package, its Flatpak id and its Snap entry ("<snap>_<app>").
struct AliasGroup {
    const char16_t* catalogueID;
    std::initializer_list<const char16_t*> desktopIDs;
};

QHash<QString, QString> buildAliasTable() {
    const AliasGroup groups[] = {
        // browsers (Chrome's and Brave's Flatpak ids are the catalogue's own)
        {u"org.mozilla.firefox", {u"firefox-esr", u"firefox", u"firefox_firefox"}},
        {u"com.google.Chrome", {u"google-chrome"}},
        {u"com.microsoft.edgemac", {u"microsoft-edge", u"com.microsoft.Edge"}},
        {u"com.brave.Browser", {u"brave-browser"}},
        // chat
        {u"com.tinyspeck.slackmacgap", {u"slack", u"com.slack.Slack", u"slack_slack"}},
        {u"com.hnc.Discord", {u"discord", u"com.discordapp.Discord", u"discord_discord"}},
        {u"ru.keepcoder.Telegram", {u"org.telegram.desktop", u"telegram-desktop_telegram-desktop"}},
        {u"org.whispersystems.signal-desktop",
         {u"signal-desktop", u"org.signal.Signal", u"signal-desktop_signal-desktop"}},
        {u"us.zoom.xos", {u"Zoom", u"us.zoom.Zoom"}},
        {u"com.tencent.xinWeChat", {u"com.tencent.WeChat"}},
        // media and games
        {u"com.spotify.client", {u"spotify", u"com.spotify.Client", u"spotify_spotify"}},
        {u"org.videolan.vlc", {u"vlc", u"org.videolan.VLC", u"vlc_vlc"}},
        {u"com.valvesoftware.steam", {u"steam", u"com.valvesoftware.Steam"}},
        // office and development
        {u"md.obsidian", {u"obsidian", u"md.obsidian.Obsidian", u"obsidian_obsidian"}},
        {u"com.microsoft.VSCode", {u"code", u"com.visualstudio.code", u"code_code"}},
        // terminals: Linux has no Terminal.app, its own terminals stand for it (Ghostty's id is the
        // catalogue's own)
        {u"com.apple.Terminal",
         {u"org.gnome.Terminal", u"org.kde.konsole", u"debian-xterm", u"debian-uxterm", u"xfce4-terminal",
          u"kitty", u"Alacritty", u"org.wezfurlong.wezterm"}},
        // password managers (Bitwarden's Flatpak id is the catalogue's own); KeePassXC, which the
        // catalogue does not name, counts as its password manager
        {u"com.1password.1password", {u"1password", u"org.keepassxc.KeePassXC"}},
        {u"com.bitwarden.desktop", {u"bitwarden", u"bitwarden_bitwarden"}},
        // the activity monitor's counterparts
        {u"com.apple.ActivityMonitor",
         {u"gnome-system-monitor", u"org.gnome.SystemMonitor", u"org.kde.plasma-systemmonitor"}},
        // cloud sync, remote desktops and the calculator (TeamViewer's entry id is the catalogue's own)
        {u"com.getdropbox.dropbox", {u"com.dropbox.Client"}},
        {u"com.anydesk.anydeskmacos", {u"anydesk"}},
        {u"com.apple.calculator", {u"org.gnome.Calculator", u"org.kde.kcalc"}},
    };
    QHash<QString, QString> table;
    for (const AliasGroup& group : groups) {
        for (const char16_t* desktopID : group.desktopIDs) {
            const QString key = QString::fromUtf16(desktopID);
            Q_ASSERT_X(!table.contains(key), "KnownApps", "duplicate desktop id in the alias table");
            table.insert(key, QString::fromUtf16(group.catalogueID));
        }
    }
    return table;
}

// Lower-case prefixes that name a family of related applications whose identifiers carry versions
// or editions the table cannot list one by one. Tested in this order.
const std::pair<const char16_t*, AppKind> kPrefixes[] = {
    {u"com.steinberg.cubase", AppKind::daw},   {u"com.steinberg.nuendo", AppKind::daw},
    {u"com.presonus.studioone", AppKind::daw}, {u"com.avid.protools", AppKind::daw},
    {u"com.izotope.", AppKind::audioTool},     {u"com.dolby.", AppKind::audioTool},
    {u"com.rogueamoeba.", AppKind::audioTool}, {u"com.adobe.", AppKind::design},
    {u"com.jetbrains.", AppKind::dev},         {u"com.apple.dt.", AppKind::dev},
};

} // namespace

const QSet<QString>& hardNever() {
    static const QSet<QString> set{
        QStringLiteral("com.apple.finder"),
        QStringLiteral("com.apple.loginwindow"),
        QStringLiteral("com.apple.dock"),
        QStringLiteral("com.apple.systemuiserver"),
        QStringLiteral("com.apple.controlcenter"),
        QStringLiteral("com.apple.notificationcenterui"),
        QStringLiteral("com.apple.Spotlight"),
        QStringLiteral("com.apple.WindowManager"),
        QStringLiteral("com.apple.TextInputMenuAgent"),
        QStringLiteral("com.apple.coreservices.uiagent"),
        // Their counterparts on Linux desktops, each as the workspace names it: the id of the
        // desktop entry its Debian package installs, or, for a program without one, its window
        // class (GTK and Qt derive it from the program's name, first letter capitalised).
        // Desktop shells, panels and desktops:
        QStringLiteral("org.gnome.Shell"),     // gnome-shell: applications/org.gnome.Shell.desktop
        QStringLiteral("org.kde.plasmashell"), // plasma-workspace: applications/org.kde.plasmashell.desktop
        QStringLiteral("mate-panel"),          // mate-panel: applications/mate-panel.desktop
        // xfce4-panel: its process matches applications/panel-preferences.desktop by its Exec line;
        // with no entries read, its class
        QStringLiteral("panel-preferences"),
        QStringLiteral("Xfce4-panel"),
        QStringLiteral("Xfdesktop"), // xfdesktop4: /usr/bin/xfdesktop, no entry
        // Window managers:
        QStringLiteral("openbox"), // openbox: applications/openbox.desktop
        // Screen lockers:
        QStringLiteral("Kscreenlocker_greet"), // libkscreenlocker5: libexec/kscreenlocker_greet
        // Authentication (polkit) agents:
        QStringLiteral("org.kde.polkit-kde-authentication-agent-1"), // polkit-kde-agent-1, its entry
        QStringLiteral("Polkit-gnome-authentication-agent-1"), // policykit-1-gnome: no entry in applications/
        // Input methods:
        QStringLiteral("org.fcitx.Fcitx5"), // fcitx5: applications/org.fcitx.Fcitx5.desktop
        QStringLiteral("org.freedesktop.IBus.Panel.Extension.Gtk3"), // ibus, its entry
        QStringLiteral("org.freedesktop.IBus.Panel.Emojier"),        // ibus, its entry
        QStringLiteral("Ibus-ui-gtk3"),                              // ibus: libexec/ibus-ui-gtk3, no entry
        // Notification daemons that show windows of their own:
        QStringLiteral("Xfce4-notifyd"), // xfce4-notifyd: no entry in applications/
        QStringLiteral("Dunst"),         // dunst: sets the class "Dunst" itself
        QStringLiteral(VESK_BUNDLE_ID),
    };
    return set;
}

const QSet<QString>& suggestedProtected() {
    static const QSet<QString> set{
        QStringLiteral("com.anthropic.claudefordesktop"),
        QStringLiteral("com.openai.chat"),
        QStringLiteral("com.openai.codex"),
        QStringLiteral("com.google.GeminiMacOS"),
        QStringLiteral("com.apple.Terminal"),
        QStringLiteral("com.googlecode.iterm2"),
        QStringLiteral("dev.warp.Warp-Stable"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("com.1password.1password"),
        QStringLiteral("com.agilebits.onepassword7"),
        QStringLiteral("com.bitwarden.desktop"),
        QStringLiteral("com.apple.ActivityMonitor"),
    };
    return set;
}

namespace detail {

const QHash<QString, AppKind>& kindTable() {
    static const QHash<QString, AppKind> table = buildKindTable();
    return table;
}

const QHash<QString, AppKind>& categoryMap() {
    static const QHash<QString, AppKind> map{
        {QStringLiteral("public.app-category.music"), AppKind::audioTool},
        {QStringLiteral("public.app-category.social-networking"), AppKind::social},
        {QStringLiteral("public.app-category.games"), AppKind::game},
        {QStringLiteral("public.app-category.entertainment"), AppKind::media},
        {QStringLiteral("public.app-category.video"), AppKind::media},
        {QStringLiteral("public.app-category.photography"), AppKind::design},
        {QStringLiteral("public.app-category.graphics-design"), AppKind::design},
        {QStringLiteral("public.app-category.developer-tools"), AppKind::dev},
        {QStringLiteral("public.app-category.productivity"), AppKind::office},
        {QStringLiteral("public.app-category.business"), AppKind::office},
        {QStringLiteral("public.app-category.utilities"), AppKind::utility},
    };
    return map;
}

const QHash<QString, QString>& aliasTable() {
    static const QHash<QString, QString> table = buildAliasTable();
    return table;
}

} // namespace detail

QString catalogueIdentifier(const QString& bundleID) {
    return detail::aliasTable().value(bundleID, bundleID);
}

bool isSuggestedProtected(const QString& bundleID) {
    return suggestedProtected().contains(catalogueIdentifier(bundleID));
}

AppKind kind(const AppSnapshot& app) {
    const QString bundleID = catalogueIdentifier(app.bundleID);
    if (hardNever().contains(bundleID))
        return AppKind::system;

    const auto& table = detail::kindTable();
    if (const auto found = table.constFind(bundleID); found != table.cend())
        return *found;

    const QString lowered = bundleID.toLower();
    for (const auto& [prefix, prefixKind] : kPrefixes) {
        if (lowered.startsWith(QStringView(prefix)))
            return prefixKind;
    }

    if (app.category) {
        const auto& map = detail::categoryMap();
        if (const auto found = map.constFind(*app.category); found != map.cend())
            return *found;
        if (app.category->contains(QStringLiteral("games"), Qt::CaseSensitive))
            return AppKind::game;
    }
    return AppKind::other;
}

} // namespace marlek::KnownApps
