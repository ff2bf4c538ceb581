#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// Every refusal is tried against a run folder narrowed to `inner`, so that what must survive can
// lie in `outer`, still inside the real run folder: a broken guard removes nothing of anyone's.
class RemoveTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = test::runFolder() + QStringLiteral("/remove-tree");
        inner = base + QStringLiteral("/inner");
        outer = base + QStringLiteral("/outer");
        for (const QString& folder : {inner, outer}) {
            ASSERT_TRUE(test::writeFile(folder + QStringLiteral("/keep/.hidden"), "hidden"));
            ASSERT_TRUE(test::writeFile(folder + QStringLiteral("/keep/deeper/file"), "file"));
        }
        // Named like the run folder, but beside it.
        ASSERT_TRUE(test::writeFile(inner + QStringLiteral("-sibling/file"), "file"));
        ASSERT_TRUE(QFile::link(outer, inner + QStringLiteral("/link-out")));
        ASSERT_TRUE(QDir::setCurrent(outer));
        test::setRunFolder(inner);
    }
    void TearDown() override {
        test::setRunFolder(realRun);
        QDir::setCurrent(previousCurrent);
        EXPECT_TRUE(test::removeTree(base));
    }

    ::testing::AssertionResult outerIntact() const {
        for (const char* file : {"/keep/.hidden", "/keep/deeper/file"}) {
            if (!QFileInfo::exists(outer + QLatin1String(file)))
                return ::testing::AssertionFailure() << outer.toStdString() << file << " is gone";
        }
        return ::testing::AssertionSuccess();
    }

    const QString realRun = test::runFolder();
    const QString previousCurrent = QDir::currentPath();
    QString base, inner, outer;
};

TEST_F(RemoveTreeTest, RefusesEmptyRelativeAndOutsidePaths) {
    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        // An empty path stands for the current folder (here `outer`; under ctest, the build's).
        {"empty", QString()},
        {"relative", QStringLiteral("keep")},
        {"the current folder", QStringLiteral(".")},
        {"the parent folder", QStringLiteral("..")},
        {"the root", QStringLiteral("/")},
        {"the run folder itself", inner},
        {"the run folder with a slash", inner + QStringLiteral("/")},
        {"out again through ..", inner + QStringLiteral("/../outer")},
        {"a folder named like the run folder", inner + QStringLiteral("-sibling")},
        {"outside the run folder", outer},
        {"through a link that leads out", inner + QStringLiteral("/link-out/keep")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(test::removeTree(c.path));
        EXPECT_TRUE(outerIntact());
    }
    EXPECT_TRUE(QFileInfo::exists(inner + QStringLiteral("-sibling/file")));
    EXPECT_TRUE(QFileInfo::exists(inner + QStringLiteral("/keep/deeper/file")));
}

TEST_F(RemoveTreeTest, RemovesWhatLiesInsideButNeverWhatALinkPointsTo) {
    // A link inside a removed tree goes by itself.
    ASSERT_TRUE(QFile::link(outer + QStringLiteral("/keep"), inner + QStringLiteral("/keep/deeper/link")));
    EXPECT_TRUE(test::removeTree(inner + QStringLiteral("/keep")));
    EXPECT_FALSE(QFileInfo::exists(inner + QStringLiteral("/keep")));
    EXPECT_TRUE(outerIntact());

    // So does a link named directly, also one whose target is gone.
    EXPECT_TRUE(test::removeTree(inner + QStringLiteral("/link-out")));
    EXPECT_FALSE(QFileInfo(inner + QStringLiteral("/link-out")).isSymLink());
    EXPECT_TRUE(outerIntact());
    ASSERT_TRUE(QFile::link(inner + QStringLiteral("/nowhere"), inner + QStringLiteral("/dangling")));
    EXPECT_TRUE(test::removeTree(inner + QStringLiteral("/dangling")));
    EXPECT_FALSE(QFileInfo(inner + QStringLiteral("/dangling")).isSymLink());

    // A single file, and a path where nothing is.
    ASSERT_TRUE(test::writeFile(inner + QStringLiteral("/single"), "x"));
    EXPECT_TRUE(test::removeTree(inner + QStringLiteral("/single")));
    EXPECT_FALSE(QFileInfo::exists(inner + QStringLiteral("/single")));
    EXPECT_TRUE(test::removeTree(inner + QStringLiteral("/never/was")));
}

TEST(Files, WriteCreatesFoldersAndReadNamesWhatItCouldNotRead) {
    const QString path = test::runFolder() + QStringLiteral("/files/a/b/c.txt");
    ASSERT_TRUE(test::writeFile(path, "first, longer"));
    ASSERT_TRUE(test::writeFile(path, "second"));
    EXPECT_EQ(test::readFile(path), "second");

    const QByteArray missing = test::readFile(test::runFolder() + QStringLiteral("/files/missing"));
    EXPECT_TRUE(missing.startsWith("<cannot read ")) << missing.toStdString();
    EXPECT_TRUE(missing.contains("/files/missing")) << missing.toStdString();
    // A file cannot stand where a folder is needed.
    EXPECT_FALSE(test::writeFile(path + QStringLiteral("/inside"), "x"));
    EXPECT_TRUE(test::removeTree(test::runFolder() + QStringLiteral("/files")));
}

} // namespace
