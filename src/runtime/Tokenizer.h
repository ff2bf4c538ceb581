#pragma once

#include "runtime/JinjaValue.h"
#include "runtime/TokenizerError.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace marlek {

class ChatTemplate;

// One token that the tokenizer matches whole in the text before anything else happens to it
// (the chat markers such as "<|im_start|>"). It is never split and never merged with its
// neighbours.
struct AddedToken {
    int id = 0;
    QString content;
    bool special = false;    // left out by decode(..., skipSpecialTokens = true)
    bool lstrip = false;     // swallows the whitespace before it
    bool rstrip = false;     // swallows the whitespace after it
    bool singleWord = false; // matches only where it is not part of a longer word
    bool normalized = false; // matched in the normalized text rather than the original
};

// A byte-level BPE tokenizer built from a model folder's tokenizer.json and tokenizer_config.json,
// with the folder's chat template. Immutable once built: copies share their tables, and every
// operation may be called from any thread.
class Tokenizer {
public:
    // Builds the tokenizer from the files of a local model folder, reading nothing else.
    // Throws TokenizerError for a missing, unreadable or malformed file. A folder without a chat
    // template still loads; applyChatTemplate then throws NoChatTemplateError.
    static Tokenizer load(const QString& folder);

    // Builds the tokenizer from the contents of the two files and the chat template's text (empty
    // when there is none; the template of tokenizer_config.json is used then). `origin` names the
    // source in error messages.
    static Tokenizer fromData(const QByteArray& tokenizerJson, const QByteArray& tokenizerConfigJson,
                              const QString& chatTemplateText = {},
                              const QString& origin = QStringLiteral("tokenizer"));

    // The token ids of a text. Added tokens in the text are always recognised; with
    // `addSpecialTokens` the tokens that the tokenizer puts around every sequence are added too
    // (none for Qwen3).
    std::vector<int> encode(const QString& text, bool addSpecialTokens = true) const;

    // The text of token ids; ids that are not in the vocabulary are left out. Byte sequences that
    // are not valid UTF-8 become U+FFFD.
    QString decode(std::span<const int> ids, bool skipSpecialTokens = false) const;

    // The id of a token in its vocabulary form (such as "Ġthe" or "<|im_end|>"), or none.
    std::optional<int> tokenToId(const QString& token) const;
    // The vocabulary form of an id, or none.
    std::optional<QString> idToToken(int id) const;

    // The beginning-of-sequence, end-of-sequence and unknown tokens that tokenizer_config.json
    // names, or none.
    std::optional<QString> bosToken() const;
    std::optional<QString> eosToken() const;
    std::optional<QString> unknownToken() const;

    // One more than the largest id of the vocabulary and the added tokens.
    int vocabularySize() const;
    const std::vector<AddedToken>& addedTokens() const;

    bool hasChatTemplate() const;
    // The chat template's text as the folder gives it. Throws NoChatTemplateError without one.
    QString chatTemplateText() const;

    // Renders the chat template for the messages (each a map with at least "role" and "content"),
    // with the tool descriptions (none when absent) and the additional context as further
    // template variables, and with `add_generation_prompt`. Throws NoChatTemplateError when the
    // folder has no template and ChatTemplateError when rendering fails.
    QString renderChatTemplate(const jinja::Value& messages, const jinja::Value& tools = {},
                               const jinja::Value& additionalContext = {},
                               bool addGenerationPrompt = true) const;
    // The same, encoded into token ids without adding special tokens (the template writes them).
    std::vector<int> applyChatTemplate(const jinja::Value& messages, const jinja::Value& tools = {},
                                       const jinja::Value& additionalContext = {},
                                       bool addGenerationPrompt = true) const;
    std::vector<int> applyChatTemplate(const QList<QVariantMap>& messages,
                                       const std::optional<QVariantList>& tools = std::nullopt,
                                       const std::optional<QVariantMap>& additionalContext = std::nullopt,
                                       bool addGenerationPrompt = true) const;

    struct Data;

private:
    explicit Tokenizer(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> d;
};

} // namespace marlek
