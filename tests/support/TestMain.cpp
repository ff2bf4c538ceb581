// The main of every test executable: isolates the run from the user's home folder and settings,
// fixes the interface language, and starts the Qt application the suite needs.
#include "platform/Defaults.h"
#include "platform/PreferredLanguages.h"

#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(VESK_TEST_APP_WIDGETS)
#include <QApplication>
using TestApplication = QApplication;
#elif defined(VESK_TEST_APP_GUI)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    // Nothing a test does may reach the real home folder.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vesk-test-home-XXXXXX"));
    if (!home.isValid()) {
        fprintf(stderr, "cannot create a temporary home folder\n");
        return 1;
    }
    const QByteArray homePath = home.path().toUtf8();
    qputenv("HOME", homePath);
    qputenv("XDG_CONFIG_HOME", homePath + "/.config");
    qputenv("XDG_CACHE_HOME", homePath + "/.cache");
    qputenv("XDG_STATE_HOME", homePath + "/.local/state");
    if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME"))
        qputenv("XDG_DATA_HOME", homePath + "/.local/share");
    // The language follows the preferred languages, which each test may set.
    qputenv("MARLEK_VESK_LANG", "system");
#if defined(VESK_TEST_APP_WIDGETS) || defined(VESK_TEST_APP_GUI)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif

    TestApplication app(argc, argv);
    marlek::Defaults::setStandard(std::make_shared<marlek::MemoryDefaults>());
    marlek::PreferredLanguages::setCurrent(
        std::make_shared<marlek::FixedPreferredLanguages>(QStringList{QStringLiteral("zh-Hant-TW")}));

    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
