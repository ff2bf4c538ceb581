/*
 * Checks the schema that GenPlan and GenDecision declare, the round trip between a plan and
 * GeneratedContent, the errors for content that does not fit a plan, and partial reads of streamed
 * content. The schema test pins the property order, and generated content follows that order. The
 * conversion tests show that reading matches properties by name, skips extras and accepts a
 * whole-valued number for n. The partial test shows that PartiallyGenerated leaves absent fields
 * as nullopt instead of throwing, but still throws on a field of the wrong type.
 */
#include "ai/GenPlan.h"

#include <gtest/gtest.h>

using namespace marlek;

namespace {

using Content = GeneratedContent;

// Wraps decision properties in an object, keeping the given order, so tests can build decisions
// whose fields are shuffled, missing or extra.
Content decisionContent(std::vector<Content::Property> properties) {
    return Content::object(std::move(properties));
}

// The plan is an object with one undescribed array property, decisions, whose element schema must
// equal GenDecision's own schema, so the two declarations cannot drift apart.
TEST(GenPlan, SchemaDeclaresTheDecisionInGenerationOrder) {
    const GenerationSchema& plan = GenPlan::generationSchema();
    ASSERT_EQ(plan.type, GenerationSchema::Type::object);
    ASSERT_EQ(plan.properties.size(), 1u);
    EXPECT_EQ(plan.properties[0].name, QStringLiteral("decisions"));
    EXPECT_EQ(plan.properties[0].description, std::nullopt);
    ASSERT_EQ(plan.properties[0].schema.type, GenerationSchema::Type::array);
    ASSERT_TRUE(plan.properties[0].schema.elements);
    const GenerationSchema& decision = *plan.properties[0].schema.elements;
    // Equality with GenDecision::generationSchema() covers every field of the element schema at
    // once; the checks below only name the parts the model depends on.
    EXPECT_EQ(decision, GenDecision::generationSchema());

    QStringList names;
    for (const GenerationSchema::Property& property : decision.properties)
        names << property.name;
    // The reason comes before the action, so the model argues before it decides.
    EXPECT_EQ(names, QStringList({"n", "app", "reason", "action"}));
    // n is declared as an integer, which is why the later test expects the text "1" and the number
    // 1.5 to be rejected.
    EXPECT_EQ(decision.properties[0].schema.type, GenerationSchema::Type::integer);
    // action is limited by anyOf to the two verdicts, while reason stays free text with an empty
    // anyOf.
    EXPECT_EQ(decision.property(u"action")->schema.anyOf, QStringList({"quit", "keep"}));
    EXPECT_EQ(decision.property(u"action")->description,
              QStringLiteral("quit or keep, consistent with the reason"));
    // Only the fixed ending of the reason description is checked; it must name the two cases after
    // the final "or".
    EXPECT_TRUE(
        decision.property(u"reason")->description->endsWith(QStringLiteral("遊戲會分心 or 使用者要保留")));
    EXPECT_TRUE(decision.property(u"reason")->schema.anyOf.isEmpty());
}

TEST(GenPlan, ConvertsToAndFromGeneratedContent) {
    // The second decision has an empty reason, so the round trip must keep an empty string rather
    // than drop it.
    const GenPlan plan{{GenDecision{1, "Safari", "瀏覽器", "quit"}, GenDecision{2, "Logic Pro", "", "keep"}}};
    const Content content = plan.generatedContent();
    EXPECT_EQ(GenPlan::fromGeneratedContent(content), plan);

    // generatedContent writes each decision's properties in schema order, n first, and writes n as
    // an integer value.
    const Content& first = content.value(u"decisions").elements().at(0);
    QStringList order;
    for (const Content::Property& property : first.properties())
        order << property.name;
    EXPECT_EQ(order, QStringList({"n", "app", "reason", "action"}));
    EXPECT_EQ(first.value(u"n").integerValue(), 1);

    // Properties may arrive in any order and with extras.
    const Content shuffled = Content::object({{"decisions", Content::array({decisionContent({
                                                                {"action", Content::string("keep")},
                                                                {"extra", Content::boolean(true)},
                                                                {"reason", Content::string("r")},
                                                                {"app", Content::string("A")},
                                                                {"n", Content::number(3.0)},
                                                            })})}});
    // Matching goes by name: the extra boolean is skipped and 3.0 is read as the integer 3.
    EXPECT_EQ(GenPlan::fromGeneratedContent(shuffled), (GenPlan{{GenDecision{3, "A", "r", "keep"}}}));
}

// Every malformed case must throw GeneratedContentError, and the final check shows the helper's
// untouched properties form a valid plan, so each failure comes from its one change.
TEST(GenPlan, ContentThatIsNotAPlanThrows) {
    const std::vector<Content::Property> good{{"n", Content::number(1)},
                                              {"app", Content::string("A")},
                                              {"reason", Content::string("r")},
                                              {"action", Content::string("quit")}};
    // Copies the good decision, replacing the property called name with value, or dropping it when
    // value is nullopt. For example, with("n", std::nullopt) keeps app, reason and action, wrapped
    // as a one-element decisions array.
    auto with = [&](const QString& name, std::optional<Content> value) {
        std::vector<Content::Property> properties;
        for (const Content::Property& property : good) {
            if (property.name != name)
                properties.push_back(property);
            else if (value)
                properties.push_back({name, *value});
        }
        return Content::object({{"decisions", Content::array({Content::object(properties)})}});
    };
    struct Case {
        const char* why;
        Content content;
    };
    // Covers a wrong shape at each level: the top object, the decisions array, and single fields
    // that are missing, null or of the wrong type.
    const Case cases[] = {
        {"no decisions", Content::object({})},
        {"decisions not an array", Content::object({{"decisions", Content::object({})}})},
        {"not an object", Content::array({})},
        {"n missing", with("n", std::nullopt)},
        {"n as text", with("n", Content::string("1"))},
        {"n with a fraction", with("n", Content::number(1.5))},
        {"app missing", with("app", std::nullopt)},
        {"reason null", with("reason", Content())},
        {"action as a number", with("action", Content::number(1))},
    };
    for (const Case& c : cases)
        EXPECT_THROW(GenPlan::fromGeneratedContent(c.content), GeneratedContentError) << c.why;
    // Replacing n with the same number 1 must pass, which shows that with() itself builds valid
    // content.
    EXPECT_NO_THROW(GenPlan::fromGeneratedContent(with("n", Content::number(1))));
}

TEST(GenPlan, PartialContentReadsWhatHasArrived) {
    // The first decision has only n and a cut-off app name; the second has no fields yet.
    Content streamed = Content::object(
        {{"decisions",
          Content::array({decisionContent({{"n", Content::number(1)}, {"app", Content::string("Saf")}}),
                          decisionContent({})})}});
    // The ID set on the content must come through as the partial plan's id.
    streamed.setID(QStringLiteral("gen-7"));
    const GenPlan::PartiallyGenerated partial = GenPlan::PartiallyGenerated::fromGeneratedContent(streamed);
    EXPECT_EQ(partial.id, QStringLiteral("gen-7"));
    ASSERT_TRUE(partial.decisions);
    ASSERT_EQ(partial.decisions->size(), 2);
    // Only the fields that arrived are set, n as 1 and app as "Saf"; every other field stays
    // nullopt, and the empty second decision equals a default-constructed one.
    EXPECT_EQ((*partial.decisions)[0],
              (GenDecision::PartiallyGenerated{std::nullopt, 1, "Saf", std::nullopt, std::nullopt}));
    EXPECT_EQ((*partial.decisions)[1], GenDecision::PartiallyGenerated{});

    // A plan with no decisions property yet reads as nullopt rather than an empty list.
    EXPECT_EQ(GenPlan::PartiallyGenerated::fromGeneratedContent(Content::object({})).decisions, std::nullopt);
    // A missing field is tolerated in a partial read, but a field of the wrong type still throws.
    EXPECT_THROW(
        GenDecision::PartiallyGenerated::fromGeneratedContent(decisionContent({{"n", Content::string("1")}})),
        GeneratedContentError);
}

} // namespace
