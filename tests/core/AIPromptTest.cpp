/*
 * Tests AIPrompt: the system texts for a language model, the user message that lists running apps,
 * and the parser that turns a free-form reply into AISuggestion values. Every parser case answers
 * about the six apps of listed(), which a reply can address by 1-based number, by label, or by
 * bundle identifier. runCases and describe print both results when they differ. The parse tests
 * cover finding the JSON object, repairing cut-off replies, salvaging loose objects, choosing the
 * target app, first-claim and verdict-prefix rules, and cutting reasons. Prefix, huge-input and
 * random-input checks then go through expectWellFormed.
 */
#include "core/AIPrompt.h"

#include "support/Languages.h"
#include "support/Snapshots.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// A fixed time, so the idle and launch ages in user lines come out as exact minutes.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(18, 0), Qt::UTC);

AppSnapshot app(qint32 pid, const QString& bundleID, const QString& name) {
    return test::snapshot(pid, bundleID, name);
}

// The list the parser cases answer about, numbered from 1.
const QList<AppSnapshot>& listed() {
    // Static, so the returned reference stays valid across calls. The order fixes each app's
    // number from 1 to 6. The name of entry 2 is contained in the name of entry 5, which lets
    // labels mention both apps.
    static const QList<AppSnapshot> apps{
        app(11, "com.apple.Safari", "Safari"),
        app(12, "com.example.word", "Word"),
        app(13, "com.tinyspeck.slackmacgap", "Slack"),
        app(14, "com.tencent.xinWeChat", QStringLiteral("微信")),
        app(15, "com.microsoft.Word", "Microsoft Word"),
        app(16, "com.microsoft.VSCode", "Visual Studio Code"),
    };
    return apps;
}

// The reason defaults to empty, which is what the parser gives when a reply has no reason.
AISuggestion quit(const QString& bundleID, const QString& reason = {}) {
    return AISuggestion{bundleID, Verdict::quit, reason};
}
AISuggestion keep(const QString& bundleID, const QString& reason = {}) {
    return AISuggestion{bundleID, Verdict::keep, reason};
}

// Prints "nothing" for nullopt, otherwise each suggestion as its id, the verdict's raw value and
// the quoted reason, so failure output stays readable.
std::string describe(const std::optional<QList<AISuggestion>>& result) {
    if (!result)
        return "nothing";
    QStringList parts;
    for (const AISuggestion& s : *result)
        parts << s.bundleID + u' ' + rawValue(s.verdict) + QStringLiteral(" \"") + s.reason + u'"';
    return ("[" + parts.join(QStringLiteral(", ")) + "]").toStdString();
}

// Counts user-perceived characters. Each step to the next boundary ends one grapheme, so "e"
// followed by a combining acute counts as 1.
qsizetype graphemes(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    // Empty text counts as 0, whatever the finder reports.
    return text.isEmpty() ? 0 : count;
}

// What every result must satisfy, whatever the reply: never an empty list, only listed apps, each
// app at most once, reasons of at most 40 user-perceived characters.
void expectWellFormed(const std::optional<QList<AISuggestion>>& result, const QList<AppSnapshot>& apps,
                      const std::string& context) {
    // Returning no result is always allowed; only a list that is present is checked.
    if (!result)
        return;
    EXPECT_FALSE(result->isEmpty()) << context;
    QSet<QString> listedIDs, seen;
    for (const AppSnapshot& a : apps)
        listedIDs.insert(a.bundleID);
    for (const AISuggestion& s : *result) {
        EXPECT_TRUE(listedIDs.contains(s.bundleID)) << context;
        EXPECT_FALSE(seen.contains(s.bundleID)) << context << ": " << s.bundleID.toStdString() << " twice";
        seen.insert(s.bundleID);
        // The 40-character limit is counted in graphemes, not code units, to match how the parser
        // cuts reasons.
        EXPECT_LE(graphemes(s.reason), 40) << context;
    }
}

// ---- instruction texts ----

TEST(AIPrompt, SystemTextsCarryTheReasonLanguageOfTheMoment) {
    struct Case {
        bool english;
        const char* clause;
    };
    const Case cases[] = {
        {true, "short English (under 6 words)"},
        {false, "short Traditional Chinese (under 14 characters)"},
    };
    for (const Case& c : cases) {
        // The English guard lives for one loop pass only, so the second case runs in the default
        // interface language, which the expected clause shows is Chinese.
        std::optional<test::English> english;
        if (c.english)
            english.emplace();
        const QString clause = QString::fromUtf8(c.clause);

        const QStringList local = AIPrompt::system().split(u'\n');
        ASSERT_EQ(local.size(), 10) << c.clause;
        EXPECT_EQ(local[6], "- The reason explains the action and must be " + clause + ".");
        EXPECT_EQ(local[1],
                  QStringLiteral("You get a numbered list of running apps and the user's goal. For EVERY "
                                 "app decide \"quit\" or \"keep\"."));
        EXPECT_EQ(local[9],
                  QStringLiteral("{\"decisions\":[{\"n\":1,\"app\":\"<app name copied from the list>\","
                                 "\"action\":\"quit|keep\",\"reason\":\"<your own short reason>\"}, ...]}"));

        // The structured variant is five lines long, shares its first line with the local text,
        // ends with the clause, and never mentions JSON.
        const QStringList structured = AIPrompt::systemStructured().split(u'\n');
        ASSERT_EQ(structured.size(), 5) << c.clause;
        EXPECT_EQ(structured[0], local[0]);
        EXPECT_EQ(structured[4],
                  "- When unsure, keep. Only use facts from the list. Reasons in " + clause + ".");
        EXPECT_FALSE(AIPrompt::systemStructured().contains(QStringLiteral("JSON")));
    }
}

// ---- user message ----

TEST(AIPrompt, UserLineForAnIdleChatAppPlayingAudio) {
    // 47 min 59 s of idleness is cut down to 47min and 412.8 MB to 412MB; the audio recording,
    // hidden and window-count flags set below do not appear in the line.
    AppSnapshot slack = app(2, "com.tinyspeck.slackmacgap", "Slack");
    slack.lastActive = kNow.addSecs(-(47 * 60 + 59));
    slack.memoryMB = 412.8;
    slack.playingAudio = true;
    slack.recordingAudio = true; // never sent
    slack.isHidden = true;       // never sent
    slack.windowCount = 3;       // never sent
    const QStringList lines =
        AIPrompt::user({app(1, "org.example.a", "A"), slack}, Scenario::focus, {}, kNow).split(u'\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], QStringLiteral("2. Slack (com.tinyspeck.slackmacgap) type=chat idle=47min mem=412MB "
                                       "playing_audio"));
}

// With no lastActive, the idle age comes from launchDate: 3min. A tool using 0.9 MB shows mem=0MB
// and no idle field. Flags follow a fixed order, with preventsSleep shown as busy. The note is
// trimmed, the custom scenario's goal defers to it, and the closing line counts the decisions.
TEST(AIPrompt, UserMessageWithNoteIsExact) {
    AppSnapshot front = app(1, "com.apple.Safari", "Safari");
    front.launchDate = kNow.addSecs(-3 * 60);
    front.memoryMB = 1536.7;
    front.isFrontmost = true;
    front.playingAudio = true;
    front.preventsSleep = true;
    AppSnapshot tiny = app(2, "org.example.tiny", "Tiny Tool");
    tiny.memoryMB = 0.9;

    const QString expected =
        "Goal: Follow the user's note exactly.\n"
        "Apps (2):\n"
        "1. Safari (com.apple.Safari) type=browser idle=3min mem=1536MB frontmost playing_audio busy\n"
        "2. Tiny Tool (org.example.tiny) type=other mem=0MB\n"
        "User note (highest priority, overrides the goal): keep only Safari\n" +
        QStringLiteral("The note may name apps in Chinese (計算機=Calculator, 備忘錄=Notes, 瀏覽器=browser, "
                       "音樂=Music, 郵件=Mail, 訊息=Messages). Match by meaning, not spelling.\n") +
        "If the note says to keep only some apps, keep exactly those and quit the rest.\n" +
        QStringLiteral("Return exactly 2 decisions, n = 1…2.");
    EXPECT_EQ(AIPrompt::user({front, tiny}, Scenario::custom, " \n keep only Safari\t\n", kNow), expected);
}

// Notes made only of whitespace count as no note. Zero apps still give the count header and the
// closing line with the range 1…0.
TEST(AIPrompt, UserMessageWithoutNoteOrApps) {
    for (const char* note : {"", "   ", " \n\t\r\n "}) {
        EXPECT_EQ(AIPrompt::user({}, Scenario::everything, QString::fromUtf8(note), kNow),
                  QStringLiteral("Goal: Quit every app.\nApps (0):\nReturn exactly 0 decisions, n = 1…0."))
            << '"' << note << '"';
    }
}

// ---- reply parser ----

struct ParseCase {
    const char* why;
    QString reply;
    std::optional<QList<AISuggestion>> expected;
};

// Compares each reply's result against listed() and prints the reason for the case with both
// descriptions.
void runCases(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        const std::optional<QList<AISuggestion>> result = AIPrompt::parse(c.reply, listed());
        EXPECT_EQ(result, c.expected)
            << c.why << "\n  got      " << describe(result) << "\n  expected " << describe(c.expected);
    }
}

TEST(AIPromptParse, FindsTheObjectInTheReply) {
    const QString body = R"({"decisions":[{"n":1,"app":"Safari","action":"quit","reason":"browser"},)"
                         R"({"n":3,"app":"Slack","action":"keep","reason":"work chat"}]})";
    const QList<AISuggestion> both{quit("com.apple.Safari", "browser"),
                                   keep("com.tinyspeck.slackmacgap", "work chat")};
    // Only the first reasoning end marker is cut off, and only in its lowercase form. After an
    // uppercase marker the reply is no single object, so salvage also picks up the stray object
    // for app 5, ahead of the two decisions. An empty list, a decisions value that is not an
    // array, or only unknown apps give nothing, never an empty list.
    runCases({
        {"plain", body, both},
        {"prose around the object", "Sure! Here it is:\n" + body + "\nHope that helps.", both},
        {"reasoning closed by the marker", R"(<think>maybe {"n":5,"action":"quit"} or not</think>)" + body,
         both},
        {"cut after the first marker only",
         R"(<think>a</think>{"decisions":[{"n":2,"app":"Word","action":"quit"}]}</think>)",
         QList<AISuggestion>{quit("com.example.word")}},
        {"the marker is case-sensitive", R"(<THINK>{"n":5,"action":"quit"}</THINK>)" + body,
         QList<AISuggestion>{quit("com.microsoft.Word"), quit("com.apple.Safari", "browser"),
                             keep("com.tinyspeck.slackmacgap", "work chat")}},
        {"no brace at all", "I would quit Safari.", std::nullopt},
        {"opening brace only", R"({"decisions":[{"n":1,"app":"Safari","action":"quit")", std::nullopt},
        {"closing brace before the first opening one", R"(} {"decisions":[{"n":1,"action":"quit")",
         std::nullopt},
        {"empty decisions", R"({"decisions":[]})", std::nullopt},
        {"decisions of the wrong type, nothing to salvage", R"({"decisions":{"n":1}})", std::nullopt},
        {"every object names an unknown app", R"({"decisions":[{"app":"Photoshop","action":"quit"}]})",
         std::nullopt},
    });
}

TEST(AIPromptParse, RepairsAndSalvages) {
    // A reply cut inside an object keeps the complete objects before it, and a code fence in front
    // is skipped. When the whole object does not decode, salvage takes each brace-free object that
    // contains "action". Within it, a number written as text, a fractional number, a null action,
    // or a reason or id of the wrong type spoils only that object. A whole number such as 2.0
    // still reads as 2.
    runCases({
        {"cut off inside the third object: the repair keeps two",
         R"({"decisions":[{"n":1,"app":"Safari","action":"quit","reason":"a"},)"
         R"({"n":2,"app":"Word","action":"keep","reason":"b"},{"n":3,"app":"Sla)",
         QList<AISuggestion>{quit("com.apple.Safari", "a"), keep("com.example.word", "b")}},
        {"cut off after the array",
         R"(```json
{"decisions":[{"n":6,"app":"Visual Studio Code","action":"keep"}])",
         QList<AISuggestion>{keep("com.microsoft.VSCode")}},
        {"one object without an action: the salvage takes the others",
         R"({"decisions":[{"n":1,"app":"Safari","action":"quit"},{"n":2,"app":"Word"},)"
         R"({"n":3,"app":"Slack","action":"quit"}]})",
         QList<AISuggestion>{quit("com.apple.Safari"), quit("com.tinyspeck.slackmacgap")}},
        {"a number given as text spoils only its own object in the salvage",
         R"({"decisions":[{"n":"1","app":"Safari","action":"quit"},{"n":2,"app":"Word","action":"quit"}]})",
         QList<AISuggestion>{quit("com.example.word")}},
        {"a fractional number spoils its object",
         R"({"decisions":[{"n":2.5,"app":"","action":"quit"},{"n":3,"action":"keep"}]})",
         QList<AISuggestion>{keep("com.tinyspeck.slackmacgap")}},
        {"a whole number written with a fraction reads", R"({"decisions":[{"n":2.0,"action":"quit"}]})",
         QList<AISuggestion>{quit("com.example.word")}},
        {"null action spoils its object",
         R"({"decisions":[{"n":1,"action":null},{"n":3,"action":"quit","reason":null,"app":null}]})",
         QList<AISuggestion>{quit("com.tinyspeck.slackmacgap")}},
        {"reason of the wrong type spoils its object",
         R"({"decisions":[{"n":1,"action":"quit","reason":5},{"n":2,"action":"quit","id":7}]})",
         std::nullopt},
        {"keys are case-sensitive and unknown keys are ignored",
         R"({"decisions":[{"n":1,"Action":"quit"},{"n":3,"action":"quit","why":"x","N":9}]})",
         QList<AISuggestion>{quit("com.tinyspeck.slackmacgap")}},
        {"objects with inner braces are not salvaged",
         R"({"decisions":[{"n":1,"action":"quit","x":{}},{"n":2,"action":"quit"}, oops]})",
         QList<AISuggestion>{quit("com.example.word")}},
        {"salvage over loose objects in prose",
         R"(First {"n":1,"action":"keep"} then {"note":"no action here"} and {"n":3,"action":"quit"} done)",
         QList<AISuggestion>{keep("com.apple.Safari"), quit("com.tinyspeck.slackmacgap")}},
    });
}

TEST(AIPromptParse, ChoosesTheTarget) {
    // A number from 1 to the list size picks that app unless the label names other apps and not
    // this one. A label that names no listed app blocks the object even if it has an id, while an
    // empty or punctuation-only label does not count as naming anything. Without a usable number,
    // the longest mentioned name wins, then an exact bundle identifier. 4294967298 is 2^32 + 2, so
    // wrapping it to 32 bits would wrongly give app 2; the label chooses app 3 instead.
    runCases({
        {"number 2 whose label also mentions app 2 stays on app 2, however much longer the name",
         R"({"decisions":[{"n":2,"app":"Microsoft Word","action":"quit"}]})",
         QList<AISuggestion>{quit("com.example.word")}},
        {"number 2 whose label names app 6 only goes to app 6",
         R"({"decisions":[{"n":2,"app":"Visual Studio Code","action":"quit"}]})",
         QList<AISuggestion>{quit("com.microsoft.VSCode")}},
        {"number 2 with an unlisted name goes nowhere, not even by id",
         R"({"decisions":[{"n":2,"app":"Photoshop","id":"com.apple.Safari","action":"quit"}]})",
         std::nullopt},
        {"number 2 with an empty name", R"({"decisions":[{"n":2,"app":"","action":"quit"}]})",
         QList<AISuggestion>{quit("com.example.word")}},
        {"number 2 with a name of punctuation only",
         R"({"decisions":[{"n":2,"app":" -- ! ","action":"quit"}]})",
         QList<AISuggestion>{quit("com.example.word")}},
        {"without a number the longest mentioned name wins",
         R"({"decisions":[{"app":"Microsoft Word","action":"quit"}]})",
         QList<AISuggestion>{quit("com.microsoft.Word")}},
        {"number 0 falls back to the name",
         R"({"decisions":[{"n":0,"app":"Microsoft Word","action":"quit"}]})",
         QList<AISuggestion>{quit("com.microsoft.Word")}},
        {"number above the list falls back to the name",
         R"({"decisions":[{"n":7,"app":"safari!","action":"quit"}]})",
         QList<AISuggestion>{quit("com.apple.Safari")}},
        {"a huge number is out of range", R"({"decisions":[{"n":4294967298,"app":"Slack","action":"quit"}]})",
         QList<AISuggestion>{quit("com.tinyspeck.slackmacgap")}},
        {"neither number nor name: a listed id",
         R"({"decisions":[{"n":-1,"id":"com.tencent.xinWeChat","action":"keep"}]})",
         QList<AISuggestion>{keep("com.tencent.xinWeChat")}},
        {"an id is matched exactly", R"({"decisions":[{"id":"com.tencent.xinwechat","action":"keep"}]})",
         std::nullopt},
        {"an unlisted id", R"({"decisions":[{"id":"com.adobe.Photoshop","action":"quit"}]})", std::nullopt},
        {"the name wins over the id without a number",
         R"({"decisions":[{"app":"Slack","id":"com.apple.Safari","action":"quit"}]})",
         QList<AISuggestion>{quit("com.tinyspeck.slackmacgap")}},
        {"a label naming the bundle identifier only",
         R"({"decisions":[{"app":"the com.tencent.xinWeChat app","action":"quit"}]})",
         QList<AISuggestion>{quit("com.tencent.xinWeChat")}},
        {"Chinese names match by letters", R"({"decisions":[{"n":9,"app":"「微信」","action":"quit"}]})",
         QList<AISuggestion>{quit("com.tencent.xinWeChat")}},
    });
}

TEST(AIPromptParse, FirstClaimWinsAndActionsArePrefixes) {
    // Once an object's target is chosen, that app is claimed even if the action turns out to be
    // unusable. Any later object that lands on it is dropped, whatever its number says.
    runCases({
        {"second object for the same app is dropped",
         R"({"decisions":[{"n":1,"action":"keep"},{"n":9,"app":"Safari","action":"quit"}]})",
         QList<AISuggestion>{keep("com.apple.Safari")}},
        {"a first claim with an unusable action still blocks",
         R"({"decisions":[{"n":1,"action":"close"},{"n":1,"action":"quit"},{"n":2,"action":"quit"}]})",
         QList<AISuggestion>{quit("com.example.word")}},
        {"claims are per reply, not per number",
         R"({"decisions":[{"n":2,"app":"Slack","action":"quit"},{"n":3,"action":"keep"}]})",
         QList<AISuggestion>{quit("com.tinyspeck.slackmacgap")}},
    });

    struct ActionCase {
        const char* action;
        std::optional<Verdict> verdict;
    };
    // A verdict is read when the action starts with "quit" or "keep" in any case. A leading space,
    // another word, an empty action, or a shorter stem such as "qui" gives no verdict, so the only
    // object is dropped and the result is nothing.
    const ActionCase actions[] = {
        {"quit", Verdict::quit},      {"Quit", Verdict::quit},     {"QUIT.", Verdict::quit},
        {"quit|keep", Verdict::quit}, {"quitting", Verdict::quit}, {"keep", Verdict::keep},
        {"Keep it", Verdict::keep},   {"keeping", Verdict::keep},  {"KEEP|quit", Verdict::keep},
        {" quit", std::nullopt},      {"close", std::nullopt},     {"stay", std::nullopt},
        {"", std::nullopt},           {"qui", std::nullopt},
    };
    for (const ActionCase& c : actions) {
        // Object 3 alone, so each result is either app 3 with the verdict or nothing.
        const QString reply = R"({"decisions":[{"n":3,"action":")" + QString::fromUtf8(c.action) + R"("}]})";
        const std::optional<QList<AISuggestion>> result = AIPrompt::parse(reply, listed());
        if (c.verdict)
            EXPECT_EQ(result, (QList<AISuggestion>{{"com.tinyspeck.slackmacgap", *c.verdict, {}}}))
                << c.action;
        else
            EXPECT_EQ(result, std::nullopt) << c.action;
    }
}

TEST(AIPromptParse, ReasonsAreCutToFortyUserPerceivedCharacters) {
    const QString sixty = QString(60, u'x');
    const QString chinese = QString(45, QChar(0x95dc)); // 關 × 45
    // Family emoji: one user-perceived character of seven code points (eleven code units).
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString accented = QStringLiteral("e\u0301"); // e + combining acute: one character
    QString families, accents;
    for (int i = 0; i < 41; ++i) {
        families += family;
        accents += accented;
    }
    struct Case {
        const char* why;
        QString reason;
        QString expected;
    };
    const Case cases[] = {
        {"60 ASCII characters", sixty, QString(40, u'x')},
        {"exactly 40 stay", QString(40, u'y'), QString(40, u'y')},
        {"Chinese by characters, not bytes", chinese, QString(40, QChar(0x95dc))},
        {"emoji sequences stay whole", families, families.left(40 * family.size())},
        {"combining marks stay with their letter", accents, accents.left(80)},
        {"short reason unchanged", QStringLiteral("遊戲會分心"), QStringLiteral("遊戲會分心")},
    };
    for (const Case& c : cases) {
        // The reply is built through QJsonDocument, so the quotes and emoji in reasons are escaped
        // correctly.
        QJsonObject object{{"n", 1}, {"action", "quit"}, {"reason", c.reason}};
        const QString reply =
            QString::fromUtf8(QJsonDocument(QJsonObject{{"decisions", QJsonArray{object}}}).toJson());
        EXPECT_EQ(AIPrompt::parse(reply, listed()),
                  (QList<AISuggestion>{quit("com.apple.Safari", c.expected)}))
            << c.why;
    }
}

TEST(AIPromptParse, NameNormalisation) {
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"Visual Studio Code", "visualstudiocode"},
        {"com.apple.Safari", "comapplesafari"},
        {QStringLiteral("微信 WeChat!"), QStringLiteral("微信wechat")},
        {"Logic Pro 11", "logicpro11"},
        {QStringLiteral("🎵 Music ♪"), "music"},
        {QStringLiteral("x²"), QStringLiteral("x²")},
        {QStringLiteral("\U00020000\U00020001-App"), QStringLiteral("\U00020000\U00020001app")}, // CJK Ext. B
        {QStringLiteral("\U00010400"), QStringLiteral("\U00010428")}, // Deseret capital → small
        {QStringLiteral("ÉCOLE"), QStringLiteral("école")},
        {" -- ! ", ""},
    };
    // norm lowercases, including outside the BMP, and keeps only letters and numbers. Emoji,
    // symbols, spaces and punctuation go, while the superscript digit stays because it is a
    // number.
    for (const Case& c : cases)
        EXPECT_EQ(AIPrompt::detail::norm(c.text), c.expected) << c.text.toStdString();

    // An app whose identifier has no letters or numbers is not named by every label.
    const AppSnapshot odd = app(1, "...", "Odd");
    // "..." normalises to empty, and an empty identifier must not be treated as contained in every
    // label; the app is still named by "odd" from its name.
    EXPECT_FALSE(AIPrompt::detail::mentions(AIPrompt::detail::norm(QStringLiteral("Safari")), odd));
    EXPECT_TRUE(AIPrompt::detail::mentions(AIPrompt::detail::norm(QStringLiteral("the odd one")), odd));
    // Outside the BMP the name still matches.
    const AppSnapshot ancient = app(2, "org.example.ext", QStringLiteral("\U00020000 Notes"));
    // The label without its space normalises to the same letters as the name outside the BMP, so
    // the match works on whole code points.
    EXPECT_EQ(AIPrompt::parse(QString::fromUtf8(R"({"decisions":[{"app":")") +
                                  QStringLiteral("\U00020000notes") + R"(","action":"quit"}]})",
                              {listed()[0], ancient}),
              (QList<AISuggestion>{quit("org.example.ext")}));
}

TEST(AIPromptParse, SalvageScanAgreesWithThePattern) {
    // A brace-free span that starts with "{", contains the quoted word action, and ends with "}".
    const QRegularExpression pattern(QStringLiteral(R"(\{[^{}]*"action"[^{}]*\})"));
    const QString texts[] = {
        R"({"action":"quit"})",
        R"({{"action":"quit"}})",
        R"({"a":{"action":"x"}} {"action"} {action} {"act ion"})",
        R"(}{"action"{"action":1}"action"}{)",
        R"({"n":1,"action":"q"},{"n":2,"action":"k"},{"n":3})",
        R"({ "action" )",
        R"({}{}{"action"}{})",
        "",
    };
    // The non-overlapping matches from the regex, in order, are the reference that
    // salvageCandidates must reproduce exactly, including nested, unclosed and empty inputs.
    for (const QString& text : texts) {
        QStringList expected;
        for (auto it = pattern.globalMatch(text); it.hasNext();)
            expected << it.next().captured();
        QStringList found;
        for (const QStringView match : AIPrompt::detail::salvageCandidates(text))
            found << match.toString();
        EXPECT_EQ(found, expected) << text.toStdString();
    }
}

// ---- robustness ----

TEST(AIPromptParse, EveryPrefixOfAValidReplyGivesItsCompleteObjects) {
    // No braces outside the objects, so the complete decision objects of a prefix are its "}"s.
    const QString replies[] = {
        R"({"decisions":[{"n":1,"app":"Safari","action":"quit","reason":"browser"},)"
        R"({"n":2,"app":"Word","action":"keep","reason":"docs"},{"n":3,"app":"Slack","action":"quit"}]})",
        QString::fromUtf8(
            "<think>Safari is a browser, WeChat is chat.</think>\n```json\n"
            R"({"decisions": [ {"n": 4, "app": "微信", "action": "quit", "reason": "聊天會分心"},)"
            "\n"
            R"( {"n": 5, "app": "Microsoft Word", "action": "keep", "reason": "文件工作中"}, )"
            R"j({"n": 6, "app": "Visual Studio Code (VS Code)", "action": "Keep"} ] })j"
            "\n```\nDone."),
        R"({"decisions":[{"app":"Visual Studio Code","action":"quit"},{"id":"com.apple.Safari","action":"keep"}]})",
    };
    // Every reply contains exactly one more "}" than it has decisions. In the first reply the
    // third object's brace is the 3rd, and the outer closing brace would make 4, so the count is
    // capped at the full result's size.
    for (const QString& reply : replies) {
        const std::optional<QList<AISuggestion>> full = AIPrompt::parse(reply, listed());
        ASSERT_TRUE(full.has_value()) << reply.toStdString();
        for (qsizetype length = 0; length <= reply.size(); ++length) {
            const QString prefix = reply.left(length);
            const std::optional<QList<AISuggestion>> result = AIPrompt::parse(prefix, listed());
            const qsizetype complete = std::min(prefix.count(u'}'), full->size());
            // Before the first complete object closes, a prefix must give nothing rather than a
            // partial or empty list.
            if (complete == 0)
                EXPECT_EQ(result, std::nullopt) << prefix.toStdString();
            else
                EXPECT_EQ(result, full->first(complete)) << prefix.toStdString();
        }
    }
}

TEST(AIPromptParse, HostileInputsReturn) {
    const QString decision = R"({"n":1,"app":"Safari","action":"quit"})";
    // 1 << 20 is 1,048,576 characters, large enough that nesting depth or backtracking would show
    // up as a crash or a hang.
    const int megabyte = 1 << 20;
    QString manyActions = "{";
    while (manyActions.size() < megabyte)
        manyActions += R"("action" )";
    QString manyObjects;
    while (manyObjects.size() < megabyte)
        manyObjects += R"({"action":"quit"},)";
    QString longReason = R"({"decisions":[{"n":2,"action":"keep","reason":")";
    longReason += QString(megabyte, u'z') + R"("}]})";
    QString longLabel =
        R"({"decisions":[{"n":3,"app":")" + QString(megabyte, u'a') + R"(Slack","action":"quit"}]})";

    struct Case {
        const char* why;
        QString reply;
        std::optional<QList<AISuggestion>> expected;
    };
    // Nested braces around a decision still salvage it. In nested decisions arrays only the outer
    // decision counts. The megabyte reason is cut to 40 characters, and the megabyte label still
    // mentions app 3.
    const Case cases[] = {
        {"deeply nested braces", QString(megabyte / 2, u'{') + QString(megabyte / 2, u'}'), std::nullopt},
        {"nested braces around a decision", QString(5000, u'{') + decision + QString(5000, u'}'),
         QList<AISuggestion>{quit("com.apple.Safari")}},
        {"nested decisions arrays",
         R"({"decisions":[{"decisions":[{"n":1,"action":"quit"}],"n":2,"action":"keep"}]})",
         QList<AISuggestion>{keep("com.example.word")}},
        {"a megabyte of opening braces", QString(megabyte, u'{'), std::nullopt},
        {"a megabyte of closing braces", QString(megabyte, u'}'), std::nullopt},
        {"a megabyte of action words that never close", manyActions + "{}", std::nullopt},
        {"a megabyte of objects without targets", manyObjects, std::nullopt},
        {"a megabyte reason", longReason, QList<AISuggestion>{keep("com.example.word", QString(40, u'z'))}},
        {"a megabyte label", longLabel, QList<AISuggestion>{quit("com.tinyspeck.slackmacgap")}},
    };
    for (const Case& c : cases) {
        const std::optional<QList<AISuggestion>> result = AIPrompt::parse(c.reply, listed());
        EXPECT_EQ(result, c.expected) << c.why << ": got " << describe(result);
    }
}

TEST(AIPromptParse, InvalidTextAndRandomRepliesReturnWellFormedResults) {
    // Invalid UTF-8 turned into text, and a lone surrogate, inside otherwise valid replies.
    QByteArray bytes = R"({"decisions":[{"n":1,"app":"Saf)";
    // fromUtf8 turns these bytes into replacement characters inside the label, yet number 1 still
    // chooses app 1.
    bytes += "\xff\xfe\xc3";
    bytes += R"(ari","action":"quit","reason":"a)";
    bytes += "\xed\xa0\x80\xf4\x90\x80\x80";
    bytes += R"(b"}]})";
    const std::optional<QList<AISuggestion>> fromBytes = AIPrompt::parse(QString::fromUtf8(bytes), listed());
    ASSERT_TRUE(fromBytes.has_value());
    EXPECT_EQ(fromBytes->first().bundleID, QStringLiteral("com.apple.Safari"));
    expectWellFormed(fromBytes, listed(), "invalid UTF-8");

    QString surrogate = R"({"decisions":[{"n":2,"action":"keep","reason":"x)";
    surrogate += QChar(0xd800);
    // The lone surrogate in the reason leaves app 2's object usable. The second object has no
    // number, and its label of only a lone surrogate names no app, so the result holds one
    // suggestion.
    surrogate += R"(y"},{"app":")" + QString(QChar(0xdc00)) + R"(","action":"quit"}]})";
    const std::optional<QList<AISuggestion>> fromSurrogates = AIPrompt::parse(surrogate, listed());
    ASSERT_TRUE(fromSurrogates.has_value());
    EXPECT_EQ(fromSurrogates->size(), 1);
    EXPECT_EQ(fromSurrogates->first().bundleID, QStringLiteral("com.example.word"));
    expectWellFormed(fromSurrogates, listed(), "lone surrogate");

    // Random replies from the pieces that replies are made of.
    const QStringList pieces{"{",
                             "}",
                             "[",
                             "]",
                             ",",
                             ":",
                             "\"",
                             R"("decisions")",
                             R"("action")",
                             R"("quit")",
                             R"("keep")",
                             R"("n")",
                             "1",
                             "3",
                             "-2",
                             "2.5",
                             R"("app")",
                             R"("Safari")",
                             R"("Word")",
                             R"("id")",
                             R"("com.apple.Safari")",
                             R"("reason")",
                             "null",
                             "true",
                             "</think>",
                             " ",
                             QStringLiteral("微"),
                             QStringLiteral("\U0001F468"),
                             "\\"};
    // A fixed seed makes every run produce the same random replies.
    QRandomGenerator random(20260301);
    for (int round = 0; round < 3000; ++round) {
        QString reply;
        // Up to 59 pieces a reply; any result must still pass expectWellFormed.
        const int length = int(random.bounded(60));
        for (int i = 0; i < length; ++i)
            reply += pieces[random.bounded(int(pieces.size()))];
        expectWellFormed(AIPrompt::parse(reply, listed()), listed(), reply.toStdString());
    }
    // Random bytes as text.
    for (int round = 0; round < 500; ++round) {
        // Up to 199 random bytes, decoded as UTF-8, must also give a well-formed result or
        // nothing.
        QByteArray raw(int(random.bounded(200)), Qt::Uninitialized);
        for (char& byte : raw)
            byte = char(random.bounded(256));
        const QString reply = QString::fromUtf8(raw);
        expectWellFormed(AIPrompt::parse(reply, listed()), listed(), raw.toHex().toStdString());
    }
}

} // namespace
