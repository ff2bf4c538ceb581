/*
 * Checks the JSON file store of defaults: every supported value type must survive a fresh store on
 * the same path, values read as another type are absent, and values with no stored form are
 * refused. Each case works in a temporary folder whose nested subfolders the store has to create
 * itself. Write failures are set up by a WriteFailure pair of block and unblock steps run around
 * the changes, and afterwards memory and file must still agree. A file that cannot be parsed is
 * moved aside on the first write, while a path that exists but cannot be read is never touched:
 * the store runs session-only and warns once. Entries the store cannot decode must be written back
 * unchanged.
 */
#include "platform/Defaults.h"

#include "platform/JsonFileDefaults.h"
#include "platform/Paths.h"
#include "support/Fifo.h"
#include "support/Files.h"
#include "support/Messages.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <QTemporaryDir>
#include <QTimeZone>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace marlek;

namespace {

// The temporary folder is removed after each test, and the file sits two folders deep, so the
// first write must create both folders.
class JsonFileDefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/nested/folder/defaults.json"); }
};

TEST_F(JsonFileDefaultsTest, EveryTypeSurvivesANewStore) {
    // The milliseconds are included, so a round trip that drops them fails.
    const QDateTime when = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    const QVariantMap dates{{QStringLiteral("com.a"), when}, {QStringLiteral("com.b"), when.addSecs(60)}};
    // A map whose only key looks like the date wrapper, so the store must tell a stored date from
    // a map that merely resembles one.
    const QVariantMap lookalike{{QStringLiteral("$date"), QStringLiteral("not a date")}};
    const QVariantList list{QStringLiteral("x"), qint64(2), 2.5, false};
    {
        // The first store ends before the second opens, so the second store's readings come from
        // the file and not from memory.
        JsonFileDefaults store(path());
        ASSERT_TRUE(store.setValue(QStringLiteral("text"), QStringLiteral("zh")));
        ASSERT_TRUE(store.setValue(QStringLiteral("integer"), qint64(3)));
        // A whole number held as a double must stay a double: the integer reading of this key
        // below is absent.
        ASSERT_TRUE(store.setValue(QStringLiteral("whole double"), 3.0));
        ASSERT_TRUE(store.setValue(QStringLiteral("double"), 0.25));
        ASSERT_TRUE(store.setValue(QStringLiteral("bool"), true));
        // Bytes that start like JSON and also hold NUL and 0xff bytes, so the data cannot be kept
        // as plain text.
        ASSERT_TRUE(store.setValue(QStringLiteral("data"), QByteArray("{\"a\":1}\0\xff", 10)));
        ASSERT_TRUE(store.setValue(QStringLiteral("date"), when));
        ASSERT_TRUE(store.setValue(QStringLiteral("dates"), dates));
        ASSERT_TRUE(store.setValue(QStringLiteral("lookalike"), lookalike));
        ASSERT_TRUE(store.setValue(QStringLiteral("list"), list));
    }
    JsonFileDefaults store(path());
    EXPECT_EQ(store.string(QStringLiteral("text")), QStringLiteral("zh"));
    EXPECT_EQ(store.integer(QStringLiteral("integer")), 3);
    EXPECT_EQ(store.number(QStringLiteral("whole double")), 3.0);
    EXPECT_EQ(store.integer(QStringLiteral("whole double")), std::nullopt);
    EXPECT_EQ(store.number(QStringLiteral("double")), 0.25);
    EXPECT_EQ(store.boolean(QStringLiteral("bool")), true);
    EXPECT_EQ(store.data(QStringLiteral("data")), QByteArray("{\"a\":1}\0\xff", 10));
    EXPECT_EQ(store.date(QStringLiteral("date")), when);
    EXPECT_EQ(store.dictionary(QStringLiteral("dates")), dates);
    EXPECT_EQ(store.dictionary(QStringLiteral("lookalike")), lookalike);
    EXPECT_EQ(store.array(QStringLiteral("list")), list);
}

TEST_F(JsonFileDefaultsTest, ValuesOfAnotherTypeReadAsAbsent) {
    JsonFileDefaults store(path());
    ASSERT_TRUE(store.setValue(QStringLiteral("k"), qint64(1)));
    // A value is never converted to the asked type: an integer reads as absent when asked for as
    // text, boolean or data.
    EXPECT_EQ(store.string(QStringLiteral("k")), std::nullopt);
    EXPECT_EQ(store.boolean(QStringLiteral("k")), std::nullopt);
    EXPECT_EQ(store.data(QStringLiteral("k")), std::nullopt);
    EXPECT_EQ(store.string(QStringLiteral("missing")), std::nullopt);
    ASSERT_TRUE(store.setValue(QStringLiteral("k"), QStringLiteral("1")));
    EXPECT_EQ(store.integer(QStringLiteral("k")), std::nullopt);
    ASSERT_TRUE(store.removeValue(QStringLiteral("k")));
    EXPECT_EQ(store.value(QStringLiteral("k")), std::nullopt);
    // A fresh store on the same path shows that the removal reached the file.
    EXPECT_EQ(JsonFileDefaults(path()).value(QStringLiteral("k")), std::nullopt);
}

TEST_F(JsonFileDefaultsTest, RefusesValuesItCannotKeep) {
    JsonFileDefaults store(path());
    // QSize has no stored form, and neither does a map holding an empty QVariant; after both
    // refusals, k is still unset.
    EXPECT_FALSE(store.setValue(QStringLiteral("k"), QVariant::fromValue(QSize(1, 2))));
    EXPECT_FALSE(store.setValue(QStringLiteral("k"), QVariantMap{{QStringLiteral("a"), QVariant()}}));
    EXPECT_EQ(store.value(QStringLiteral("k")), std::nullopt);
}

// Ways a home refuses a write, each undone afterwards. Both hold for every user, root included,
// for whom a read-only folder is no obstacle.
struct WriteFailure {
    const char* name;
    std::function<void(const QString& folder)> block;
    std::function<void(const QString& folder)> unblock;
};

// The file's folder cannot be made: a file stands in its place.
const WriteFailure folderTaken{"a file where the folder belongs",
                               [](const QString& folder) {
                                   // The real folder is moved aside so that it can come back
                                   // later, and a plain file takes its name, so the store can
                                   // neither create the folder nor write inside it.
                                   ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
                                   ASSERT_TRUE(test::writeFile(folder, "in the way"));
                               },
                               [](const QString& folder) {
                                   ASSERT_TRUE(QFile::remove(folder));
                                   ASSERT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder));
                               }};

// The disk takes no more bytes: this process may not grow a file past a few bytes, as with a full
// disk, and is told so by an error instead of a signal.
const WriteFailure diskFull{"a full disk",
                            [](const QString&) {
                                // With SIGXFSZ ignored, growing a file past the limit makes the
                                // write fail with an error instead of ending the process.
                                std::signal(SIGXFSZ, SIG_IGN);
                                rlimit limit{};
                                ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
                                // Only the soft limit drops, to 8 bytes, which is smaller than any
                                // document; the hard limit stays as it was so that unblock can
                                // raise the soft limit back.
                                limit.rlim_cur = 8;
                                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
                            },
                            [](const QString&) {
                                rlimit limit{};
                                ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
                                limit.rlim_cur = limit.rlim_max;
                                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
                                std::signal(SIGXFSZ, SIG_DFL);
                            }};

TEST_F(JsonFileDefaultsTest, AChangeThatCannotBeWrittenIsNotKeptInMemoryEither) {
    for (const WriteFailure& failure : {folderTaken, diskFull}) {
        SCOPED_TRACE(failure.name);
        // Each pass starts with no file and no leftover folder from the pass before.
        ASSERT_TRUE(test::removeTree(dir.path() + QStringLiteral("/nested")));
        JsonFileDefaults store(path());
        ASSERT_TRUE(store.setValue(QStringLiteral("changed"), QStringLiteral("old")));
        ASSERT_TRUE(store.setValue(QStringLiteral("removed"), qint64(1)));

        // The block comes after the two writes that succeeded, so the failing changes meet a store
        // that already holds values on disk.
        failure.block(dir.path() + QStringLiteral("/nested"));
        const bool changed = store.setValue(QStringLiteral("changed"), QStringLiteral("new"));
        const bool added = store.setValue(QStringLiteral("added"), true);
        const bool removed = store.removeValue(QStringLiteral("removed"));
        // The block is lifted before the checks so that the next store can read the file.
        failure.unblock(dir.path() + QStringLiteral("/nested"));

        EXPECT_FALSE(changed);
        EXPECT_FALSE(added);
        EXPECT_FALSE(removed);
        // Memory and file agree: this store and the next start read the values from before.
        const JsonFileDefaults nextStart(path());
        // The live store and a store opened afresh must both report the state from before the
        // failed writes.
        for (const JsonFileDefaults* reading :
             std::initializer_list<const JsonFileDefaults*>{&store, &nextStart}) {
            EXPECT_EQ(reading->string(QStringLiteral("changed")), QStringLiteral("old"));
            EXPECT_EQ(reading->value(QStringLiteral("added")), std::nullopt);
            EXPECT_EQ(reading->integer(QStringLiteral("removed")), 1);
        }
    }
}

TEST_F(JsonFileDefaultsTest, AnUnreadableFileIsKeptAsideNotOverwritten) {
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();

    // The unparsable file reads as empty; the first write moves it to the .unreadable path and
    // then writes a new file.
    JsonFileDefaults store(path());
    EXPECT_EQ(store.value(QStringLiteral("anything")), std::nullopt);
    ASSERT_TRUE(store.setValue(QStringLiteral("k"), true));
    QFile aside(path() + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{ not json"));
    EXPECT_EQ(JsonFileDefaults(path()).boolean(QStringLiteral("k")), true);
}

TEST_F(JsonFileDefaultsTest, AStoredEntryOfUnknownFormIsSkippedAlone) {
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The entry with $date holds no date, and another entry is null; only these two are dropped,
    // while good still reads.
    file.write(R"({"good": "yes", "bad": {"$date": "yesterday"}, "null": null})");
    file.close();
    JsonFileDefaults store(path());
    EXPECT_EQ(store.string(QStringLiteral("good")), QStringLiteral("yes"));
    EXPECT_EQ(store.value(QStringLiteral("bad")), std::nullopt);
    EXPECT_EQ(store.value(QStringLiteral("null")), std::nullopt);
}

// A file that is there but cannot be read may hold every setting of the user's, or is not the
// program's to replace: it is never written over. The program runs with the default settings and
// keeps its changes in memory until it ends, and says so once.
TEST_F(JsonFileDefaultsTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    // Settings the store must not load, because the path holding them cannot be read.
    const QByteArray settings = R"({"appLanguage": "zh", "note": "keep me"})";
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        std::function<void(const QString& path)> expectAsItWas;
        // Root can read any file, so the permission case is skipped when running as root.
        bool needsAnOrdinaryUser = false; // root reads any file
    };
    const auto sameText = [settings](const QString& path) { EXPECT_EQ(test::readFile(path), settings); };
    std::unique_ptr<test::Fifo> fifo;
    const Case cases[] = {
        {"a file the user may not read",
         [&](const QString& path) {
             ASSERT_TRUE(test::writeFile(path, settings));
             // With only WriteOwner set, the owner cannot open the file for reading.
             ASSERT_TRUE(QFile::setPermissions(path, QFile::WriteOwner));
         },
         [&](const QString& path) {
             // Read permission is restored so that the contents can be compared with what was
             // written.
             ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
             sameText(path);
         },
         true},
        {"a FIFO", [&](const QString& path) { fifo = std::make_unique<test::Fifo>(path); },
         [&](const QString&) {
             // Reading a FIFO would wait for a writer; the checks show it is still a FIFO and was
             // not waited on.
             EXPECT_TRUE(fifo->isStillAFifo());
             EXPECT_FALSE(fifo->wasWaitedOn());
         }},
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); },
         [](const QString& path) { EXPECT_TRUE(QFileInfo(path).isDir()); }},
        {"a file larger than any defaults document",
         [&](const QString& path) {
             ASSERT_TRUE(test::writeFile(path, settings));
             // The file grows one byte past largestDocument and keeps its valid JSON at the start,
             // so only its size makes it unreadable.
             ASSERT_TRUE(QFile::resize(path, JsonFileDefaults::largestDocument + 1));
         },
         [&](const QString& path) {
             EXPECT_EQ(QFileInfo(path).size(), JsonFileDefaults::largestDocument + 1);
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             // The first bytes are unchanged, so the file was not rewritten.
             EXPECT_EQ(file.read(settings.size()), settings);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsAnOrdinaryUser && ::geteuid() == 0)
            continue;
        ASSERT_TRUE(test::removeTree(dir.path() + QStringLiteral("/nested")));
        c.make(path());
        {
            // Warnings are captured over the whole life of the store, so the single warning
            // expected covers its construction and every change.
            test::CapturedWarnings warnings;
            JsonFileDefaults store(path());
            // In session-only mode, none of the file's values are loaded.
            EXPECT_TRUE(store.isSessionOnly());
            EXPECT_EQ(store.value(QStringLiteral("appLanguage")), std::nullopt);
            // The program works as usual meanwhile: its changes read back.
            EXPECT_TRUE(store.setValue(QStringLiteral("onboarded"), true));
            EXPECT_TRUE(store.setValue(QStringLiteral("note"), QStringLiteral("new")));
            EXPECT_TRUE(store.removeValue(QStringLiteral("onboarded")));
            EXPECT_EQ(store.string(QStringLiteral("note")), QStringLiteral("new"));
            EXPECT_EQ(store.value(QStringLiteral("onboarded")), std::nullopt);
            ASSERT_EQ(warnings.texts().size(), 1) << warnings.texts().join(u'\n').toStdString();
            EXPECT_TRUE(warnings.texts().first().contains(path())) << warnings.texts().first().toStdString();
            EXPECT_TRUE(warnings.texts().first().contains(QStringLiteral("nothing is written")));
        }
        c.expectAsItWas(path());
        // Unlike the unparsable file, nothing is moved aside here.
        EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral(".unreadable")));
        // The FIFO is released before the next case rebuilds the folder.
        fifo.reset();
    }
}

// Entries the store cannot decode read as absent, but stay in the file as they were until the
// program sets or removes that key.
TEST_F(JsonFileDefaultsTest, EntriesItCannotDecodeAreWrittenBackAsTheyWere) {
    // Each entry apart from good is one the store cannot decode: a null, a list holding a null, a
    // $date without a date, $data that is not base64, and a $date holding a number.
    const QJsonObject original{
        {"good", "yes"},
        {"null", QJsonValue::Null},
        {"list with a null", QJsonArray{1, QJsonValue::Null}},
        {"bad date", QJsonObject{{"$date", "yesterday"}}},
        {"bad data", QJsonObject{{"$data", "not base64!"}}},
        {"replaced", QJsonValue::Null},
        {"removed", QJsonObject{{"$date", 12}}},
    };
    ASSERT_TRUE(test::writeFile(path(), QJsonDocument(original).toJson()));
    JsonFileDefaults store(path());
    // Undecodable entries in a readable file do not make the store session-only.
    EXPECT_FALSE(store.isSessionOnly());
    for (const char* key : {"null", "list with a null", "bad date", "bad data", "replaced", "removed"}) {
        EXPECT_EQ(store.value(QString::fromUtf8(key)), std::nullopt) << key;
    }
    ASSERT_TRUE(store.setValue(QStringLiteral("new"), qint64(1)));
    ASSERT_TRUE(store.setValue(QStringLiteral("replaced"), QStringLiteral("now a text")));
    ASSERT_TRUE(store.removeValue(QStringLiteral("removed")));

    // The file should be the original with only the set and removed keys changed.
    QJsonObject expected = original;
    expected.insert("new", 1);
    expected.insert("replaced", "now a text");
    expected.remove("removed");
    // Parsed objects are compared, so the formatting of the file does not matter.
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(path())).object(), expected);
    EXPECT_EQ(JsonFileDefaults(path()).string(QStringLiteral("replaced")), QStringLiteral("now a text"));
}

} // namespace
