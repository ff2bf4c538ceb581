// The main of every test executable: isolates the run from the user's files, services and locale,
// fixes the interface language, and starts the Qt application the suite needs.
#include "platform/Defaults.h"
#include "platform/PreferredLanguages.h"
#include "support/Environment.h"
#include "support/Files.h"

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
    // Nothing a test does may reach the user's files, services or language, whatever the
    // environment it was started from says: everything it finds through the environment lies in
    // one temporary folder of this run, removed at the end.
    QTemporaryDir run(QDir::tempPath() + QStringLiteral("/vesk-test-XXXXXX"));
    if (!run.isValid()) {
        fprintf(stderr, "cannot create a temporary folder for the run: %s\n", qPrintable(run.errorString()));
        return 1;
    }
    marlek::test::setRunFolder(run.path());
    marlek::test::isolateEnvironment(run.path());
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
