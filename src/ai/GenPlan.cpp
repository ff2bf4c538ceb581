/*
 * Converts plans and decisions to and from the system model's generated content and describes
 * their shape as a schema, a plan's schema nesting the decision's as an array. Complete readers
 * require each property; partial readers, for content still being generated, leave absent or null
 * properties unset and copy the generation identifier.
 */
#include "ai/GenPlan.h"

namespace marlek {

namespace {

// Keys shared by the schema, the writers and the readers, so that written content reads back under
// the same names.
const QString kN = QStringLiteral("n");
const QString kApp = QStringLiteral("app");
const QString kReason = QStringLiteral("reason");
const QString kAction = QStringLiteral("action");
const QString kDecisions = QStringLiteral("decisions");

// A property that a partial value may still lack: absent or null reads as nothing.
const GeneratedContent* present(const GeneratedContent& content, const QString& name) {
    const GeneratedContent* value = content.find(name);
    return value && value->kind() != GeneratedContent::Kind::null ? value : nullptr;
}

// A present value that is not a string is still read with stringValue(), not skipped.
std::optional<QString> partialString(const GeneratedContent& content, const QString& name) {
    const GeneratedContent* value = present(content, name);
    return value ? std::optional<QString>(value->stringValue()) : std::nullopt;
}

} // namespace

const GenerationSchema& GenDecision::generationSchema() {
    // Built once, on first use. The list order is the generation order, each description is text
    // for the model, and action allows only two strings.
    static const GenerationSchema schema = GenerationSchema::object(
        QStringLiteral("GenDecision"),
        {
            {kN, QStringLiteral("the app's number in the list"), GenerationSchema::integer()},
            {kApp, QStringLiteral("the app name copied from the list"), GenerationSchema::string()},
            {kReason,
             QStringLiteral(
                 "first think: what is this app and does the goal or user note want it closed? One "
                 "short Traditional Chinese phrase, e.g. 遊戲會分心 or 使用者要保留"),
             GenerationSchema::string()},
            {kAction, QStringLiteral("quit or keep, consistent with the reason"),
             GenerationSchema::string({QStringLiteral("quit"), QStringLiteral("keep")})},
        });
    return schema;
}

GeneratedContent GenDecision::generatedContent() const {
    // n goes out as a double, for instance 3.0 for the third app.
    return GeneratedContent::object({
        {kN, GeneratedContent::number(double(n))},
        {kApp, GeneratedContent::string(app)},
        {kReason, GeneratedContent::string(reason)},
        {kAction, GeneratedContent::string(action)},
    });
}

GenDecision GenDecision::fromGeneratedContent(const GeneratedContent& content) {
    GenDecision decision;
    // Each property is read with value(), so a missing one ends the read instead of leaving a
    // default.
    decision.n = content.value(kN).integerValue();
    decision.app = content.value(kApp).stringValue();
    decision.reason = content.value(kReason).stringValue();
    decision.action = content.value(kAction).stringValue();
    return decision;
}

GenDecision::PartiallyGenerated
GenDecision::PartiallyGenerated::fromGeneratedContent(const GeneratedContent& content) {
    PartiallyGenerated partial;
    partial.id = content.id();
    // n is assigned only when present; unset means it has not been generated yet.
    if (const GeneratedContent* n = present(content, kN))
        partial.n = n->integerValue();
    partial.app = partialString(content, kApp);
    partial.reason = partialString(content, kReason);
    partial.action = partialString(content, kAction);
    return partial;
}

const GenerationSchema& GenPlan::generationSchema() {
    static const GenerationSchema schema = GenerationSchema::object(
        QStringLiteral("GenPlan"),
        {{kDecisions, std::nullopt, GenerationSchema::array(GenDecision::generationSchema())}});
    return schema;
}

GeneratedContent GenPlan::generatedContent() const {
    std::vector<GeneratedContent> elements;
    elements.reserve(size_t(decisions.size()));
    for (const GenDecision& decision : decisions)
        elements.push_back(decision.generatedContent());
    return GeneratedContent::object({{kDecisions, GeneratedContent::array(std::move(elements))}});
}

GenPlan GenPlan::fromGeneratedContent(const GeneratedContent& content) {
    GenPlan plan;
    // Decisions keep the model's order, which matters because AppleEngine lets the first decision
    // for an app win.
    for (const GeneratedContent& element : content.value(kDecisions).elements())
        plan.decisions.append(GenDecision::fromGeneratedContent(element));
    return plan;
}

GenPlan::PartiallyGenerated
GenPlan::PartiallyGenerated::fromGeneratedContent(const GeneratedContent& content) {
    PartiallyGenerated partial;
    partial.id = content.id();
    // Unset until the array appears; each element read so far becomes a partial decision.
    if (const GeneratedContent* decisions = present(content, kDecisions)) {
        QList<GenDecision::PartiallyGenerated> list;
        for (const GeneratedContent& element : decisions->elements())
            list.append(GenDecision::PartiallyGenerated::fromGeneratedContent(element));
        partial.decisions = std::move(list);
    }
    return partial;
}

} // namespace marlek
