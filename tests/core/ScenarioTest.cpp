/*
 * Tests the Scenario enum: its raw string ids and JSON encoding, the order of kAllScenarios, which
 * texts follow the interface language, and which scenarios ask the AI.
 */
#include "core/Scenario.h"

#include "core/Json.h"
#include "support/Languages.h"

#include <gtest/gtest.h>

using namespace marlek;

namespace {

TEST(Scenario, RawValuesAndOrder) {
    EXPECT_EQ(fromRawValue<Scenario>(u"focus"), Scenario::focus);
    // Raw values match case-sensitively, so a capitalised id gives nullopt.
    EXPECT_EQ(fromRawValue<Scenario>(u"Focus"), std::nullopt);
    EXPECT_EQ(json::fromEnum(Scenario::memory), QJsonValue(QStringLiteral("memory")));
    // Decoding an unknown id throws DecodingError rather than yielding an empty value.
    EXPECT_THROW(json::toEnum<Scenario>(QStringLiteral("memories")), DecodingError);
    ASSERT_EQ(kAllScenarios.size(), 5u);
    QStringList ids;
    for (Scenario s : kAllScenarios)
        ids << id(s);
    // The ids come out in kAllScenarios order, which this list pins.
    EXPECT_EQ(ids, QStringList({"everything", "focus", "session", "memory", "custom"}));
}

TEST(Scenario, TextsFollowTheInterfaceLanguageButGoalsStayEnglish) {
    // Captured outside the English scope, so the comparison inside shows instructions ignore the
    // interface language.
    const QString goal = instruction(Scenario::session);
    {
        test::English english;
        EXPECT_EQ(title(Scenario::session), QStringLiteral("Before a session"));
        EXPECT_EQ(subtitle(Scenario::focus), QStringLiteral("Quit chat, social, video, games"));
        EXPECT_EQ(title(Scenario::custom), QStringLiteral("Tell it"));
        EXPECT_EQ(instruction(Scenario::session), goal);
    }
    EXPECT_EQ(title(Scenario::session), QStringLiteral("錄音／混音前"));
    EXPECT_TRUE(goal.startsWith(QStringLiteral("The user is about to record or mix audio")));
    EXPECT_EQ(instruction(Scenario::everything), QStringLiteral("Quit every app."));
    EXPECT_EQ(symbol(Scenario::custom), QStringLiteral("text.bubble.fill"));
}

TEST(Scenario, OnlyEndOfDayNeverAsksTheAI) {
    // The id is streamed into the failure message to name which scenario broke.
    for (Scenario s : kAllScenarios)
        EXPECT_EQ(usesAI(s), s != Scenario::everything) << id(s).toStdString();
}

} // namespace
