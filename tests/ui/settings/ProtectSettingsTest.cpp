// The protection tab: the list in code-point order with each app's icon and name, removal, the
// menu of running apps not yet protected, and the file dialog over desktop entries.
#include "ui/settings/ProtectSettings.h"

#include "SettingsFixture.h"
#include "ui/kit/AppIcon.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace marlek {
namespace {

using test::SettingsTest;

// Fixture for the protection tab. Each test starts it with `open`, which builds a fresh tab over
// the fixture's model. The helpers then read the add menu the way the user would see it, and read
// the protected set back from the model rather than from the tab.
class ProtectSettingsTest : public SettingsTest {
protected:
    // Builds settings whose only change from the defaults is the protected set, and passes them to
    // `make` so that the model starts from them. Only then is the tab built, because it is
    // constructed on `*model`. A second call replaces `tab`, which destroys the previous tab.
    ProtectSettings& open(const QSet<QString>& protectedIDs = {}) {
        StopSettings settings;
        settings.options.protectedBundleIDs = protectedIDs;
        make(settings);
        tab = std::make_unique<ProtectSettings>(*model);
        tab->resize(520, 400);
        show(*tab);
        return *tab;
    }
    // The menu's items as the user sees them when it opens.
    QStringList menuTitles() {
        // `aboutToShow` is emitted first so that whatever the tab does when its menu opens has
        // already run before the actions are read.
        Q_EMIT tab->addMenu()->aboutToShow();
        QStringList titles;
        for (const QAction* item : tab->addMenu()->actions())
            titles << item->text();
        return titles;
    }
    // Opens the menu the same way `menuTitles` does, then returns the first action whose text
    // equals the title, or nullptr if no action matches.
    QAction* menuItem(const QString& title) {
        Q_EMIT tab->addMenu()->aboutToShow();
        for (QAction* item : tab->addMenu()->actions())
            if (item->text() == title)
                return item;
        return nullptr;
    }
    // Reads the set from the model's current settings, so the checks see what was stored, not what
    // the tab displays.
    QSet<QString> protectedIDs() const { return model->settings().options.protectedBundleIDs; }

    std::unique_ptr<ProtectSettings> tab;
};

// `sorted` orders by code point, not by case-insensitive or locale rules. Uppercase letters
// (U+0041 to U+005A) sort before lowercase ones, so "Com.a" and "Zeta" come before "alpha", and
// "com.A" comes before "com.a".
TEST_F(ProtectSettingsTest, IdentifiersAreSortedByCodePoint) {
    const QSet<QString> ids{"com.b", "com.a", "Com.a", "com.A", "Zeta", "alpha"};
    EXPECT_EQ(ProtectSettings::sorted(ids),
              (QStringList{"Com.a", "Zeta", "alpha", "com.A", "com.a", "com.b"}));
    // Beyond the first plane: U+1F600 comes after U+FF21, though its first UTF-16 unit is smaller.
    const QString fullWidthA = QString(QChar(0xFF21));
    // `fromUcs4` stores U+1F600 as a surrogate pair. Its first unit, 0xD83D, is below 0xFF21, so
    // comparing UTF-16 units would place the smile first.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    EXPECT_EQ(ProtectSettings::sorted({smile, fullWidthA}), (QStringList{fullWidthA, smile}));
}

// An installed app's row shows its localized name and takes its icon from its desktop entry. An
// identifier that isn't installed shows the identifier as its name and has no icon path. Two
// identifiers that differ only in case get separate rows.
TEST_F(ProtectSettingsTest, RowsShowTheInstalledAppOrTheBareIdentifier) {
    test::FakeApp editor;
    editor.bundleIdentifier = QStringLiteral("org.example.Editor");
    editor.localizedName = QStringLiteral("Text Editor");
    workspace->install(QStringLiteral("/usr/share/applications/org.example.Editor.desktop"), editor);
    ProtectSettings& protect = open({"org.example.Editor", "com.gone.App", "com.Gone.App"});

    // Code-point order again: 'G' (0x47) sorts before 'g' (0x67), so "com.Gone.App" is listed
    // first.
    EXPECT_EQ(protect.shownIDs(), (QStringList{"com.Gone.App", "com.gone.App", "org.example.Editor"}));
    struct Case {
        QString id;
        QString name;
        std::optional<QString> iconPath;
    };
    const Case cases[] = {
        {"org.example.Editor", "Text Editor", "/usr/share/applications/org.example.Editor.desktop"},
        {"com.gone.App", "com.gone.App", std::nullopt},
        {"com.Gone.App", "com.Gone.App", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        QWidget* row = protect.row(c.id);
        ASSERT_NE(row, nullptr);
        QStringList texts;
        // The labels are collected in child order, and each row is expected to hold exactly two:
        // the name, then the identifier.
        for (const QLabel* label : row->findChildren<QLabel*>())
            texts << label->text();
        EXPECT_EQ(texts, (QStringList{c.name, c.id}));
        const AppIcon* icon = row->findChild<AppIcon*>();
        ASSERT_NE(icon, nullptr);
        // An identifier with no installed app has an icon whose path is empty (std::nullopt), but
        // the row still has the icon widget, so every row keeps the same layout.
        EXPECT_EQ(icon->path(), c.iconPath);
        EXPECT_EQ(icon->size(), QSize(20, 20));
    }
}

// Each click on a row's tool button removes one identifier and writes the settings once, so two
// clicks make two writes. The last removal leaves an empty set both in the model and in what
// `StopSettings::load` reads back.
TEST_F(ProtectSettingsTest, RemovingTheLastEntryLeavesAnEmptyListAndAnEmptySet) {
    ProtectSettings& protect = open({"com.a", "com.b"});
    click(protect.row("com.a")->findChild<QToolButton*>());
    EXPECT_EQ(protectedIDs(), QSet<QString>{"com.b"});
    EXPECT_EQ(protect.shownIDs(), QStringList{"com.b"});

    click(protect.row("com.b")->findChild<QToolButton*>());

    EXPECT_TRUE(protectedIDs().isEmpty());
    EXPECT_TRUE(StopSettings::load().options.protectedBundleIDs.isEmpty());
    EXPECT_TRUE(protect.shownIDs().isEmpty());
    // `row` returns nullptr for an identifier that is no longer shown.
    EXPECT_EQ(protect.row("com.b"), nullptr);
    EXPECT_EQ(writes.size(), 2);
}

// The add menu lists running apps that aren't protected, and each item carries the app's pid as
// its data. Triggering an item protects that app's bundle identifier with one write, and the app
// drops out of the menu the next time it opens. After all three are added, the menu is empty and
// there have been three writes.
TEST_F(ProtectSettingsTest, TheAddMenuOffersTheRunningAppsNotYetProtected) {
    addApp("org.example.Zed", "Zed", {.pid = 501});
    addApp("org.example.Chat", "Chat", {.pid = 502});
    addApp("org.example.Music", "Music", {.pid = 503});
    ProtectSettings& protect = open();

    // Empty list: every running app, in the inventory's order (by name).
    EXPECT_EQ(menuTitles(), (QStringList{"Chat", "Music", "Zed"}));
    EXPECT_EQ(menuItem("Music")->data().toInt(), 503);

    menuItem("Music")->trigger();
    EXPECT_EQ(protectedIDs(), QSet<QString>{"org.example.Music"});
    EXPECT_EQ(protect.shownIDs(), QStringList{"org.example.Music"});
    EXPECT_EQ(menuTitles(), (QStringList{"Chat", "Zed"}));

    menuItem("Chat")->trigger();
    menuItem("Zed")->trigger();
    EXPECT_TRUE(menuTitles().isEmpty());
    EXPECT_EQ(writes.size(), 3);
}

TEST_F(ProtectSettingsTest, TheMenuKnowsTheAppsRunningWhenTheTabWasShown) {
    addApp("org.example.Chat", "Chat", {.pid = 502});
    ProtectSettings& protect = open();
    // Both changes happen after the tab was shown. Settling the clock lets any clock-driven
    // workspace updates run before the menu is checked.
    workspace->launch({.pid = 600, .bundleIdentifier = "org.example.Late", .localizedName = "Late"});
    workspace->exit(502);
    clock->settle();

    // Until the tab is shown again, the snapshot stands: the app that quit can still be added.
    EXPECT_EQ(menuTitles(), QStringList{"Chat"});
    menuItem("Chat")->trigger();
    EXPECT_EQ(protectedIDs(), QSet<QString>{"org.example.Chat"});

    // Hiding and showing the tab again takes a new snapshot. Chat has quit, and it is protected
    // now anyway, so only Late, launched with pid 600, is offered.
    protect.hide();
    show(protect);
    EXPECT_EQ(menuTitles(), QStringList{"Late"});
}

// Adding an identifier already in the set leaves the set unchanged, and no write is made.
TEST_F(ProtectSettingsTest, AddingAnIdentifierAlreadyProtectedWritesNothing) {
    addApp("org.example.Chat", "Chat", {.pid = 502});
    ProtectSettings& protect = open({"org.example.Chat"});
    protect.add("org.example.Chat");
    EXPECT_TRUE(writes.isEmpty());
}

// The chooser is built from the installed desktop entries, sorted by name, without "com.kept",
// which is already protected. Each identifier the user picks is added with its own write, in the
// order picked.
TEST_F(ProtectSettingsTest, TheChooserOffersInstalledAppsNotYetProtectedAndAddsEachChosenOne) {
    const QString folder = QStringLiteral("/usr/share/applications/");
    const std::pair<const char*, const char*> installed[] = {{"org.example.One", "Alpha"},
                                                             {"org.example.Two", "Beta"},
                                                             {"org.example.Three", "Gamma"},
                                                             {"com.kept", "Kept"}};
    for (const auto& [id, name] : installed) {
        test::FakeApp app;
        app.bundleIdentifier = QString::fromUtf8(id);
        app.localizedName = QString::fromUtf8(name);
        workspace->install(folder + QString::fromUtf8(id) + ".desktop", app);
    }
    ProtectSettings& protect = open({"com.kept"});
    // Scripts the fake dialog's answer: the user picks One and Three.
    dialogs->choices.push_back({"org.example.One", "org.example.Three"});

    click(protect.pickButton());

    ASSERT_EQ(dialogs->appChoices.size(), 1);
    const Dialogs::AppChoice& asked = dialogs->appChoices[0];
    EXPECT_EQ(asked.title, QStringLiteral("加入已安裝的 App"));
    QStringList offered;
    for (const InstalledApplication& app : asked.apps)
        offered << app.name + u'=' + app.bundleIdentifier;
    // By name, without the app already protected, each with the entry its icon comes from.
    EXPECT_EQ(offered,
              (QStringList{"Alpha=org.example.One", "Beta=org.example.Two", "Gamma=org.example.Three"}));
    EXPECT_EQ(asked.apps[0].location, folder + "org.example.One.desktop");
    // There is one write per picked identifier. The first holds only One beside "com.kept", and
    // the second adds Three.
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[0].options.protectedBundleIDs, (QSet<QString>{"com.kept", "org.example.One"}));
    EXPECT_EQ(writes[1].options.protectedBundleIDs,
              (QSet<QString>{"com.kept", "org.example.One", "org.example.Three"}));
    EXPECT_EQ(protect.shownIDs(), (QStringList{"com.kept", "org.example.One", "org.example.Three"}));
}

TEST_F(ProtectSettingsTest, CancellingTheChooserChangesNothing) {
    ProtectSettings& protect = open({"com.kept"});
    // With no answer scripted, the fake dialog behaves as if the user cancelled. It still records
    // that it was asked, and nothing is written.
    protect.pickApp(); // nothing scripted: the chooser is cancelled
    EXPECT_EQ(dialogs->appChoices.size(), 1);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(protectedIDs(), QSet<QString>{"com.kept"});
}

} // namespace
} // namespace marlek
