#pragma once

#include "runtime/JinjaTemplate.h"
#include "runtime/JinjaValue.h"
#include "runtime/TokenizerError.h"

#include <QString>

namespace marlek {

// A model's chat template: the Jinja text that lays a conversation out as the model was trained
// to read it, rendered the way the model's own tooling renders it (trim_blocks and lstrip_blocks
// on; messages, tools, add_generation_prompt and the special tokens as variables).
class ChatTemplate {
public:
    // Parses the template. Throws ChatTemplateError for a malformed one.
    explicit ChatTemplate(QString source);

    const QString& source() const { return m_source; }

    // Renders the conversation. `messages` is a list of dicts; `tools` a list of tool
    // descriptions or undefined (the template then sees none); `additionalContext` a dict of
    // further variables or undefined; `specialTokens` the tokenizer's named tokens (bos_token,
    // eos_token, ...), which the additional context may replace. Throws ChatTemplateError.
    QString render(const jinja::Value& messages, const jinja::Value& tools,
                   const jinja::Value& additionalContext, bool addGenerationPrompt,
                   const jinja::Dict& specialTokens) const;

private:
    QString m_source;
    jinja::Template m_template;
};

} // namespace marlek
