/*
 * Tests two pieces of the startup-notification support. The message builder writes "type:
 * KEY=value" pairs and quotes each value that contains a blank, a quote or a backslash. newId must
 * give distinct ids ending in the given time.
 */
#include "platform/linux/x11/X11StartupNotification.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace marlek;

TEST(X11StartupNotificationTest, MessagesQuoteValuesThatWouldBreakAWord) {
    struct Case {
        const char* why;
        QString value;
        QByteArray written;
    };
    // An empty value becomes "" so it still forms a word, and text that is not ASCII passes
    // through unquoted.
    const Case cases[] = {
        {"a plain word", QStringLiteral("mousepad"), "mousepad"},
        {"a blank", QStringLiteral("Text Editor"), R"("Text Editor")"},
        {"a quote", QStringLiteral(R"(say "hi")"), R"("say \"hi\"")"},
        {"a backslash", QStringLiteral(R"(C:\x)"), R"("C:\\x")"},
        {"nothing at all", QString(), R"("")"},
        {"not ASCII", QStringLiteral("筆記"), "筆記"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(X11StartupNotification::message("new", {{"ID", QStringLiteral("a")}, {"NAME", c.value}}),
                  "new: ID=a NAME=" + c.written);
    }
    EXPECT_EQ(X11StartupNotification::message("remove", {{"ID", QStringLiteral("x_TIME5")}}),
              "remove: ID=x_TIME5");
}

TEST(X11StartupNotificationTest, IdsAreUniqueSingleWordsThatCarryTheTime) {
    // The same name and time twice must still give different ids, so newId has to add something
    // beyond those two.
    const QString first = X11StartupNotification::newId(QStringLiteral("my editor"), 123456);
    const QString second = X11StartupNotification::newId(QStringLiteral("my editor"), 123456);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.endsWith(QStringLiteral("_TIME123456"))) << first.toStdString();
    // The pattern matches white space, a quote or a backslash, which are the characters message
    // would have to quote.
    EXPECT_FALSE(first.contains(QRegularExpression(QStringLiteral("[\\s\"\\\\]")))) << first.toStdString();
}
