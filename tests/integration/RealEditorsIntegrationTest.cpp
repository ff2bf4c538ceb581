// Real text editors from Debian, holding unsaved text, asked to quit over and over: they ask their
// user about the text once, and the question stays on screen until the user answers it.
#include "X11Client.h"
#include "platform/linux/x11/X11Workspace.h"
#include "support/PrivateBus.h"
#include "support/Waits.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;

namespace {

struct Editor {
    const char* toolkit;
    const char* program;
};

void PrintTo(const Editor& editor, std::ostream* out) {
    *out << editor.program << " (" << editor.toolkit << ")";
}

// One editor of each toolkit whose question behaves differently: GTK leaves the main window free to
// take the request while its question is open, Qt holds every request to a window under a modal one.
const Editor kEditors[] = {
    {"GTK 3", "mousepad"},
    {"Qt 5", "featherpad"},
};

class RealEditorsIntegrationTest : public ::testing::TestWithParam<Editor> {
protected:
    void SetUp() override {
        ASSERT_TRUE(workspace.isConnected()) << "the integration tests need an X display";
        ASSERT_FALSE(bus.address().isEmpty()) << "no private D-Bus";
    }

    // The environment of a desktop session of its own: a private bus (so that nothing is started
    // on a bus that outlives the test), no accessibility bus and no settings daemon.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        env.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("0"));
        return env;
    }

    // Types into the focused window, as the user's keyboard does.
    static bool type(const QString& text) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
        return xdotool.waitForFinished(int(test::patience.count())) && xdotool.exitCode() == 0;
    }

    PrivateBus bus;
    X11Client client;
    X11Workspace workspace;
};

TEST_P(RealEditorsIntegrationTest, AskedToQuitAgainAndAgainTheEditorKeepsAskingAboutItsUnsavedText) {
    const Editor editor = GetParam();
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QString::fromLatin1(editor.program), {});
    ASSERT_TRUE(process.waitForStarted()) << editor.program << " is not installed (scripts/setup.sh)";
    const qint32 pid = qint32(process.processId());
    const auto cleanUp = qScopeGuard([&] {
        process.kill();
        process.waitForFinished(5000);
    });

    std::optional<RunningApplication> facts;
    ASSERT_TRUE(waitUntil([&] {
        facts = workspace.runningApplicationWithProcessIdentifier(pid);
        return facts && facts->activationPolicy == ActivationPolicy::regular;
    })) << "the editor never showed a window";
    ASSERT_TRUE(workspace.activate(*facts));
    ASSERT_TRUE(waitUntil([&] {
        const auto front = workspace.frontmostApplication();
        return front && front->processIdentifier == pid;
    }));
    const xcb_window_t main = client.activeWindow();

    // Unsaved text: the editor marks its title with a star.
    ASSERT_TRUE(type(QStringLiteral("words not saved yet")));
    ASSERT_TRUE(waitUntil([&] { return client.title(main).startsWith(u'*'); }))
        << "the editor did not take the text: " << client.title(main).toStdString();

    ASSERT_TRUE(workspace.terminate(*facts));
    ASSERT_TRUE(waitUntil([&] { return !client.transientsOf(main).isEmpty(); }))
        << "the editor did not ask about its unsaved text";
    const QList<xcb_window_t> question = client.transientsOf(main);

    // A second press and a late quit while the question is open.
    for (int request = 2; request <= 3; ++request) {
        SCOPED_TRACE(request);
        EXPECT_TRUE(workspace.terminate(*facts));
        // Nothing to wait for when all goes well: the question must simply still be there.
        QTest::qWait(700);
        EXPECT_EQ(client.transientsOf(main), question) << "the question was cancelled or asked anew";
    }
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_TRUE(client.clientList().contains(main));
    EXPECT_FALSE(workspace.isTerminated(*facts));
}

INSTANTIATE_TEST_SUITE_P(Editors, RealEditorsIntegrationTest, ::testing::ValuesIn(kEditors),
                         [](const ::testing::TestParamInfo<Editor>& info) {
                             return std::string(info.param.program);
                         });

} // namespace
