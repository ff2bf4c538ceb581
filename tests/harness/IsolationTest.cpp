// The environment the test main leaves for every test. This program is started with HOME, the
// XDG folders, the buses and the language pointing at a contributor's own session (see
// CMakeLists.txt), so each expectation here also says that none of that came through.
#include "platform/Paths.h"
#include "support/Files.h"

#include <QDir>
#include <QLocale>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <clocale>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

bool insideRun(const QString& path) {
    return path.startsWith(test::runFolder() + QLatin1Char('/'));
}

TEST(Isolation, EveryFolderFoundThroughTheEnvironmentLiesInTheRunFolder) {
    ASSERT_FALSE(test::runFolder().isEmpty());
    EXPECT_TRUE(test::runFolder().startsWith(QLatin1Char('/')));
    EXPECT_EQ(QDir::homePath(), test::runFolder());
    EXPECT_EQ(Paths::home(), test::runFolder());

    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(insideRun(qEnvironmentVariable(name))) << qEnvironmentVariable(name).toStdString();
    }
    // What Qt derives from them, as the code under test asks for it.
    for (const auto location : {QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation,
                                QStandardPaths::GenericCacheLocation, QStandardPaths::RuntimeLocation,
                                QStandardPaths::TempLocation, QStandardPaths::AppLocalDataLocation}) {
        SCOPED_TRACE(int(location));
        EXPECT_TRUE(insideRun(QStandardPaths::writableLocation(location)))
            << QStandardPaths::writableLocation(location).toStdString();
    }
    EXPECT_TRUE(insideRun(Paths::defaultsFile())) << Paths::defaultsFile().toStdString();
    QTemporaryFile scratch;
    ASSERT_TRUE(scratch.open());
    EXPECT_TRUE(insideRun(scratch.fileName())) << scratch.fileName().toStdString();

    // Only the system's own read-only search folders, never a list the caller extended.
    EXPECT_EQ(qEnvironmentVariable("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
    EXPECT_EQ(qEnvironmentVariable("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"));
}

TEST(Isolation, NoOtherXdgVariableAndNoBusOfTheCallersSessionRemains) {
    const QStringList expected{
        QStringLiteral("XDG_CACHE_HOME"),  QStringLiteral("XDG_CONFIG_DIRS"),
        QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_DATA_DIRS"),
        QStringLiteral("XDG_DATA_HOME"),   QStringLiteral("XDG_RUNTIME_DIR"),
        QStringLiteral("XDG_STATE_HOME"),
    };
    QStringList xdg;
    for (const QString& name : QProcessEnvironment::systemEnvironment().keys()) {
        if (name.startsWith(QLatin1String("XDG_")))
            xdg.append(name);
    }
    xdg.sort();
    EXPECT_EQ(xdg, expected);

    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
        SCOPED_TRACE(name);
        const QString address = qEnvironmentVariable(name);
        ASSERT_TRUE(address.startsWith(QLatin1String("unix:path="))) << address.toStdString();
        EXPECT_TRUE(insideRun(address.mid(10))) << address.toStdString();
    }
}

TEST(Isolation, TheLocaleIsPinnedForTheProgramAndWhatItStarts) {
    EXPECT_EQ(qgetenv("LANG"), "C.UTF-8");
    EXPECT_EQ(qgetenv("LC_ALL"), "C.UTF-8");
    EXPECT_FALSE(qEnvironmentVariableIsSet("LANGUAGE"));
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C.UTF-8");
    EXPECT_EQ(QLocale::system().language(), QLocale::C);
    EXPECT_EQ(QLocale::system().uiLanguages().value(0), QStringLiteral("C"));
}

} // namespace
