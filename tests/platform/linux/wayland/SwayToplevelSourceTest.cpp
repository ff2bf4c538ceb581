// sway's IPC as the source reads it: the tree's windows, and the conversation with a stand-in for
// sway's socket. The real sway is in the integration tests.
#include "platform/linux/wayland/SwayToplevelSource.h"

#include "support/Files.h"
#include "support/Waits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <cstring>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;

namespace {

// A tree with one output, one workspace and the scratchpad, holding the given windows.
QJsonObject tree(const QJsonArray& tiled, const QJsonArray& floating = {}, const QJsonArray& putAway = {}) {
    // Scratchpad windows live among the floating nodes of the __i3_scratch workspace under the
    // __i3 output; the putAway case below expects them to come out minimised.
    QJsonObject workspace{
        {"type", "workspace"}, {"name", "1"}, {"nodes", tiled}, {"floating_nodes", floating}};
    QJsonObject scratch{{"type", "workspace"},
                        {"name", "__i3_scratch"},
                        {"nodes", QJsonArray{}},
                        {"floating_nodes", putAway}};
    // The internal output comes first, so the source has to search every output, not just the
    // first.
    QJsonObject internal{{"type", "output"}, {"name", "__i3"}, {"nodes", QJsonArray{scratch}}};
    QJsonObject output{{"type", "output"}, {"name", "HEADLESS-1"}, {"nodes", QJsonArray{workspace}}};
    return QJsonObject{{"type", "root"}, {"nodes", QJsonArray{internal, output}}};
}

// floating picks floating_con over con; the title comes from the id, so id 5 is named "window 5".
QJsonObject wayland(int id, int pid, const char* appId, bool floating = false, bool focused = false) {
    return QJsonObject{
        {"id", id},          {"type", floating ? "floating_con" : "con"},   {"pid", pid},
        {"app_id", appId},   {"name", QStringLiteral("window %1").arg(id)}, {"shell", "xdg_shell"},
        {"focused", focused}};
}

// An XWayland window has a null app_id and carries its class, type and owner in window_properties;
// a transientFor of 0 is written as JSON null rather than a number.
QJsonObject x11(int id, int pid, const char* windowClass, int xid, const char* type = "normal",
                int transientFor = 0, bool floating = false) {
    QJsonObject properties{{"class", windowClass}, {"instance", "inst"}, {"window_type", type}};
    properties.insert("transient_for", transientFor ? QJsonValue(transientFor) : QJsonValue());
    return QJsonObject{{"id", id},           {"type", floating ? "floating_con" : "con"},
                       {"pid", pid},         {"app_id", QJsonValue()},
                       {"name", "x window"}, {"shell", "xwayland"},
                       {"window", xid},      {"window_properties", properties}};
}

// What the source makes of a tree: handle, then the parts a case is about.
struct Seen {
    QString handle;
    QString appId;
    qint32 pid;
    bool focused;
    bool minimized;
    bool dialog;
    QString parent;
    bool auxiliary;
    quint32 x11Window;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{" << s.handle.toStdString() << " " << s.appId.toStdString() << " pid " << s.pid
               << (s.focused ? " focused" : "") << (s.minimized ? " minimized" : "")
               << (s.dialog ? " dialog" : "") << " parent '" << s.parent.toStdString() << "'"
               << (s.auxiliary ? " auxiliary" : "") << " x " << s.x11Window << "}";
}

// Copies each Toplevel's checked fields in declaration order; the title is left out.
QList<Seen> seen(const QList<Toplevel>& windows) {
    QList<Seen> result;
    for (const Toplevel& w : windows)
        result.append(
            {w.handle, w.appId, w.pid, w.focused, w.minimized, w.dialog, w.parent, w.auxiliary, w.x11Window});
    return result;
}

} // namespace

TEST(SwayToplevelSourceTest, ReadsTheWindowsOfTheTree) {
    struct Case {
        const char* shape;
        QJsonObject tree;
        // Order is by container id, not by position in the tree: ids given as 9 then 5 come out as
        // 5, 9.
        QList<Seen> windows; // oldest first
    };
    // In the dialog case, floating 8 of the application with tiled 5 and 7 gets dialog set and
    // parent "7". For XWayland, the class becomes the appId, the dock type sets auxiliary, a
    // transient_for of 0x400001 makes 7 a dialog of container 5, and a dialog type with no owner
    // makes 8 a dialog with no parent. A container with neither pid nor app_id is skipped, only
    // its child counted.
    const Case cases[] = {
        {"Wayland windows, oldest first",
         tree({wayland(9, 100, "org.vesk.B", false, true), wayland(5, 200, "org.vesk.A")}),
         {{"5", "org.vesk.A", 200, false, false, false, "", false, 0},
          {"9", "org.vesk.B", 100, true, false, false, "", false, 0}}},
        {"a floating window of an application with a window in the layout is its dialog",
         tree({wayland(5, 100, "org.vesk.A"), wayland(7, 100, "org.vesk.A")},
              {wayland(8, 100, "org.vesk.A", true)}),
         {{"5", "org.vesk.A", 100, false, false, false, "", false, 0},
          {"7", "org.vesk.A", 100, false, false, false, "", false, 0},
          {"8", "org.vesk.A", 100, false, false, true, "7", false, 0}}},
        {"a floating window of another application is not",
         tree({wayland(5, 100, "org.vesk.A")}, {wayland(8, 200, "org.vesk.B", true)}),
         {{"5", "org.vesk.A", 100, false, false, false, "", false, 0},
          {"8", "org.vesk.B", 200, false, false, false, "", false, 0}}},
        {"an application whose windows all float keeps them as its own",
         tree({}, {wayland(5, 100, "org.vesk.A", true), wayland(6, 100, "org.vesk.A", true)}),
         {{"5", "org.vesk.A", 100, false, false, false, "", false, 0},
          {"6", "org.vesk.A", 100, false, false, false, "", false, 0}}},
        {"windows in the scratchpad are minimised",
         tree({wayland(5, 100, "org.vesk.A")}, {}, {wayland(6, 200, "org.vesk.B", true)}),
         {{"5", "org.vesk.A", 100, false, false, false, "", false, 0},
          {"6", "org.vesk.B", 200, false, true, false, "", false, 0}}},
        {"XWayland windows: class, X id, transient owner and type",
         tree({x11(5, 300, "XTerm", 0x400001), x11(6, 300, "XTerm", 0x400009, "dock")},
              {x11(7, 300, "XTerm", 0x400005, "normal", 0x400001, true),
               x11(8, 300, "XTerm", 0x400007, "dialog", 0, true)}),
         {{"5", "XTerm", 300, false, false, false, "", false, 0x400001},
          {"6", "XTerm", 300, false, false, false, "", true, 0x400009},
          {"7", "XTerm", 300, false, false, true, "5", false, 0x400005},
          {"8", "XTerm", 300, false, false, true, "", false, 0x400007}}},
        {"containers without a client are no windows",
         QJsonObject{
             {"type", "root"},
             {"nodes", QJsonArray{QJsonObject{{"type", "con"},
                                              {"id", 3},
                                              {"nodes", QJsonArray{wayland(4, 100, "org.vesk.A")}}}}}},
         {{"4", "org.vesk.A", 100, false, false, false, "", false, 0}}},
        {"an empty tree", QJsonObject{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(seen(SwayToplevelSource::windowsOfTree(c.tree)), c.windows);
    }
}

// A stand-in for sway's socket: answers each message as told, and records what was asked.
class FakeSway {
public:
    // Each connection's readyRead is routed to serve, which keeps a buffer per socket so a message
    // split across reads is put back together.
    FakeSway() {
        m_server.listen(runFolder() + QStringLiteral("/sway-ipc.sock"));
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket* client = m_server.nextPendingConnection()) {
                m_clients.append(client);
                QObject::connect(client, &QLocalSocket::readyRead, [this, client] { serve(client); });
            }
        });
    }
    QString path() const { return m_server.fullServerName(); }

    QJsonObject tree;
    // When false, serve still consumes every message but answers none.
    bool answering = true;
    // What every run_command gets back; the source reads success from it.
    QJsonArray commandResult{QJsonObject{{"success", true}}};
    QList<QByteArray> commands;
    int subscriptions = 0;

    // Sends a window event to every subscribed connection.
    void event() {
        // Uses the source's own message() framing, so a framing mismatch shows up here too.
        for (QLocalSocket* client : std::as_const(m_subscribed))
            client->write(SwayToplevelSource::message(0x80000003u, R"({"change":"new"})"));
    }

private:
    // A message is a 14-byte header, with its payload length at offset 6 and its type at offset
    // 10, each four bytes in host order, then the payload; the first six bytes are never checked.
    // Example: a 2-byte payload needs 16 bytes, so with only 15 buffered serve returns and waits
    // for the next read.
    void serve(QLocalSocket* client) {
        QByteArray& buffer = m_buffers[client];
        buffer.append(client->readAll());
        while (buffer.size() >= 14) {
            quint32 length = 0, type = 0;
            std::memcpy(&length, buffer.constData() + 6, 4);
            std::memcpy(&type, buffer.constData() + 10, 4);
            if (buffer.size() < 14 + qsizetype(length))
                return;
            const QByteArray payload = buffer.mid(14, length);
            // The message leaves the buffer before any answer, so an unanswered one is still used
            // up and the loop moves on to the next.
            buffer.remove(0, 14 + length);
            if (!answering)
                continue;
            // Any other message type is consumed without an answer.
            if (type == SwayToplevelSource::subscribe) {
                ++subscriptions;
                m_subscribed.append(client);
                client->write(SwayToplevelSource::message(type, R"({"success":true})"));
            } else if (type == SwayToplevelSource::getTree) {
                client->write(SwayToplevelSource::message(type, QJsonDocument(tree).toJson()));
            } else if (type == SwayToplevelSource::runCommand) {
                commands.append(payload);
                client->write(SwayToplevelSource::message(type, QJsonDocument(commandResult).toJson()));
            }
        }
    }

    QLocalServer m_server;
    QList<QLocalSocket*> m_clients;
    QList<QLocalSocket*> m_subscribed;
    QHash<QLocalSocket*, QByteArray> m_buffers;
};

// The source waits for sway's answers on the main thread; the stand-in answers on a thread of its
// own, as the real one is a process of its own.
class SwayConversationTest : public ::testing::Test {
protected:
    void SetUp() override {
        thread.start();
        QMetaObject::invokeMethod(
            &anchor, [this] { sway = std::make_unique<FakeSway>(); }, Qt::BlockingQueuedConnection);
    }
    void TearDown() override {
        QMetaObject::invokeMethod(
            &anchor, [this] { sway.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    template <typename F>
    auto onSway(F f) {
        decltype(f()) result;
        QMetaObject::invokeMethod(
            &anchor, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }

    QThread thread;
    QObject anchor;
    std::unique_ptr<FakeSway> sway;

public:
    // Moves anchor before SetUp posts anything to it.
    SwayConversationTest() { anchor.moveToThread(&thread); }
};

TEST_F(SwayConversationTest, ListsClosesAndActivatesThroughTheSocket) {
    onSway([this] {
        sway->tree = tree({wayland(5, 100, "org.vesk.A", false, true)});
        return 0;
    });
    SwayToplevelSource source(onSway([this] { return sway->path(); }));
    ASSERT_TRUE(source.isConnected());
    const QList<Toplevel> windows = source.toplevels();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows[0].handle, QStringLiteral("5"));
    EXPECT_EQ(windows[0].pid, 100);

    // Both reach sway as commands on con_id 5, recorded in the order sent.
    EXPECT_TRUE(source.close(QStringLiteral("5")));
    EXPECT_TRUE(source.activate(QStringLiteral("5")));
    // A handle that is not a container id never reaches the command line.
    EXPECT_FALSE(source.close(QStringLiteral("5] exec swaynag -m gone; [con_id=5")));
    EXPECT_FALSE(source.close(QString()));
    EXPECT_EQ(onSway([this] { return sway->commands; }),
              (QList<QByteArray>{"[con_id=5] kill", "[con_id=5] focus"}));

    // sway's refusal is the answer.
    onSway([this] {
        sway->commandResult = QJsonArray{QJsonObject{{"success", false}, {"error", "No matching node."}}};
        return 0;
    });
    // Handle 6 is a well-formed id and does reach sway; the false comes from the success field of
    // sway's answer.
    EXPECT_FALSE(source.close(QStringLiteral("6")));
}

TEST_F(SwayConversationTest, SaysWhenWindowsChange) {
    SwayToplevelSource source(onSway([this] { return sway->path(); }));
    QSignalSpy changed(&source, &ToplevelSource::changed);
    ASSERT_TRUE(waitUntil([&] { return onSway([this] { return sway->subscriptions; }) == 1; }));
    // Delivers the answer to the subscription, which must not count as a change.
    QCoreApplication::processEvents();
    EXPECT_TRUE(changed.isEmpty()) << "the subscription's own answer is no change";
    onSway([this] {
        sway->event();
        return 0;
    });
    EXPECT_TRUE(waitForSignals(changed));
}

TEST_F(SwayConversationTest, ASwayThatDoesNotAnswerCountsAsNotAnswering) {
    onSway([this] {
        sway->answering = false;
        return 0;
    });
    SwayToplevelSource source(onSway([this] { return sway->path(); }));
    EXPECT_TRUE(source.toplevels().isEmpty());
    EXPECT_FALSE(source.isConnected()) << "an answer that never came would be taken for the next one's";
    EXPECT_FALSE(source.close(QStringLiteral("5")));

    // It answers again: the source connects afresh and says the windows changed.
    QSignalSpy changed(&source, &ToplevelSource::changed);
    onSway([this] {
        sway->answering = true;
        sway->tree = tree({wayland(5, 100, "org.vesk.A")});
        return 0;
    });
    // The test calls nothing on the source between these lines, so the signal shows the source
    // connected again on its own.
    ASSERT_TRUE(waitForSignals(changed));
    EXPECT_TRUE(source.isConnected());
    EXPECT_EQ(source.toplevels().size(), 1);
}

// No socket file at this path: connecting fails, lists stay empty, and close and activate return
// false.
TEST(SwayToplevelSourceTest, WithoutSwayNothingIsSeenAndNothingFails) {
    SwayToplevelSource source(runFolder() + QStringLiteral("/no-sway.sock"));
    EXPECT_FALSE(source.isConnected());
    EXPECT_TRUE(source.toplevels().isEmpty());
    EXPECT_FALSE(source.close(QStringLiteral("1")));
    EXPECT_FALSE(source.activate(QStringLiteral("1")));
}
