// Putting a finished download in place of the installed copy, with moves that fail on purpose: the
// installed copy must survive every failure.
#include "ai/ModelDownloader.h"
#include "ai/ModelStore.h"
#include "support/Files.h"
#include "support/Languages.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

LocalModel model() {
    LocalModel m;
    m.id = QStringLiteral("test-org/Replaced");
    return m;
}

// Moves by renaming, except the moves the test names, which fail as a full disk would.
struct ScriptedMoves {
    QList<std::pair<QString, QString>> failing;
    QList<std::pair<QString, QString>> tried;

    detail::MoveFolder mover() {
        return [this](const QString& from, const QString& to) {
            tried.append({from, to});
            if (failing.contains(std::pair{from, to}))
                return std::make_error_code(std::errc::no_space_on_device);
            return detail::renameFolder(from, to);
        };
    }
};

class ModelInstallTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::removeTree(ModelStore::modelsFolder())); }
    void TearDown() override { EXPECT_TRUE(test::removeTree(ModelStore::modelsFolder())); }

    // A copy in `folder`: its one file says which, and a marker unless `complete` is false.
    static ::testing::AssertionResult writeCopy(const QString& folder, const QByteArray& which,
                                                bool complete = true) {
        if (auto written = test::writeFile(folder + "/config.json", which); !written)
            return written;
        return complete ? test::writeFile(folder + "/" + ModelStore::markerName, {})
                        : ::testing::AssertionSuccess();
    }

    // Which copy is installed: its file, or "none" without the marker.
    static QByteArray installed() {
        return ModelStore::isInstalled(model())
                   ? test::readFile(ModelStore::modelFolder(model()) + "/config.json")
                   : QByteArray("none");
    }

    const QString work = ModelStore::workFolder(model());
    const QString target = ModelStore::modelFolder(model());
    const QString previous = ModelStore::previousFolder(model());
};

TEST_F(ModelInstallTest, TheNewCopyReplacesTheOldOneAndNothingIsLeftAside) {
    for (const bool hadCopy : {false, true}) {
        SCOPED_TRACE(hadCopy ? "over an installed copy" : "first install");
        ASSERT_TRUE(test::removeTree(ModelStore::modelsFolder()));
        if (hadCopy) {
            ASSERT_TRUE(writeCopy(target, "old"));
            ASSERT_TRUE(test::writeFile(target + "/only-in-the-old.bin", "x"));
        }
        ASSERT_TRUE(writeCopy(work, "new", false));
        ScriptedMoves moves;
        detail::installWorkFolder(work, model(), moves.mover());
        EXPECT_EQ(installed(), "new");
        EXPECT_FALSE(QFileInfo::exists(target + "/only-in-the-old.bin"));
        EXPECT_FALSE(QFileInfo::exists(work));
        EXPECT_FALSE(QFileInfo::exists(previous));
    }
}

TEST_F(ModelInstallTest, WhenAMoveFailsTheInstalledCopyStaysOrComesBack) {
    const test::English english;
    struct Case {
        const char* why;
        bool leftoverAside;                      // a replacement that never finished left a copy aside
        QList<std::pair<QString, QString>> fail; // the moves that fail
        QByteArray installedAfter;
        bool oldCopyLeftAside;
    };
    const QString w = work, t = target, p = previous;
    const Case cases[] = {
        {"the old copy cannot be moved aside", false, {{t, p}}, "old", false},
        {"the new copy cannot be moved in", false, {{w, t}}, "old", false},
        {"neither the new copy nor the old one can be moved in", false, {{w, t}, {p, t}}, "none", true},
        {"a copy left aside by an unfinished replacement comes back", true, {{w, t}}, "left aside", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(test::removeTree(ModelStore::modelsFolder()));
        ASSERT_TRUE(writeCopy(c.leftoverAside ? previous : target, c.leftoverAside ? "left aside" : "old"));
        ASSERT_TRUE(writeCopy(work, "new", false));
        ScriptedMoves moves;
        moves.failing = c.fail;
        try {
            detail::installWorkFolder(work, model(), moves.mover());
            ADD_FAILURE() << "expected a DownloadError";
        } catch (const DownloadError& error) {
            // When the old copy could not come back, the message says where it is.
            EXPECT_EQ(
                QString::fromUtf8(error.what()).contains("the earlier copy stays in \"" + previous + "\""),
                c.oldCopyLeftAside)
                << error.what();
        }
        EXPECT_EQ(installed(), c.installedAfter);
        // Nothing is lost: the old copy is in place, or still aside when even that move failed.
        EXPECT_EQ(test::readFile((c.oldCopyLeftAside ? previous : target) + "/config.json"),
                  c.leftoverAside ? "left aside" : "old");
        // The new copy is still whole where it was, for the downloader to clean up.
        EXPECT_EQ(test::readFile(work + "/config.json"), "new");
    }
}

// The copy a replacement that never finished left aside is older than an installed one.
TEST_F(ModelInstallTest, AStaleCopyAsideGoesWhenAnInstalledOneExists) {
    ASSERT_TRUE(writeCopy(previous, "stale"));
    ASSERT_TRUE(writeCopy(target, "old"));
    ASSERT_TRUE(writeCopy(work, "new", false));
    ScriptedMoves moves;
    detail::installWorkFolder(work, model(), moves.mover());
    EXPECT_EQ(installed(), "new");
    EXPECT_FALSE(QFileInfo::exists(previous));
    EXPECT_EQ(moves.tried, (QList<std::pair<QString, QString>>{{target, previous}, {work, target}}));
}

} // namespace
