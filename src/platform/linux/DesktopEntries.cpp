/*
 * Reads installed desktop entries through GIO into plain records, maps their freedesktop
 * categories to the catalogue's category strings, and picks the entry that best fits a window and
 * its process. installed() takes a snapshot of every desktop-file app info, and byId and atPath
 * load a single one. match() tries weaker and weaker keys in a fixed order: the GTK application
 * id, the startup window class, the entry id against class and instance, and finally the
 * executable name.
 */
#include "platform/linux/DesktopEntries.h"

#include <QFileInfo>
#include <cstring>
#include <gio/gdesktopappinfo.h>
#include <initializer_list>

namespace marlek {

namespace {

struct CategoryRow {
    std::initializer_list<const char*> any;      // one of these must be present
    std::initializer_list<const char*> together; // and, when not empty, one of these as well
    const char* value;
};

// Desktop-entry categories to the category values of the known-apps catalogue; the first row that
// holds decides.
const CategoryRow categoryRows[] = {
    {{"Game"}, {}, "public.app-category.games"},
    {{"Chat", "InstantMessaging", "IRCClient", "VideoConference", "Telephony"},
     {},
     "public.app-category.social-networking"},
    {{"Audio"},
     {"Recorder", "Sequencer", "Midi", "Mixer", "AudioVideoEditing", "Music"},
     "public.app-category.music"},
    {{"Video", "Player", "TV", "Audio"}, {}, "public.app-category.video"},
    {{"Photography"}, {}, "public.app-category.photography"},
    {{"Graphics", "2DGraphics", "RasterGraphics", "VectorGraphics", "3DGraphics"},
     {},
     "public.app-category.graphics-design"},
    {{"Development", "IDE", "Debugger", "TerminalEmulator"}, {}, "public.app-category.developer-tools"},
    {{"Office", "WordProcessor", "Spreadsheet", "Presentation", "Email", "Calendar", "ContactManagement"},
     {},
     "public.app-category.productivity"},
    {{"Finance", "ProjectManagement"}, {}, "public.app-category.business"},
    {{"Utility", "System", "Settings", "FileManager", "Accessibility"}, {}, "public.app-category.utilities"},
};

// Whole category names are compared exactly, with case.
bool containsAny(const QStringList& categories, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (categories.contains(QLatin1String(name)))
            return true;
    }
    return false;
}

QString fromUtf8(const char* text) {
    // GIO gives null for an absent key; that becomes a null QString, which splits into an empty
    // list and compares as empty.
    return text ? QString::fromUtf8(text) : QString();
}

QString withoutDesktopSuffix(QString name) {
    // Only a lowercase suffix is removed, e.g. "org.gnome.Foo.desktop" becomes "org.gnome.Foo".
    if (name.endsWith(QLatin1String(".desktop")))
        name.chop(8);
    return name;
}

// Whether a command line passes its program nothing but field codes (%f, %U...).
bool hasOnlyFieldCodes(const char* commandLine) {
    gchar** arguments = nullptr;
    // A missing or unparsable command line counts as plain, so match() does not rank its entry
    // lower.
    if (!commandLine || !g_shell_parse_argv(commandLine, nullptr, &arguments, nullptr))
        return true;
    bool plain = true;
    // Starting after the program itself, every argument must be a percent sign and one character:
    // "foo %U" is plain, and "foo --settings %U" is not.
    for (gchar** argument = arguments + 1; plain && *argument; ++argument)
        plain = std::strlen(*argument) == 2 && (*argument)[0] == '%';
    g_strfreev(arguments);
    return plain;
}

DesktopEntry entryOf(GDesktopAppInfo* info) {
    GAppInfo* app = G_APP_INFO(info);
    DesktopEntry entry;
    entry.path = fromUtf8(g_desktop_app_info_get_filename(info));
    // An entry opened from a file outside the XDG data folders has no id of its own.
    const char* id = g_app_info_get_id(app);
    // With the file-name fallback, every id lacks the suffix and compares directly with the ids
    // byId is given.
    entry.id = withoutDesktopSuffix(id ? QString::fromUtf8(id) : QFileInfo(entry.path).fileName());
    entry.name = fromUtf8(g_app_info_get_name(app));
    entry.categories = fromUtf8(g_desktop_app_info_get_categories(info)).split(u';', Qt::SkipEmptyParts);
    entry.startupWMClass = fromUtf8(g_desktop_app_info_get_startup_wm_class(info));
    // Only the file name is kept, e.g. "/usr/bin/foo" becomes "foo", so it compares with a
    // process's executable name.
    entry.executable = QFileInfo(fromUtf8(g_app_info_get_executable(app))).fileName();
    entry.shown = g_app_info_should_show(app);
    entry.plainCommand = hasOnlyFieldCodes(g_app_info_get_commandline(app));
    return entry;
}

std::optional<DesktopEntry> takeEntry(GDesktopAppInfo* info) {
    if (!info)
        return std::nullopt;
    DesktopEntry entry = entryOf(info);
    // The app info created by the caller is released here once its strings are copied; entryOf
    // only borrows it.
    g_object_unref(info);
    return entry;
}

} // namespace

std::optional<QString> categoryForDesktopCategories(const QStringList& categories) {
    for (const CategoryRow& row : categoryRows) {
        // Row order matters: e.g. "AudioVideo;Audio;Player" fails the music row, which needs a
        // recorder-like category as well, and then matches the video row.
        if (containsAny(categories, row.any) &&
            (row.together.size() == 0 || containsAny(categories, row.together)))
            return QString::fromLatin1(row.value);
    }
    return std::nullopt;
}

std::optional<QString> DesktopEntry::category() const {
    return categoryForDesktopCategories(categories);
}

DesktopEntries DesktopEntries::installed() {
    QList<DesktopEntry> entries;
    GList* all = g_app_info_get_all();
    for (GList* item = all; item; item = item->next) {
        // Non-desktop app infos are skipped, and the list and all its references are freed only
        // after every entry has been copied.
        if (G_IS_DESKTOP_APP_INFO(item->data))
            entries.append(entryOf(G_DESKTOP_APP_INFO(item->data)));
    }
    g_list_free_full(all, g_object_unref);
    return DesktopEntries(std::move(entries));
}

std::optional<DesktopEntry> DesktopEntries::byId(const QString& id) {
    if (id.isEmpty())
        return std::nullopt;
    // GIO looks the entry up by file name in the XDG data folders, so the suffix removed from ids
    // is added back.
    return takeEntry(g_desktop_app_info_new((id + QLatin1String(".desktop")).toUtf8().constData()));
}

std::optional<DesktopEntry> DesktopEntries::atPath(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    // The path is encoded as the file system expects, not as UTF-8.
    return takeEntry(g_desktop_app_info_new_from_filename(QFile::encodeName(path).constData()));
}

std::optional<DesktopEntry> DesktopEntries::match(const WindowClass& window,
                                                  const ProcFs::ExecutableNames& program) const {
    // Entries are tried in snapshot order, so among equal matches the first in the installed list
    // wins.
    const auto first = [this](auto&& matches) -> std::optional<DesktopEntry> {
        for (const DesktopEntry& entry : m_entries) {
            if (matches(entry))
                return entry;
        }
        return std::nullopt;
    };
    const auto firstOf = [&](const QString& wanted, auto field,
                             Qt::CaseSensitivity cs) -> std::optional<DesktopEntry> {
        // An empty key never matches, so a window without a class does not pair with entries that
        // have no startup class.
        if (wanted.isEmpty())
            return std::nullopt;
        return first(
            [&](const DesktopEntry& entry) { return QString::compare(field(entry), wanted, cs) == 0; });
    };
    const auto id = [](const DesktopEntry& entry) { return entry.id; };
    const auto startupClass = [](const DesktopEntry& entry) { return entry.startupWMClass; };

    // The GTK id must equal an entry id exactly; class and instance ignore case against the
    // startup class only for a lowercased window class.
    if (auto entry = firstOf(window.gtkApplicationId, id, Qt::CaseSensitive))
        return entry;
    for (const QString& name : {window.className, window.instance}) {
        if (auto entry =
                firstOf(name, startupClass, window.lowercased ? Qt::CaseInsensitive : Qt::CaseSensitive))
            return entry;
    }
    for (const QString& name : {window.className, window.instance}) {
        // Entry ids compare without case, e.g. class "Foo" finds id "foo".
        if (auto entry = firstOf(name, id, Qt::CaseInsensitive))
            return entry;
    }
    // Several entries may start the same program; one meant for the menus that starts the program
    // itself (not its settings dialog) is the better guess.
    for (const QString& name : {program.calledAs, program.executable}) {
        if (name.isEmpty())
            continue;
        const auto runs = [&](const DesktopEntry& entry) { return entry.executable == name; };
        // Each name goes through all three passes before the next is tried, so any entry running
        // the called-as name beats a plain, visible entry for the executable.
        if (auto entry = first([&](const DesktopEntry& e) { return e.shown && e.plainCommand && runs(e); }))
            return entry;
        if (auto entry = first([&](const DesktopEntry& e) { return e.shown && runs(e); }))
            return entry;
        if (auto entry = first(runs))
            return entry;
    }
    return std::nullopt;
}

} // namespace marlek
