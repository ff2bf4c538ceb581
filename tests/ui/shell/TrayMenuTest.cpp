// The tray item's menu: its entries by the controller's state, in both languages, and what each
// entry does.
#include "ui/shell/TrayMenu.h"

#include "app/AppModel.h"
#include "app/Manual.h"
#include "platform/Defaults.h"
#include "support/FakeWorkspace.h"
#include "support/Files.h"
#include "support/Languages.h"
#include "support/Snapshots.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// Builds a menu on a fresh AppModel over empty in-memory defaults and a fake workspace, with
// actions that only append a word to calls, so a test reads what an entry did from that list.
class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::setStandard(std::make_shared<MemoryDefaults>());
        Workspace::setShared(workspace);
        // The model is made after the defaults and workspace are set, and TearDown drops it before
        // the workspace is cleared.
        model = std::make_unique<AppModel>();
    }
    void TearDown() override {
        model.reset();
        Workspace::setShared(nullptr);
    }

    // The entries as the user sees them: hidden ones left out, the scenario submenu written out
    // with its checked entry marked, the manual left out (it depends on files beside the program).
    static QStringList shown(const QMenu& menu) {
        QStringList entries;
        for (QAction* action : menu.actions()) {
            // The cast holds because every call passes a TrayMenu; the manual entry is left out
            // since its visibility depends on files beside the program.
            if (!action->isVisible() || action == static_cast<const TrayMenu&>(menu).manualEntry())
                continue;
            if (action->isSeparator()) {
                entries << "---";
            } else if (action->menu()) {
                QStringList items;
                for (QAction* item : action->menu()->actions())
                    items << (item->isChecked() ? "*" : "") + item->text();
                // A submenu becomes one line, as "Mode > Done for the day, *Focus, Before a
                // session, Free up memory, Tell it".
                entries << action->text() + " > " + items.join(", ");
            } else {
                entries << action->text();
            }
        }
        return entries;
    }

    std::unique_ptr<TrayMenu> makeMenu() {
        TrayMenu::Actions actions;
        actions.activateApplication = [this] { calls << "activate"; };
        actions.showPanel = [this] { calls << "show panel"; };
        actions.openSettings = [this] { calls << "settings"; };
        actions.quit = [this] { calls << "quit"; };
        // Each action only records a word, so tests see which callback ran and in what order.
        return std::make_unique<TrayMenu>(*model, actions);
    }

    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    std::unique_ptr<AppModel> model;
    QStringList calls;
};

TEST_F(TrayMenuTest, EntriesFollowTheStateInChinese) {
    test::Chinese chinese;
    const auto menu = makeMenu();
    // Idle with nothing quit: the restore entry is hidden and so left out of the list.
    EXPECT_EQ(shown(*menu), QStringList({"STOP：收工・全部關", "---",
                                         "情境 > *收工・全部關, 專心模式, 錄音／混音前, 釋放記憶體, 自己說",
                                         "---", "打開面板", "設定…", "結束 MARLEK Vesk"}));

    model->updateSettings([](StopSettings& settings) { settings.scenario = Scenario::focus; });
    // Three snapshots make the restore entry visible with the count 3 in its text.
    model->setLastQuit({test::snapshot(11, "a.one", "One"), test::snapshot(12, "a.two", "Two"),
                        test::snapshot(13, "a.three", "Three")});
    EXPECT_EQ(shown(*menu), QStringList({"STOP：專心模式", "恢復剛剛關掉的 3 個", "---",
                                         "情境 > 收工・全部關, *專心模式, 錄音／混音前, 釋放記憶體, 自己說",
                                         "---", "打開面板", "設定…", "結束 MARLEK Vesk"}));

    // Once they were reopened the entry goes.
    model->setLastQuit({});
    EXPECT_FALSE(menu->restoreEntry()->isVisible());
}

TEST_F(TrayMenuTest, EntriesFollowTheStateInEnglish) {
    test::English english;
    model->updateSettings([](StopSettings& settings) { settings.scenario = Scenario::focus; });
    // The state is set before the menu is made, so the menu reads it at construction as well.
    model->setLastQuit({test::snapshot(11, "a.one", "One")});
    const auto menu = makeMenu();
    EXPECT_EQ(shown(*menu),
              QStringList({"STOP: Focus", "Reopen the 1 just quit", "---",
                           "Mode > Done for the day, *Focus, Before a session, Free up memory, Tell it",
                           "---", "Open panel", "Settings…", "Quit MARLEK Vesk"}));
}

TEST_F(TrayMenuTest, NoEntryIsEverDisabledOrHasAShortcut) {
    const auto menu = makeMenu();
    const auto check = [](QMenu& checked) {
        for (QAction* action : checked.actions()) {
            // Qt counts a hidden entry as disabled.
            if (action->isVisible()) {
                EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
            }
            EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
            EXPECT_FALSE(action->text().contains(u'&')) << "no mnemonic: " << action->text().toStdString();
        }
    };
    // A quitting stage with one app quit, refreshed first, so the restore entry is visible when
    // the entries are checked.
    model->setStage(AppModel::Stage::quitting);
    model->setLastQuit({test::snapshot(11, "a.one", "One")});
    menu->refresh();
    check(*menu);
    // The scenario submenu is checked by the same rules.
    check(*menu->scenarioMenu());
}

TEST_F(TrayMenuTest, EachEntryDoesItsOneThing) {
    // A running app with a location, so a press has one app to put in the preview.
    workspace->add({.bundleIdentifier = QStringLiteral("org.example.editor"),
                    .localizedName = QStringLiteral("Editor"),
                    .bundleLocation = QStringLiteral("/apps/editor.desktop")});
    const auto menu = makeMenu();

    // The first entry activates the application, then presses (the preview stops before quitting).
    menu->stopEntry()->trigger();
    EXPECT_EQ(calls, QStringList({"activate"}));
    EXPECT_EQ(model->stage(), AppModel::Stage::preview);
    // Outside idle and done the press reaches the controller, which ignores it.
    menu->stopEntry()->trigger();
    EXPECT_EQ(model->stage(), AppModel::Stage::preview);
    // Back to idle, so the idle check after restoring shows the restore's own effect.
    model->cancel();

    // Reopening does not activate the application.
    model->setLastQuit({test::snapshot(11, "org.example.gone", "Gone")});
    calls.clear();
    menu->restoreEntry()->trigger();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(model->stage(), AppModel::Stage::idle);

    menu->showPanelEntry()->trigger();
    menu->settingsEntry()->trigger();
    menu->quitEntry()->trigger();
    EXPECT_EQ(calls, QStringList({"show panel", "settings", "quit"}));
    EXPECT_EQ(model->stage(), AppModel::Stage::idle) << "showing the panel never presses";
}

TEST_F(TrayMenuTest, ChoosingAScenarioWritesTheSettingsOnce) {
    const auto menu = makeMenu();
    int writes = 0;
    QObject::connect(model.get(), &AppModel::settingsChanged, [&] { ++writes; });
    QList<QAction*> items = menu->scenarioMenu()->actions();
    // Five scenarios; index 3 is the memory one, as the checks below show.
    ASSERT_EQ(items.size(), 5);

    items[3]->trigger();
    EXPECT_EQ(model->settings().scenario, Scenario::memory);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(items[3]->isChecked());
    EXPECT_EQ(StopSettings::load().scenario, Scenario::memory) << "saved at once";

    // The one already chosen changes nothing.
    items[3]->trigger();
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(items[3]->isChecked());
    // With no language scope set, the stop entry's text comes in Chinese and follows the chosen
    // scenario.
    EXPECT_EQ(menu->stopEntry()->text(), QStringLiteral("STOP：釋放記憶體"));
}

TEST_F(TrayMenuTest, TheManualEntryIsThereOnlyForTheLanguageWhoseManualExists) {
    // Only the Chinese manual beside the program.
    const QString folder = Manual::folder();
    // The folder must not exist beforehand, since the guard removes both the file and the folder.
    ASSERT_FALSE(QDir(folder).exists()) << "the test binary's folder has no manuals of its own";
    // fileName(false) is the Chinese manual's name, as the path opened below shows.
    const QString file = folder + "/" + Manual::fileName(false);
    ASSERT_TRUE(test::writeFile(file, "%PDF-1.4\n"));
    // The guard removes the file and folder even when an assertion below ends the test early.
    const auto removeFolder = qScopeGuard([&] {
        EXPECT_TRUE(QFile::remove(file));
        EXPECT_TRUE(QDir().rmdir(folder));
    });

    const auto menu = makeMenu();
    {
        test::Chinese chinese;
        // refresh() looks for the manual again, now that the file is written and the language is
        // set.
        menu->refresh();
        EXPECT_TRUE(menu->manualEntry()->isVisible());
        EXPECT_EQ(menu->manualEntry()->text(), "使用說明");
        menu->manualEntry()->trigger();
        // Triggering opens the file through the workspace, which the fake records as a local-file
        // URL.
        ASSERT_EQ(workspace->openedURLs().size(), 1);
        EXPECT_EQ(workspace->openedURLs().first(), QUrl::fromLocalFile(folder + "/MARLEK Vesk 使用說明.pdf"));
    }
    {
        test::English english;
        // The menu looks again each time it opens.
        Q_EMIT menu->aboutToShow();
        EXPECT_FALSE(menu->manualEntry()->isVisible());
    }
}

} // namespace
