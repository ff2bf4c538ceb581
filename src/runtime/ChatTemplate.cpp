/*
 * Wraps the Jinja engine for chat templates: the template is parsed once at construction and
 * rendered any number of times through the const render. Before rendering, render checks that each
 * input has the expected shape. It then builds one variable dict in a fixed order and turns every
 * engine error into a ChatTemplateError prefixed with "chat template: ".
 */
#include "runtime/ChatTemplate.h"

namespace marlek {

namespace {

jinja::Template parse(const QString& source) {
    try {
        return jinja::Template(source);
    } catch (const jinja::TemplateError& error) {
        throw ChatTemplateError(std::string("chat template: ") + error.what());
    }
}

} // namespace

// m_source is declared before m_template, so it is already moved in when parse reads it;
// reordering the members would parse an empty string.
ChatTemplate::ChatTemplate(QString source)
    : m_source(std::move(source))
    , m_template(parse(m_source)) {}

QString ChatTemplate::render(const jinja::Value& messages, const jinja::Value& tools,
                             const jinja::Value& additionalContext, bool addGenerationPrompt,
                             const jinja::Dict& specialTokens) const {
    if (!messages.isList())
        throw ChatTemplateError("chat template: the messages must be a list, not a " +
                                messages.typeName().toStdString());
    for (const jinja::Value& message : messages.asList())
        if (!message.isDict())
            throw ChatTemplateError("chat template: every message must be a map, not a " +
                                    message.typeName().toStdString());
    // Both undefined and none mean no tools; either way the template sees none.
    if (!tools.isUndefined() && !tools.isNone() && !tools.isList())
        throw ChatTemplateError("chat template: the tools must be a list, not a " +
                                tools.typeName().toStdString());
    if (!additionalContext.isUndefined() && !additionalContext.isNone() && !additionalContext.isDict())
        throw ChatTemplateError("chat template: the additional context must be a map, not a " +
                                additionalContext.typeName().toStdString());

    // Order matters: the special tokens first, then the additional context, which may replace them
    // (a bos_token there overrides the tokenizer's), then the three reserved names, which always
    // win.
    jinja::Dict variables = specialTokens;
    if (additionalContext.isDict()) {
        for (const auto& [key, value] : additionalContext.asDict().entries()) {
            // These keys are refused rather than silently overwritten by the assignments below.
            if (key == u"messages" || key == u"tools" || key == u"add_generation_prompt")
                throw ChatTemplateError("chat template: the additional context may not set \"" +
                                        key.toStdString() + "\"");
            variables.set(key, value);
        }
    }
    variables.set(QStringLiteral("messages"), messages);
    variables.set(QStringLiteral("tools"), tools.isList() ? tools : jinja::Value::none());
    variables.set(QStringLiteral("add_generation_prompt"), addGenerationPrompt);
    // Errors raised while rendering, such as raise_exception in the template, get the same prefix
    // as parse errors.
    try {
        return m_template.render(variables);
    } catch (const jinja::TemplateError& error) {
        throw ChatTemplateError(std::string("chat template: ") + error.what());
    }
}

} // namespace marlek
