/*
 * Tests where Paths puts the program's folders and files, how it shows them, and how it moves
 * files from earlier locations. Each getter follows its XDG variable when that variable holds an
 * absolute path, and otherwise falls back to the matching folder under Paths::home(). Shown paths
 * write the home folder as a tilde. moveEarlierFolders carries models and the action log from the
 * earlier folders into the current ones. The EarlierFoldersTest fixture wipes ~/Library and the
 * current models and logs folders before and after each test, so each test starts from an empty
 * tree.
 */
#include "platform/Paths.h"

#include "support/Environment.h"
#include "support/Files.h"

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace marlek;
using test::readFile;
using test::writeFile;

namespace {

TEST(Paths, FoldersFollowTheXdgVariablesWithTheirDefaultsUnderHome) {
    const QString home = Paths::home();
    // underHome and underVariable are suffixes: one is appended to the home folder, the other to
    // the variable's value.
    struct Case {
        const char* variable;
        std::function<QString()> path;
        const char* underHome; // with the variable unset or relative
        const char* underVariable;
    };
    // logsFolder and actionLog both follow XDG_STATE_HOME, so that variable appears twice.
    const Case cases[] = {
        {"XDG_DATA_HOME", Paths::modelsFolder, "/.local/share/MARLEK Vesk/Models", "/MARLEK Vesk/Models"},
        {"XDG_STATE_HOME", Paths::actionLog, "/.local/state/MARLEK Vesk/actions.log",
         "/MARLEK Vesk/actions.log"},
        {"XDG_STATE_HOME", Paths::logsFolder, "/.local/state/MARLEK Vesk", "/MARLEK Vesk"},
        {"XDG_CONFIG_HOME", Paths::defaultsFile, "/.config/MARLEK Vesk/defaults.json",
         "/MARLEK Vesk/defaults.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        {
            // The trailing slash in the value is dropped, so "/tmp/vesk-xdg/" plus "/MARLEK
            // Vesk/Models" gives "/tmp/vesk-xdg/MARLEK Vesk/Models" with no doubled slash.
            test::ScopedEnvironment set(c.variable, QByteArray("/tmp/vesk-xdg/"));
            EXPECT_EQ(c.path(), QStringLiteral("/tmp/vesk-xdg") + QString::fromUtf8(c.underVariable));
        }
        // An empty optional stands for the variable being unset and an empty QByteArray for it
        // being set but empty. A relative value is ignored like the other two, so each must give
        // the home default, such as home + "/.config/MARLEK Vesk/defaults.json".
        for (const std::optional<QByteArray>& ignored :
             {std::optional<QByteArray>(), std::optional(QByteArray()),
              std::optional(QByteArray("relative/path"))}) {
            test::ScopedEnvironment set(c.variable, ignored);
            EXPECT_EQ(c.path(), home + QString::fromUtf8(c.underHome));
        }
    }
}

TEST(Paths, ShownPathsWriteTheHomeFolderAsTilde) {
    const QString home = Paths::home();
    EXPECT_EQ(Paths::shown(home + QStringLiteral("/.local/share/MARLEK Vesk/Models")),
              QStringLiteral("~/.local/share/MARLEK Vesk/Models"));
    // The home folder itself becomes a bare tilde, with no trailing slash.
    EXPECT_EQ(Paths::shown(home), QStringLiteral("~"));
    // Only a whole folder name: a sibling whose name begins like the home folder stays as it is.
    EXPECT_EQ(Paths::shown(home + QStringLiteral("-other/x")), home + QStringLiteral("-other/x"));
    // A path outside the home folder comes back unchanged.
    EXPECT_EQ(Paths::shown(QStringLiteral("/srv/models")), QStringLiteral("/srv/models"));
}

class EarlierFoldersTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Removing ~/Library as a whole also clears the earlier folders, which the assertions after a
    // move show sit under it.
    static void clear() {
        for (const QString& folder :
             {Paths::home() + QStringLiteral("/Library"), Paths::modelsFolder(), Paths::logsFolder()})
            ASSERT_TRUE(test::removeTree(folder));
    }
    // oldModel and newModel give a model's folder in the earlier and in the current models folder.
    static QString oldModel(const QString& name) { return Paths::earlierModelsFolder() + u'/' + name; }
    static QString newModel(const QString& name) { return Paths::modelsFolder() + u'/' + name; }
};

// Both a complete model and a ".partial" download count as models, so the expected count is 2.
TEST_F(EarlierFoldersTest, ModelsAndTheLogMoveOnceAndTheEmptiedLibraryGoes) {
    ASSERT_TRUE(writeFile(oldModel("mlx-community__Qwen3-4B-4bit/.complete"), ""));
    ASSERT_TRUE(writeFile(oldModel("mlx-community__Qwen3-4B-4bit/model.safetensors"), "weights"));
    ASSERT_TRUE(writeFile(oldModel("mlx-community__Qwen3-1.7B-4bit.partial/config.json"), "{}"));
    // The rotated ".1" file moves along with the log itself.
    ASSERT_TRUE(writeFile(Paths::earlierLogsFolder() + "/actions.log", "new line\n"));
    ASSERT_TRUE(writeFile(Paths::earlierLogsFolder() + "/actions.log.1", "old line\n"));

    const Paths::Moved moved = Paths::moveEarlierFolders();
    EXPECT_EQ(moved.models, 2);
    EXPECT_TRUE(moved.log);
    // On failure the list of paths left behind is printed, joined by spaces.
    EXPECT_TRUE(moved.left.isEmpty()) << moved.left.join(u' ').toStdString();
    EXPECT_EQ(readFile(newModel("mlx-community__Qwen3-4B-4bit/model.safetensors")), "weights");
    EXPECT_TRUE(QFileInfo::exists(newModel("mlx-community__Qwen3-4B-4bit/.complete")));
    EXPECT_EQ(readFile(newModel("mlx-community__Qwen3-1.7B-4bit.partial/config.json")), "{}");
    EXPECT_EQ(readFile(Paths::actionLog()), "new line\n");
    EXPECT_EQ(readFile(Paths::actionLog() + ".1"), "old line\n");
    // Once everything has moved out, ~/Library holds nothing else, so it is removed too.
    EXPECT_FALSE(QFileInfo::exists(Paths::home() + "/Library"));

    // A second start finds nothing to move and creates nothing.
    const Paths::Moved again = Paths::moveEarlierFolders();
    EXPECT_EQ(again.models, 0);
    EXPECT_FALSE(again.log);
    EXPECT_FALSE(QFileInfo::exists(Paths::home() + "/Library"));
}

TEST_F(EarlierFoldersTest, NothingIsOverwrittenAndWhatCannotMoveStays) {
    // The same model downloaded again since, and a log written since: both stay as they are, and
    // the earlier copies stay where they were rather than being lost.
    ASSERT_TRUE(writeFile(oldModel("a__model/weights"), "earlier"));
    ASSERT_TRUE(writeFile(newModel("a__model/weights"), "later"));
    ASSERT_TRUE(writeFile(oldModel("b__model/weights"), "only earlier"));
    ASSERT_TRUE(writeFile(Paths::earlierLogsFolder() + "/actions.log", "earlier log\n"));
    ASSERT_TRUE(writeFile(Paths::actionLog(), "later log\n"));
    // Something of the user's own under ~/Library keeps that folder.
    ASSERT_TRUE(writeFile(Paths::home() + "/Library/notes.txt", "mine"));

    const Paths::Moved moved = Paths::moveEarlierFolders();
    // Only b__model moves, so models is 1. a__model's clash adds its earlier folder, not its
    // files, to left. The log's clash leaves log false and adds the earlier log file to left,
    // after the model.
    EXPECT_EQ(moved.models, 1);
    EXPECT_FALSE(moved.log);
    EXPECT_EQ(moved.left, (QStringList{oldModel("a__model"), Paths::earlierLogsFolder() + "/actions.log"}));
    EXPECT_EQ(readFile(newModel("a__model/weights")), "later");
    EXPECT_EQ(readFile(oldModel("a__model/weights")), "earlier");
    EXPECT_EQ(readFile(newModel("b__model/weights")), "only earlier");
    EXPECT_EQ(readFile(Paths::actionLog()), "later log\n");
    EXPECT_EQ(readFile(Paths::earlierLogsFolder() + "/actions.log"), "earlier log\n");
    EXPECT_EQ(readFile(Paths::home() + "/Library/notes.txt"), "mine");
}

TEST_F(EarlierFoldersTest, WithoutEarlierFoldersNothingHappens) {
    const Paths::Moved moved = Paths::moveEarlierFolders();
    EXPECT_EQ(moved.models, 0);
    EXPECT_FALSE(moved.log);
    EXPECT_TRUE(moved.left.isEmpty());
    // With no earlier folders, the move creates neither ~/Library nor the current models folder.
    EXPECT_FALSE(QFileInfo::exists(Paths::home() + "/Library"));
    EXPECT_FALSE(QFileInfo::exists(Paths::modelsFolder()));
}

} // namespace
