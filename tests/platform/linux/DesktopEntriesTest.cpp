/*
 * Checks how desktop entries map to app-store category names, how they are matched to windows and
 * running programs, and how installed .desktop files are read. The first two tests build a
 * DesktopEntries list from hand-made entries. The fixture instead writes real entries, executables
 * and an icon into the test's XDG data folder once per suite, then waits until GIO lists them.
 * X11Workspace look-ups are then checked against those entries with no display at all. Other
 * suites write into the same folder, so list checks keep only the ids written here.
 */
#include "platform/linux/DesktopEntries.h"

#include "platform/linux/x11/X11Workspace.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// Builds an entry whose path is /apps/<id>.desktop and whose name is the id. An empty
// startupWMClass or executable stands for an entry with no StartupWMClass or no program. By
// default the entry is shown and starts its program without options.
DesktopEntry entry(QString id, QString startupWMClass = {}, QString executable = {}, bool shown = true,
                   bool plainCommand = true) {
    return DesktopEntry{.id = id,
                        .path = QStringLiteral("/apps/%1.desktop").arg(id),
                        .name = id,
                        .startupWMClass = std::move(startupWMClass),
                        .executable = std::move(executable),
                        .shown = shown,
                        .plainCommand = plainCommand};
}

} // namespace

// Each row of the table is tried in order, so a list that fits several rows gets the earliest one.
// For example, "Office;Finance;" yields productivity, while "Finance;" alone yields business.
// "Network;WebBrowser;" fits no row and yields nothing.
TEST(DesktopEntriesTest, CategoriesMapToTheFirstMatchingRow) {
    struct Case {
        QString categories;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"Game;ActionGame;", "public.app-category.games"},
        {"Network;InstantMessaging;", "public.app-category.social-networking"},
        {"Network;VideoConference;Chat;", "public.app-category.social-networking"},
        {"AudioVideo;Audio;Sequencer;", "public.app-category.music"},
        {"AudioVideo;Audio;Music;", "public.app-category.music"},
        // Audio without a production category is a player.
        {"AudioVideo;Audio;Player;", "public.app-category.video"},
        {"AudioVideo;Audio;", "public.app-category.video"},
        {"AudioVideo;Video;Player;", "public.app-category.video"},
        {"Graphics;Photography;", "public.app-category.photography"},
        {"Graphics;VectorGraphics;", "public.app-category.graphics-design"},
        {"System;TerminalEmulator;", "public.app-category.developer-tools"},
        {"Development;IDE;", "public.app-category.developer-tools"},
        {"Office;Spreadsheet;", "public.app-category.productivity"},
        {"Network;Email;", "public.app-category.productivity"},
        {"Office;Finance;", "public.app-category.productivity"},
        {"Finance;", "public.app-category.business"},
        {"Utility;TextEditor;", "public.app-category.utilities"},
        {"System;FileManager;", "public.app-category.utilities"},
        {"Network;WebBrowser;", std::nullopt},
        {"", std::nullopt},
        // Names are compared exactly.
        {"game;", std::nullopt},
    };
    // SCOPED_TRACE labels any failure with the category string, so a failing row can be found
    // among the cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.categories.toStdString());
        // SkipEmptyParts drops the empty item after the trailing semicolon. An empty string
        // therefore becomes an empty list, which maps to nothing.
        EXPECT_EQ(categoryForDesktopCategories(c.categories.split(u';', Qt::SkipEmptyParts)), c.expected);
    }
}

// One list serves every case. The cases walk down the order of trust: the GTK application id, then
// StartupWMClass against the instance or class, then the entry id ignoring case, then the program
// names. Among entries that run the same program, a shown entry beats a hidden one, and one that
// starts it without options beats one listed earlier.
TEST(DesktopEntriesTest, WindowsAreMatchedToEntriesInOrderOfTrust) {
    // The two pad entries are listed with the settings entry first. The program case then shows
    // that plainCommand, not list order, picks org.example.Pad.
    const DesktopEntries entries({
        entry(QStringLiteral("org.example.Editor"), QStringLiteral("EditorMain"), QStringLiteral("editor")),
        entry(QStringLiteral("org.example.Viewer"), {}, QStringLiteral("viewer")),
        entry(QStringLiteral("viewer-helper"), {}, QStringLiteral("viewer"), false),
        entry(QStringLiteral("Mixer"), {}, QStringLiteral("mixer-bin")),
        entry(QStringLiteral("hidden-tool"), {}, QStringLiteral("tool"), false),
        // A settings dialog's entry before the application's own, both starting one program.
        entry(QStringLiteral("org.example.Pad-settings"), {}, QStringLiteral("pad"), true, false),
        entry(QStringLiteral("org.example.Pad"), {}, QStringLiteral("pad")),
    });
    struct Case {
        const char* name;
        WindowClass window;
        ProcFs::ExecutableNames program;
        std::optional<QString> expected;
    };
    // The window is given as application id, instance, class and an optional flag saying the
    // window manager lowered the class. In the first case the class alone would pick the Editor by
    // its StartupWMClass, but the application id names the Viewer and wins.
    const Case cases[] = {
        {"GTK application id first",
         {QStringLiteral("org.example.Viewer"), QStringLiteral("editormain"), QStringLiteral("EditorMain")},
         {},
         QStringLiteral("org.example.Viewer")},
        {"StartupWMClass against the class",
         {{}, QStringLiteral("x"), QStringLiteral("EditorMain")},
         {},
         QStringLiteral("org.example.Editor")},
        {"StartupWMClass against the instance",
         {{}, QStringLiteral("EditorMain"), QStringLiteral("Other")},
         {},
         QStringLiteral("org.example.Editor")},
        {"StartupWMClass is compared exactly",
         {{}, QStringLiteral("editormain"), QStringLiteral("Editormain")},
         {},
         std::nullopt},
        {"StartupWMClass ignoring case when the window manager lowered the class",
         {{}, QStringLiteral("editormain"), QStringLiteral("editormain"), true},
         {},
         QStringLiteral("org.example.Editor")},
        {"entry id ignoring case",
         {{}, QStringLiteral("mixer"), QStringLiteral("MIXER")},
         {},
         QStringLiteral("Mixer")},
        {"entry id against a reverse-DNS class",
         {{}, QStringLiteral("x"), QStringLiteral("Org.Example.Viewer")},
         {},
         QStringLiteral("org.example.Viewer")},
        {"the program, preferring a shown entry",
         {{}, QStringLiteral("v"), QStringLiteral("V")},
         {QStringLiteral("viewer"), QStringLiteral("viewer")},
         QStringLiteral("org.example.Viewer")},
        {"the program, preferring the entry that starts it without options",
         {{}, QStringLiteral("pad"), QStringLiteral("pad")},
         {QStringLiteral("pad"), QStringLiteral("pad")},
         QStringLiteral("org.example.Pad")},
        {"the name it was called by before the binary's own",
         {{}, QStringLiteral("v"), QStringLiteral("V")},
         {QStringLiteral("python3.11"), QStringLiteral("editor")},
         QStringLiteral("org.example.Editor")},
        {"a hidden entry when no other runs the program",
         {},
         {QStringLiteral("tool"), {}},
         QStringLiteral("hidden-tool")},
        {"nothing matches",
         {{}, QStringLiteral("a"), QStringLiteral("B")},
         {QStringLiteral("c"), QStringLiteral("d")},
         std::nullopt},
        {"empty names match nothing", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window and the running program's names are matched together; each case leaves empty
        // whichever side it does not test.
        const auto found = entries.match(c.window, c.program);
        // The found entry is reduced to its id so it compares directly with the expected optional.
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.expected);
    }
}

// Installed entries are read through GIO from the test's own XDG data folder.
class InstalledEntriesTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so every test here reads the same files. Each entry points at
    // an executable in ~/bin because GIO skips entries whose program is missing.
    static void SetUpTestSuite() {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/applications");
        // GIO skips entries whose program does not exist.
        const QByteArray bin = QDir::homePath().toUtf8() + "/bin";
        // The shell line is enough, because GIO only checks that the file exists and can be run.
        for (const char* program : {"/vesk-sample", "/quiet"}) {
            ASSERT_TRUE(test::writeFile(QString::fromUtf8(bin + program), "#!/bin/sh\n"));
            QFile::setPermissions(QString::fromUtf8(bin + program), QFile::ReadOwner | QFile::ExeOwner);
        }
        // The --open argument makes this entry not plainCommand. The zh_TW name feeds the locale
        // test, and StartupWMClass lets installed() match it by window class.
        ASSERT_TRUE(
            test::writeFile(folder + QStringLiteral("/org.vesk.Sample.desktop"),
                            "[Desktop Entry]\nType=Application\nName=Sample\nName[zh_TW]=範例\nExec=" + bin +
                                "/vesk-sample --open\n"
                                "Categories=Office;Calendar;\nStartupWMClass=VeskSample\nIcon=" +
                                iconPath().toUtf8() + "\n"));
        // NoDisplay=true makes this entry hidden (shown is false). It has no Icon, so its icon
        // look-up comes back null.
        ASSERT_TRUE(test::writeFile(folder + QStringLiteral("/vesk-quiet.desktop"),
                                    "[Desktop Entry]\nType=Application\nName=Quiet\nExec=" + bin +
                                        "/quiet\nNoDisplay=true\n"));
        // What the desktop's menus offer: shown entries, but not hidden ones, nor those meant only
        // for another desktop (the tests run with no desktop named).
        const std::pair<const char*, const char*> menuEntries[] = {
            {"vesk-apple", "Name=apple\n"},
            {"vesk-zeta", "Name=zeta\n"},
            {"vesk-hidden", "Name=Hidden\nHidden=true\n"},
            {"vesk-kde-only", "Name=KDE only\nOnlyShowIn=KDE;\n"},
        };
        // All four run the same quiet program and differ only in the lines given. The chooser test
        // checks which of them the menus list.
        for (const auto& [id, lines] : menuEntries)
            ASSERT_TRUE(test::writeFile(folder + u'/' + QString::fromUtf8(id) + QStringLiteral(".desktop"),
                                        QByteArray("[Desktop Entry]\nType=Application\nExec=") + bin +
                                            "/quiet\n" + lines));
        // The icon is saved at the path the Sample entry names, so iconForFile has a real image to
        // load.
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        image.save(iconPath());
        // GIO notices new entries on a thread of its own: a test that read the folder before this
        // one (in the same process) left it a copy that is only brought up to date a moment later.
        ASSERT_TRUE(test::waitUntil([] {
            // Both ids must resolve before any test runs; otherwise a stale GIO list could make
            // the first test fail.
            return DesktopEntries::byId(QStringLiteral("org.vesk.Sample")) &&
                   DesktopEntries::byId(QStringLiteral("vesk-quiet"));
        })) << "GIO never listed the entries";
    }

    // Also serves as a path to an existing file that is not a desktop entry.
    static QString iconPath() { return QDir::homePath() + QStringLiteral("/vesk-sample.png"); }
};

TEST_F(InstalledEntriesTest, ReadsTheFactsOfAnEntry) {
    const auto sample = DesktopEntries::byId(QStringLiteral("org.vesk.Sample"));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->name, QStringLiteral("Sample"));
    EXPECT_TRUE(sample->path.endsWith(QLatin1String("/applications/org.vesk.Sample.desktop")));
    EXPECT_EQ(sample->categories, (QStringList{QStringLiteral("Office"), QStringLiteral("Calendar")}));
    EXPECT_EQ(sample->category(), QStringLiteral("public.app-category.productivity"));
    EXPECT_EQ(sample->startupWMClass, QStringLiteral("VeskSample"));
    // The executable is only the program's file name, even though Exec gives a full path followed
    // by an option.
    EXPECT_EQ(sample->executable, QStringLiteral("vesk-sample"));
    EXPECT_TRUE(sample->shown);
    EXPECT_FALSE(sample->plainCommand) << "it passes --open";
    // Looking up by file path gives the same entry as looking up by id.
    EXPECT_EQ(DesktopEntries::atPath(sample->path), sample);

    const auto quiet = DesktopEntries::byId(QStringLiteral("vesk-quiet"));
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(quiet->shown);
    EXPECT_TRUE(quiet->plainCommand);
    EXPECT_EQ(quiet->executable, QStringLiteral("quiet"));

    EXPECT_FALSE(DesktopEntries::byId(QStringLiteral("org.vesk.Missing")));
    EXPECT_FALSE(DesktopEntries::atPath(QDir::homePath() + QStringLiteral("/nothing.desktop")));

    const DesktopEntries all = DesktopEntries::installed();
    // No application id is given, so the match relies on StartupWMClass equal to the class
    // "VeskSample".
    const auto found = all.match({{}, QStringLiteral("vesksample"), QStringLiteral("VeskSample")}, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, QStringLiteral("org.vesk.Sample"));
}

// The name follows the system's language, which the test main pins to one without translations.
TEST_F(InstalledEntriesTest, TheNameIsTheOneOfTheSystemsLanguage) {
    struct Case {
        const char* locale;
        QString name;
    };
    // The display name points at a host that cannot resolve, so the look-ups below must work with
    // no display.
    X11Workspace workspace(QByteArrayLiteral("vesk-no-such-host.invalid:97"));
    const Case cases[] = {
        {"zh_TW.UTF-8", QStringLiteral("範例")},
        {"en_US.UTF-8", QStringLiteral("Sample")},
        {"C.UTF-8", QStringLiteral("Sample")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Both variables are set for the case and restored when the loop turns. Each byId call
        // reads the entry again under the current locale.
        const test::ScopedEnvironment all("LC_ALL", QByteArray(c.locale));
        const test::ScopedEnvironment lang("LANG", QByteArray(c.locale));
        const auto sample = DesktopEntries::byId(QStringLiteral("org.vesk.Sample"));
        ASSERT_TRUE(sample);
        // en_US and C have no translated Name, so they fall back to the untranslated "Sample".
        EXPECT_EQ(sample->name, c.name);
        // What the protection list shows for an application that is not running.
        EXPECT_EQ(workspace.displayNameAtLocation(sample->path), c.name);
    }
}

// The look-ups of installed applications need no display.
TEST_F(InstalledEntriesTest, WorkspaceFindsInstalledApplicationsAndTheirIcons) {
    X11Workspace workspace(QByteArrayLiteral("vesk-no-such-host.invalid:97"));
    const auto location = workspace.urlForApplicationWithBundleIdentifier(QStringLiteral("org.vesk.Sample"));
    ASSERT_TRUE(location);
    // A location found by id leads back to the same id.
    EXPECT_EQ(workspace.bundleIdentifierAtLocation(*location), QStringLiteral("org.vesk.Sample"));
    EXPECT_FALSE(workspace.urlForApplicationWithBundleIdentifier(QStringLiteral("org.vesk.Missing")));
    // The icon file exists but is not an entry, so it has neither an id nor a display name.
    EXPECT_FALSE(workspace.bundleIdentifierAtLocation(iconPath()));
    EXPECT_FALSE(workspace.displayNameAtLocation(iconPath()));
    EXPECT_FALSE(workspace.displayNameAtLocation(QStringLiteral("/nowhere.desktop")));

    EXPECT_FALSE(workspace.iconForFile(*location).isNull());
    // vesk-quiet has no Icon line, so its icon comes back null.
    EXPECT_TRUE(
        workspace.iconForFile(*workspace.urlForApplicationWithBundleIdentifier(QStringLiteral("vesk-quiet")))
            .isNull());
    EXPECT_TRUE(workspace.iconForFile(QStringLiteral("/nowhere.desktop")).isNull());
}

// The chooser's list: the entries the menus show, by name ignoring case, each with its location.
TEST_F(InstalledEntriesTest, InstalledApplicationsAreTheMenusEntriesByName) {
    // The expected list is sorted by name ignoring case: apple, Sample, zeta. A case-sensitive
    // sort would put "Sample" first. vesk-quiet (NoDisplay), vesk-hidden (Hidden) and
    // vesk-kde-only (OnlyShowIn=KDE with no desktop named) are left out.
    X11Workspace workspace(QByteArrayLiteral("vesk-no-such-host.invalid:97"));
    // Only the entries written here: other tests of the same process write theirs into the same
    // folder, and those stay listed.
    const QSet<QString> written{"org.vesk.Sample", "vesk-quiet",  "vesk-apple",
                                "vesk-zeta",       "vesk-hidden", "vesk-kde-only"};
    QStringList ours;
    for (const InstalledApplication& app : workspace.installedApplications()) {
        if (!written.contains(app.bundleIdentifier))
            continue;
        ours << app.name + u'=' + app.bundleIdentifier;
        // Every listed location must lead back to the id it was listed under.
        EXPECT_EQ(workspace.bundleIdentifierAtLocation(app.location), app.bundleIdentifier);
    }
    EXPECT_EQ(ours, (QStringList{"apple=vesk-apple", "Sample=org.vesk.Sample", "zeta=vesk-zeta"}));
}
