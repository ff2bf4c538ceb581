// What KWin's window list says of each window, as our script inside KWin reports it: the name a
// window goes by, and whether that name is a class KWin lowered. (The script itself runs only in a
// real KWin: tests/integration.)
#include "platform/linux/wayland/KWinToplevelSource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

QString listing(const QJsonArray& windows) {
    return QString::fromUtf8(QJsonDocument(windows).toJson(QJsonDocument::Compact));
}

} // namespace

TEST(KWinToplevelSourceTest, AWindowIsNamedByItsDesktopFileElseByItsClassWhichKWinLowersForX11) {
    struct Case {
        const char* window;
        QString desktopFileName;
        QString resourceClass;
        quint32 x11Window;
        QString appId;
        bool lowercased;
    };
    const Case cases[] = {
        {"a Wayland window with its desktop file", "org.kde.kate", "org.kde.kate", 0, "org.kde.kate", false},
        {"an X11 window KWin found a desktop file for", "debian-xterm", "xterm", 0x600001, "debian-xterm",
         false},
        // KWin lowers "XTerm" to "xterm": the entries' StartupWMClass is compared ignoring case.
        {"an X11 window known only by its class", "", "xterm", 0x600001, "xterm", true},
        {"a Wayland window known only by its application id", "", "foot", 0, "foot", false},
        {"an X11 window with no class at all", "", "", 0x600001, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        const auto windows = KWinToplevelSource::readListing(listing({QJsonObject{
            {"handle", "{1}"},
            {"desktopFileName", c.desktopFileName},
            {"resourceClass", c.resourceClass},
            {"x11Window", double(c.x11Window)},
            {"pid", 4242},
        }}));
        ASSERT_TRUE(windows);
        ASSERT_EQ(windows->size(), 1);
        const Toplevel& window = windows->front().toplevel;
        EXPECT_EQ(window.appId, c.appId);
        EXPECT_EQ(window.lowercasedClass, c.lowercased);
        EXPECT_EQ(window.x11Window, c.x11Window);
    }
}

TEST(KWinToplevelSourceTest, ReadsEveryFactOfAWindowAndSkipsWhatCannotBeNamed) {
    const auto windows = KWinToplevelSource::readListing(listing({
        QJsonObject{{"handle", "{main}"},
                    {"desktopFileName", "org.vesk.Notes"},
                    {"title", "Notes"},
                    {"pid", 4242},
                    {"focused", true},
                    {"closeable", true},
                    {"stacking", 3}},
        QJsonObject{{"handle", "{question}"},
                    {"resourceClass", "org.vesk.Notes"},
                    {"title", "Save changes?"},
                    {"pid", 4242},
                    {"minimized", true},
                    {"dialog", true},
                    {"parent", "{main}"},
                    {"auxiliary", true},
                    {"closeable", false}},
        // No handle: nothing could be asked of it.
        QJsonObject{{"desktopFileName", "org.vesk.Ghost"}, {"pid", 1}},
    }));
    ASSERT_TRUE(windows);
    const QList<KWinToplevelSource::Window> expected{
        {.toplevel =
             {.handle = "{main}", .appId = "org.vesk.Notes", .title = "Notes", .pid = 4242, .focused = true},
         .closeable = true},
        {.toplevel = {.handle = "{question}",
                      .appId = "org.vesk.Notes",
                      .title = "Save changes?",
                      .pid = 4242,
                      .minimized = true,
                      .dialog = true,
                      .parent = "{main}",
                      .auxiliary = true},
         .closeable = false},
    };
    EXPECT_EQ(*windows, expected);
    // A window that does not say whether it can be closed is taken as one that can.
    const auto unsaid = KWinToplevelSource::readListing(listing({QJsonObject{{"handle", "{1}"}}}));
    ASSERT_TRUE(unsaid);
    EXPECT_TRUE(unsaid->front().closeable);
}

TEST(KWinToplevelSourceTest, AnUnreadableListingIsNone) {
    for (const char* text : {"", "{", "{\"handle\": \"{1}\"}", "[1, 2"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(KWinToplevelSource::readListing(QString::fromUtf8(text)));
    }
    const auto empty = KWinToplevelSource::readListing(QStringLiteral("[]"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}
