/*
 * Exercises the login item kept as an XDG autostart entry. The fixture points XDG_CONFIG_HOME at a
 * temporary folder for each test, so every entry the service writes, reads or removes lands in
 * that folder's autostart subfolder. The tests cover the entry's exact text and the quoting of its
 * Exec line, a real launch of the entry through GIO, and how status() reads entries the desktop
 * switched off or a non-file at the entry's place. They also cover the error text on failure, the
 * login-argument check and the parsing of /proc/uptime.
 */
#include "platform/linux/XdgLoginItemService.h"

#include "platform/linux/ProcFs.h"
#include "support/Environment.h"
#include "support/Fifo.h"
#include "support/Files.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gio/gdesktopappinfo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace marlek;
using Status = LoginItemService::Status;
using ::testing::AnyOf;

namespace {

class XdgLoginItemServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(config.isValid()); }

    QTemporaryDir config;
    // Members initialise in declaration order, so config exists before its path goes into
    // XDG_CONFIG_HOME and before entry is built from it.
    test::ScopedEnvironment configHome{"XDG_CONFIG_HOME", config.path().toUtf8()};
    // Where every test expects the service's entry: the identifier plus .desktop, in the autostart
    // folder of the temporary configuration folder.
    const QString entry = config.path() + QStringLiteral("/autostart/com.marlek.vesk.desktop");
};

} // namespace

TEST_F(XdgLoginItemServiceTest, EnablingWritesTheAutostartEntryAndDisablingRemovesIt) {
    // The space in the program's path means the Exec line must quote it.
    XdgLoginItemService service(QStringLiteral("com.marlek.vesk"),
                                QStringLiteral("/opt/MARLEK Vesk/marlek-vesk"));
    EXPECT_EQ(service.entryPath(), entry);
    EXPECT_EQ(service.status(), Status::notRegistered);

    service.register_();
    // Compared byte for byte, so an added key or a changed key order fails here too.
    EXPECT_EQ(test::readFile(entry), "[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "Name=MARLEK Vesk\n"
                                     "Exec=\"/opt/MARLEK Vesk/marlek-vesk\" --launched-at-login\n"
                                     "Terminal=false\n");
    EXPECT_EQ(service.status(), Status::enabled);
    // Turning it on twice changes nothing.
    service.register_();
    EXPECT_EQ(service.status(), Status::enabled);

    service.unregister();
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_EQ(service.status(), Status::notRegistered);
    // Removing an entry that is no longer there is no error.
    EXPECT_NO_THROW(service.unregister());
}

TEST_F(XdgLoginItemServiceTest, WithoutAConfigurationFolderSetTheEntryGoesUnderHome) {
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME just as they ignore an unset
    // one, so both must fall back to .config in the home folder.
    for (const std::optional<QByteArray>& value :
         {std::optional<QByteArray>(), std::optional<QByteArray>("relative/config")}) {
        const test::ScopedEnvironment unusable("XDG_CONFIG_HOME", value);
        EXPECT_EQ(XdgLoginItemService(QStringLiteral("com.marlek.vesk")).entryPath(),
                  QDir::homePath() + QStringLiteral("/.config/autostart/com.marlek.vesk.desktop"))
            << value.value_or("(unset)").constData();
    }
}

TEST_F(XdgLoginItemServiceTest, TheExecLineQuotesByTheDesktopEntryRules) {
    struct Case {
        QStringList command;
        QString expected; // as it stands in the file
    };
    // Worked case: /a"b is quoted, its double quote takes a backslash, and the file's own escaping
    // doubles that backslash, so the file holds "/a\\"b". Newline and tab use the file's \n and \t
    // escapes, and an empty argument becomes "" so it is not lost.
    const Case cases[] = {
        {{"/usr/bin/marlek-vesk", "--launched-at-login"}, "/usr/bin/marlek-vesk --launched-at-login"},
        {{"/opt/MARLEK Vesk/marlek-vesk"}, "\"/opt/MARLEK Vesk/marlek-vesk\""},
        // Inside quotes, " ` $ and \ take a backslash, which the file's own escaping doubles.
        {{"/a\"b"}, "\"/a\\\\\"b\""},
        {{"/a`b$c"}, "\"/a\\\\`b\\\\$c\""},
        {{"/a\\b"}, "\"/a\\\\\\\\b\""},
        // A percent sign would start a field code, quoted or not.
        {{"/50%/vesk"}, "/50%%/vesk"},
        {{"/50% off/vesk"}, "\"/50%% off/vesk\""},
        {{"/it's"}, "\"/it's\""},
        {{"/new\nline"}, "\"/new\\nline\""},
        {{"/tab\there"}, "\"/tab\\there\""},
        {{"/plain", ""}, "/plain \"\""},
    };
    // Joined with | in the failure message so that empty arguments and spaces stay visible.
    for (const Case& c : cases)
        EXPECT_EQ(XdgLoginItemService::execLine(c.command), c.expected) << c.command.join('|').toStdString();
}

TEST_F(XdgLoginItemServiceTest, TheDesktopStartsExactlyThisProgramWithTheLoginArgument) {
    // A program whose path holds the characters the quoting rules care about. (Not a percent sign:
    // GIO looks for the program before it undoes the doubled percent sign, and finds none.)
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    // The folder name gathers a double quote, $, backtick, backslash, apostrophe, parentheses,
    // ampersand, semicolon and spaces, so the Exec line must quote and escape several characters
    // at once.
    const QString folder = programs.path() + QStringLiteral("/my \"odd\" $HOME `x` \\ it's (1) & ;");
    const QString program = folder + QStringLiteral("/marlek vesk");
    // The script writes $0 and each argument on its own line of ran.tmp and then renames it to
    // ran. That way ran appears only when complete, and the wait below never reads half a file.
    ASSERT_TRUE(test::writeFile(program,
                                "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/ran.tmp\"\n"
                                "mv \"$(dirname \"$0\")/ran.tmp\" \"$(dirname \"$0\")/ran\"\n"));
    // Read, write and execute for the owner only; GIO needs the execute bit to start it.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    XdgLoginItemService(QStringLiteral("com.marlek.vesk"), program).register_();

    // Started the way a desktop starts its autostart entries: GIO reads and runs the entry.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(QFile::encodeName(entry).constData());
    ASSERT_NE(info, nullptr);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    // Released before the launch result is asserted, so a failed launch does not leave it behind.
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    const QString ran = folder + QStringLiteral("/ran");
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(ran); }));
    // $0 must be exactly the program's path, and the only argument must be the login one.
    EXPECT_EQ(QString::fromUtf8(test::readFile(ran)), program + QStringLiteral("\n--launched-at-login\n"));
}

TEST_F(XdgLoginItemServiceTest, AnEntrySwitchedOffByTheDesktopIsNotRegistered) {
    struct Case {
        QByteArray lines;
        Status expected;
    };
    const QByteArray head =
        "[Desktop Entry]\nType=Application\nName=MARLEK Vesk\nExec=marlek-vesk --launched-at-login\n";
    const Case cases[] = {
        {head, Status::enabled},
        {head + "Hidden=true\n", Status::notRegistered},
        {head + "Hidden=false\n", Status::enabled},
        {head + "X-GNOME-Autostart-enabled=false\n", Status::notRegistered},
        {head + "X-GNOME-Autostart-enabled=true\n", Status::enabled},
        {"not a desktop entry\n", Status::notRegistered},
        {"[Other Group]\nHidden=false\n", Status::notRegistered},
    };
    XdgLoginItemService service(QStringLiteral("com.marlek.vesk"), QStringLiteral("/usr/bin/marlek-vesk"));
    // One service reads each rewritten file in turn, so status() must look at the file on every
    // call rather than remember what it saw last.
    for (const Case& c : cases) {
        ASSERT_TRUE(test::writeFile(entry, c.lines));
        EXPECT_EQ(service.status(), c.expected) << c.lines.constData();
    }

    // Turning it on again replaces the switched-off entry.
    ASSERT_TRUE(test::writeFile(entry, head + "Hidden=true\n"));
    // register_ must replace the entry marked Hidden rather than keep it.
    service.register_();
    EXPECT_EQ(service.status(), Status::enabled);
}

// The entry is read at every start: a FIFO in its place (or anything else that is not a file) must
// not keep the program waiting. It is no entry; turning the login item on puts one there.
TEST_F(XdgLoginItemServiceTest, AnythingButAFileAtTheEntryIsNoEntryAndIsNeverWaitedOn) {
    XdgLoginItemService service(QStringLiteral("com.marlek.vesk"), QStringLiteral("/usr/bin/marlek-vesk"));
    {
        // Opening a FIFO to read blocks until something writes to it, so status() has to learn
        // what is at the path before opening it.
        test::Fifo fifo(entry);
        ASSERT_TRUE(fifo.made());
        EXPECT_EQ(service.status(), Status::notRegistered);
        EXPECT_FALSE(fifo.wasWaitedOn());
        EXPECT_TRUE(fifo.isStillAFifo());
        // Only turning the item on may put a file in the FIFO's place.
        service.register_();
        EXPECT_TRUE(QFileInfo(entry).isFile());
        EXPECT_EQ(service.status(), Status::enabled);
    }
    service.unregister();
    // A folder at the entry's path after unregister also counts as no entry.
    ASSERT_TRUE(QDir().mkpath(entry));
    EXPECT_EQ(service.status(), Status::notRegistered);
}

TEST_F(XdgLoginItemServiceTest, FailuresCarryTheFileErrorsOwnWords) {
    XdgLoginItemService service(QStringLiteral("com.marlek.vesk"), QStringLiteral("/usr/bin/marlek-vesk"));
    // The folder cannot be made: a file stands where it belongs. (Tests may run as root, for whom
    // no permission bit forbids anything.)
    ASSERT_TRUE(test::writeFile(config.path() + QStringLiteral("/autostart"), "a file"));
    try {
        service.register_();
        ADD_FAILURE() << "registering succeeded";
    } catch (const LoginItemError& error) {
        EXPECT_THAT(std::string(error.what()),
                    AnyOf(std::make_error_code(std::errc::not_a_directory).message(),
                          std::make_error_code(std::errc::file_exists).message()));
    }
    EXPECT_EQ(service.status(), Status::notRegistered);

    // The entry's place is taken by a folder with something in it: neither written nor removed.
    ASSERT_TRUE(QFile::remove(config.path() + QStringLiteral("/autostart")));
    // Writing a file inside turns the entry's path into a folder that is not empty, which neither
    // writing nor removing the entry can deal with.
    ASSERT_TRUE(test::writeFile(entry + QStringLiteral("/inside"), "x"));
    for (const bool on : {true, false}) {
        try {
            on ? service.register_() : service.unregister();
            ADD_FAILURE() << (on ? "registering" : "unregistering") << " succeeded";
        } catch (const LoginItemError& error) {
            EXPECT_FALSE(std::string(error.what()).empty());
        }
    }
    // The failed removal must not have emptied or removed the folder.
    EXPECT_TRUE(QFileInfo::exists(entry + QStringLiteral("/inside")));
}

TEST(XdgLoginItemLaunch, OnlyTheLoginArgumentAfterTheProgramNameMarksALoginLaunch) {
    const auto launched = [](QStringList arguments) {
        // The program path is given empty; each case varies only the argument list.
        return XdgLoginItemService(QStringLiteral("com.marlek.vesk"), {}, arguments).launchedAsLoginItem();
    };
    EXPECT_TRUE(launched({"/usr/bin/marlek-vesk", "--launched-at-login"}));
    EXPECT_FALSE(launched({"/usr/bin/marlek-vesk"}));
    // The first argument counts as the program's name, so the flag in that place does not mark a
    // login launch.
    EXPECT_FALSE(launched({"--launched-at-login"}));
    // The argument must match whole; a value after = does not count.
    EXPECT_FALSE(launched({"/usr/bin/marlek-vesk", "--launched-at-login=no"}));
}

TEST(ProcFsUptime, ReadsTheFirstNumberOfProcUptime) {
    // Exact comparison holds only if the parse rounds to the nearest double, as the compiler does
    // for the literal.
    EXPECT_EQ(ProcFs::parseUptime("179.52 1200.33\n"), 179.52);
    EXPECT_EQ(ProcFs::parseUptime("180.00 0.00"), 180.0);
    // Empty text, text that does not start with a number and a negative value all give no uptime.
    EXPECT_EQ(ProcFs::parseUptime(""), std::nullopt);
    EXPECT_EQ(ProcFs::parseUptime("up 3 days"), std::nullopt);
    EXPECT_EQ(ProcFs::parseUptime("-4.0 1.0"), std::nullopt);
    // Reads the live /proc/uptime, which must hold a positive number of seconds.
    const std::optional<double> now = ProcFs::uptime();
    ASSERT_TRUE(now.has_value());
    EXPECT_GT(*now, 0.0);
}
