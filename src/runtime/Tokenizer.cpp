/*
 * Loads a byte-level BPE tokenizer from a model folder's tokenizer.json, tokenizer_config.json and
 * optional chat_template.jinja, and turns text into token ids and ids back into text. Loading
 * fills one Data that is shared read-only once built: the model, normalizers, added tokens,
 * pre-tokenizer, post-processor and decoder are parsed in turn, and buildTables runs last because
 * it needs the model, the added tokens and the normalizers. Encoding splits added tokens out of
 * the raw text, normalizes the rest, splits out the normalized added tokens, runs the
 * pre-tokenizer steps, and hands each final piece to the BPE model; the post-processor may then
 * wrap the ids in fixed ones. Decoding joins each id's bytes and decodes them as lossy UTF-8. Chat
 * templates are chosen by name, rendered with the config's special tokens, and encoded without the
 * post-processor's tokens.
 */
#include "runtime/Tokenizer.h"

#include "runtime/ChatTemplate.h"
#include "runtime/RegularFile.h"
#include "runtime/TokenizerBpe.h"
#include "runtime/TokenizerJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <deque>
#include <limits>
#include <map>

namespace marlek {

namespace {

// The pre-tokenizer that byte-level BPE models without a Split of their own use (GPT-2's).
const QString byteLevelPattern =
    QStringLiteral(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");

// How a Split step treats each match of its pattern: with the pattern "-" on "a-b", Isolated gives
// "a", "-", "b"; Removed gives "a", "b"; MergedWithPrevious joins each match to the gap before it
// and gives "a-", "b".
enum class SplitBehavior { Isolated, Removed, MergedWithPrevious };

// One pre-tokenizer step after nested Sequences are flattened; steps run in order, each splitting
// every piece the step before produced.
struct PreTokenizerStep {
    enum class Type { Split, ByteLevel };
    Type type = Type::Split;
    // For Split, the compiled Regex or the escaped String; for ByteLevel, the GPT-2 pattern when
    // use_regex is true (its default), else left default-constructed.
    QRegularExpression pattern;
    // Read only for Split steps; preTokenize isolates every match of a ByteLevel step.
    SplitBehavior behavior = SplitBehavior::Isolated;
    // Only ByteLevel steps set this; a space is put before each piece that does not already start
    // with one.
    bool addPrefixSpace = false;
};

// Normalizers in the order their Sequence lists them; normalize applies them one after another.
enum class Normalization { NFC, NFD, NFKC, NFKD, Lowercase };

// One item of the sequence that wraps the encoded text: a fixed token or the text's own ids.
struct PostItem {
    // True marks where the encoded text's own ids go; such an item's ids stay empty.
    bool isSequence = false;
    // The fixed ids written in place of a special token when isSequence is false.
    std::vector<int> ids;
};

// Being [[noreturn]] lets callers such as namedToken end on a call to it without a return.
[[noreturn]] void fail(const QString& origin, const QString& message) {
    throw TokenizerError((origin + QStringLiteral(": ") + message).toStdString());
}

// Gives an empty text when the value is not an object or has no string "type", which every parser
// below then treats as unsupported.
QString typeOf(const QJsonValue& value) {
    return value.toObject().value(QStringLiteral("type")).toString();
}

// A token as tokenizer_config.json names it: a text, null, or an object with "content".
std::optional<QString> namedToken(const QJsonObject& config, const QString& key, const QString& origin) {
    // A missing key and an explicit null both mean the token is not set.
    const QJsonValue value = config.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // The plain form, e.g. "bos_token": "<s>".
    if (value.isString())
        return value.toString();
    // The object form, e.g. {"content": "<s>", ...}; only "content" is read and it must be a text.
    if (value.isObject() && value.toObject().value(QStringLiteral("content")).isString())
        return value.toObject().value(QStringLiteral("content")).toString();
    // Anything else, such as a number or an object without a text "content", stops loading.
    fail(origin, QStringLiteral("\"%1\" must be a text or an object with \"content\"").arg(key));
}

// The characters of Unicode's White_Space property, as items of a character class.
const QString whiteSpaceItems = QStringLiteral(
    R"(\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})");

// The pattern with \s meaning Unicode White_Space, as it does for the tokenizers the patterns are
// written for. PCRE's own \s also takes U+180E (Mongolian vowel separator), which stopped being
// white space in Unicode 6.3, and text holding it would split otherwise. \S inside a character
// class has no such spelling and keeps PCRE's meaning.
QString withUnicodeWhiteSpace(const QString& pattern) {
    // Copies the pattern one character at a time, tracking whether it is inside a [...] class,
    // because \s must be spelled differently in and out of one.
    QString out;
    bool inClass = false;
    // An escape is handled as a pair, so an escaped bracket such as \[ or \] never opens or closes
    // a class.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // A trailing lone backslash has no partner and falls through to be copied as a plain
        // character.
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar next = pattern[++i];
            // Outside a class \s becomes a class of its own; inside one its items are spliced in,
            // e.g. "[\s,]" becomes "[" + whiteSpaceItems + ",]".
            if (next == u's')
                out += inClass ? whiteSpaceItems : u'[' + whiteSpaceItems + u']';
            else if (next == u'S' && !inClass)
                out += QStringLiteral("[^") + whiteSpaceItems + u']';
            else
                out += QString(c) + next;
            continue;
        }
        out += c;
        // A bracket outside a class opens one.
        if (!inClass && c == u'[') {
            inClass = true;
            // A ']' first in the class (after an optional '^') is one of its characters.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^')
                out += pattern[++i];
            // E.g. in "[]a]" or "[^]a]" the first ']' is a member, so it is copied here and cannot
            // close the class.
            if (i + 1 < pattern.size() && pattern[i + 1] == u']')
                out += pattern[++i];
        } else if (inClass && c == u'[' && i + 1 < pattern.size() && pattern[i + 1] == u':') {
            // A POSIX class such as [:alpha:] inside the class.
            const qsizetype end = pattern.indexOf(QStringLiteral(":]"), i + 2);
            // With "[[:alpha:]x]", the inner '[' finds ":]" and the text from ':' through ']' is
            // copied whole, so that ']' does not end the outer class; with no ":]" ahead the '['
            // stays a plain member.
            if (end > 0) {
                out += pattern.mid(i + 1, end + 1 - i);
                i = end + 1;
            }
        } else if (inClass && c == u']') {
            inClass = false;
        }
    }
    return out;
}

// The error message shows the pattern as written, not the rewritten one handed to PCRE.
QRegularExpression compile(const QString& pattern, const QString& origin) {
    // Unicode properties make \w and \d match beyond ASCII, as the patterns are written for.
    QRegularExpression regex(withUnicodeWhiteSpace(pattern), QRegularExpression::UseUnicodePropertiesOption);
    // A pattern that fails to compile stops loading here rather than at the first encode.
    if (!regex.isValid())
        fail(origin, QStringLiteral("the pattern %1 is not a valid regular expression: %2")
                         .arg(pattern, regex.errorString()));
    // Compiles the pattern now so the first match does not pay for it.
    regex.optimize();
    return regex;
}

// The largest tokenizer.json read: a real one is about ten megabytes even for a vocabulary of a
// quarter of a million tokens; the other text files of a tokenizer are far smaller still.
constexpr std::size_t kLargestVocabularyFile = 64 << 20;
// Applies to tokenizer_config.json and chat_template.jinja.
constexpr std::size_t kLargestTextFile = 16 << 20;

// Turns each failing status of the file into a TokenizerError naming the file in native
// separators, and returns its bytes otherwise.
QByteArray readFile(const QString& path, std::size_t largest) {
    runtime::RegularFile file(QFile::encodeName(path).toStdString());
    const QString shown = QDir::toNativeSeparators(path);
    if (file.status() == runtime::RegularFile::Status::missing)
        throw TokenizerError(QStringLiteral("%1 is missing").arg(shown).toStdString());
    if (file.status() == runtime::RegularFile::Status::notRegular)
        throw TokenizerError(QStringLiteral("%1 is not a regular file").arg(shown).toStdString());
    // The size is checked before reading so an oversized file is refused without being read.
    if (file.status() == runtime::RegularFile::Status::open && file.size() > largest)
        throw TokenizerError(
            QStringLiteral("%1 is absurdly large (%2 bytes; a tokenizer's file holds at most %3)")
                .arg(shown)
                .arg(qulonglong(file.size()))
                .arg(qulonglong(largest))
                .toStdString());
    // The same limit is passed on to the read; no value means the read failed, and the file's
    // reason is shown.
    std::optional<QByteArray> bytes = file.readAll(largest);
    if (!bytes)
        throw TokenizerError(QStringLiteral("cannot read %1: %2")
                                 .arg(shown, QString::fromStdString(file.reason()))
                                 .toStdString());
    return *std::move(bytes);
}

// Any JSON error reports Qt's message and the byte offset; a valid document that is an array or a
// scalar is refused too.
QJsonObject parseObject(const QByteArray& data, const QString& origin) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        fail(origin,
             QStringLiteral("not valid JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        fail(origin, QStringLiteral("not a JSON object"));
    return document.object();
}

// Text that is not valid UTF-8 gets one U+FFFD for each maximal ill-formed part, the way
// browsers and Rust's lossy conversion do, so a token cut inside a character decodes
// predictably.
QString decodeUtf8Lossy(const std::string& bytes) {
    // Reserving one UTF-16 unit per byte covers the common case, since no UTF-8 sequence decodes
    // to more units than it has bytes.
    QString out;
    out.reserve(qsizetype(bytes.size()));
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        // ASCII bytes map one to one.
        if (c < 0x80) {
            out += QChar(c);
            ++i;
            continue;
        }
        int length = 0;
        char32_t point = 0;
        // The allowed range of the first continuation byte; later continuation bytes always take
        // 0x80 to 0xBF.
        unsigned char lower = 0x80, upper = 0xBF;
        // C0 and C1 are left out because they could only start overlong two-byte forms.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            point = c & 0x0F;
            // After E0 the next byte must be at least A0 to rule out overlong forms; after ED at
            // most 9F, which rules out the surrogates U+D800 to U+DFFF.
            if (c == 0xE0)
                lower = 0xA0;
            if (c == 0xED)
                upper = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            point = c & 0x07;
            // After F0 the next byte must be at least 90 to rule out overlong forms; after F4 at
            // most 8F, which keeps the code point at or below U+10FFFF.
            if (c == 0xF0)
                lower = 0x90;
            if (c == 0xF4)
                upper = 0x8F;
        } else {
            // A stray continuation byte or a byte F5 to FF can start nothing, so it gives one
            // U+FFFD by itself.
            out += QChar(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        // Each continuation byte adds six bits: F0 9F 98 80 builds 0x0, 0x1F, 0x7D8, then 0x1F600.
        for (int k = 1; k < length; ++k, ++j) {
            const unsigned char lo = k == 1 ? lower : 0x80, hi = k == 1 ? upper : 0xBF;
            if (j >= n || s[j] < lo || s[j] > hi) {
                complete = false;
                break;
            }
            point = (point << 6) | (s[j] & 0x3F);
        }
        // One U+FFFD stands for the lead byte and the continuation bytes that fitted; j points at
        // the byte that did not, which is read again as a new start, so E2 82 41 gives U+FFFD then
        // "A".
        if (!complete) {
            out += QChar(0xFFFD);
            i = j;
            continue;
        }
        // Code points above U+FFFF take a UTF-16 surrogate pair, as U+1F600 does.
        if (QChar::requiresSurrogates(point)) {
            out += QChar(QChar::highSurrogate(point));
            out += QChar(QChar::lowSurrogate(point));
        } else {
            out += QChar(char16_t(point));
        }
        i = j;
    }
    return out;
}

QString cleanUpTokenizationSpaces(QString text) {
    // Each pair is applied to the whole text in table order, so "Hello , world ." becomes "Hello ,
    // world." and then "Hello, world.".
    static const std::pair<const char*, const char*> replacements[] = {
        {" .", "."},     {" ?", "?"},   {" !", "!"},   {" ,", ","},     {" ' ", "'"},
        {" n't", "n't"}, {" 'm", "'m"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"}};
    for (const auto& [from, to] : replacements)
        text.replace(QLatin1String(from), QLatin1String(to));
    return text;
}

} // namespace

// Everything a Tokenizer holds; fromData builds it once and Tokenizer keeps it through a shared
// pointer to const, so copies of a Tokenizer share it and nothing changes it afterwards.
struct Tokenizer::Data {
    QString origin;       // tokenizer.json, for error messages
    QString configOrigin; // tokenizer_config.json
    BytePairModel model;
    // Those from tokenizer.json in file order, then those only tokenizer_config.json names.
    std::vector<AddedToken> added;
    // From content to id; when two added tokens share a content, the later one in added keeps the
    // entry.
    QHash<QString, int> addedIds;
    // Indexed by id, as long as the larger of the model's size and the highest added id plus one;
    // an id with no text holds an empty string.
    std::vector<std::string> bytesOfId;                       // what each id decodes to
    std::vector<bool> specialId;                              // ids that skipSpecialTokens leaves out
    std::optional<QRegularExpression> rawAddedPattern;        // added tokens found in the original text
    std::optional<QRegularExpression> normalizedAddedPattern; // those found after normalization
    std::vector<Normalization> normalizers;
    std::vector<PreTokenizerStep> preTokenizer;
    std::vector<PostItem> postProcessor;
    // Read from tokenizer_config.json and handed to chat templates; encoding does not use them.
    std::optional<QString> bos, eos, unk, pad;
    bool cleanUpSpaces = false;
    // Only "default" and "tool_use" are looked up; other names are kept but never chosen.
    std::map<QString, ChatTemplate> templates; // by name; a single template is "default"

    void parseModel(std::string_view modelJson);
    void parseAddedTokens(const QJsonValue& json, const QJsonObject& config);
    void parseNormalizer(const QJsonValue& json);
    void parsePreTokenizer(const QJsonValue& json);
    void parsePostProcessor(const QJsonValue& json);
    void parseDecoder(const QJsonValue& json);
    void parseChatTemplates(const QJsonObject& config, const QString& templateText);
    void buildTables();

    QString normalize(QStringView text) const;
    void encodeText(QStringView text, std::vector<int>& ids) const;
    void preTokenize(QStringView text, std::vector<int>& ids) const;
    template <typename OnText>
    void splitAdded(QStringView text, const std::optional<QRegularExpression>& pattern, std::vector<int>& ids,
                    OnText onText) const;
    std::optional<int> idOf(const QString& token) const;
    const ChatTemplate& chatTemplate(bool withTools) const;
    jinja::Dict specialTokens() const;
};

// --- loading

void Tokenizer::Data::parseModel(std::string_view modelJson) {
    // The vocabulary and the merges are read straight from the text; the rest is small.
    QJsonObject spec;
    // The vocabulary and merges stay as views into modelJson and go to BytePairModel without
    // becoming Qt JSON.
    std::string_view vocab, merges;
    for (const TokenizerJson::Member& member : TokenizerJson::objectMembers(modelJson, origin)) {
        if (member.key == u"vocab")
            vocab = member.value;
        else if (member.key == u"merges")
            merges = member.value;
        else
            spec.insert(member.key, TokenizerJson::toQt(member.value));
    }
    // A model with no "type" is taken to be BPE.
    const QString type = spec.value(QStringLiteral("type")).toString(QStringLiteral("BPE"));
    if (type != u"BPE")
        fail(origin,
             QStringLiteral("the model type \"%1\" is not supported (only byte-level BPE is)").arg(type));
    // Only a byte_fallback of true is refused; false or absent passes.
    if (spec.value(QStringLiteral("byte_fallback")).toBool())
        fail(origin, QStringLiteral("byte fallback is not supported (only byte-level BPE is)"));
    // An absent or empty prefix or suffix passes; any other text stops loading.
    for (const char* key : {"continuing_subword_prefix", "end_of_word_suffix"}) {
        if (!spec.value(QLatin1String(key)).toString().isEmpty())
            fail(origin, QStringLiteral("\"%1\" is not supported").arg(QLatin1String(key)));
    }
    // Only the first character is checked here; the rest is parsed by BytePairModel.
    if (!vocab.starts_with('{'))
        fail(origin, QStringLiteral("the model's \"vocab\" must be an object of token ids"));
    if (!merges.starts_with('['))
        fail(origin, QStringLiteral("the model's \"merges\" must be a list"));
    model = BytePairModel(vocab, merges, spec.value(QStringLiteral("ignore_merges")).toBool(), origin);
    // A null or absent unk_token leaves the model without an unknown id.
    const QJsonValue unkToken = spec.value(QStringLiteral("unk_token"));
    if (unkToken.isString()) {
        // The unknown token must be in the model's own vocabulary; added tokens are not searched.
        const auto id = model.idOf(unkToken.toString().toStdString());
        if (!id)
            fail(
                origin,
                QStringLiteral("the unknown token \"%1\" is not in the vocabulary").arg(unkToken.toString()));
        model.setUnknownId(*id);
    }
}

void Tokenizer::Data::parseAddedTokens(const QJsonValue& json, const QJsonObject& config) {
    // A missing or null list means no added tokens from tokenizer.json, but tokenizer_config.json
    // may still name some.
    if (!json.isUndefined() && !json.isNull() && !json.isArray())
        fail(origin, QStringLiteral("\"added_tokens\" must be a list"));
    // Reads one token's fields from either file's form; flags default to false except normalized.
    const auto read = [&](const QJsonObject& object, int id) {
        AddedToken token;
        token.id = id;
        token.content = object.value(QStringLiteral("content")).toString();
        // An empty content would make an empty alternative in the added-token patterns, so it is
        // refused.
        if (token.content.isEmpty())
            fail(origin, QStringLiteral("the added token %1 has no content").arg(id));
        token.special = object.value(QStringLiteral("special")).toBool();
        token.lstrip = object.value(QStringLiteral("lstrip")).toBool();
        token.rstrip = object.value(QStringLiteral("rstrip")).toBool();
        token.singleWord = object.value(QStringLiteral("single_word")).toBool();
        // Without a "normalized" flag a special token is matched on the raw text and any other
        // token after normalization.
        token.normalized = object.value(QStringLiteral("normalized")).toBool(!token.special);
        return token;
    };
    QSet<int> seen;
    for (const QJsonValue& value : json.toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        // The id must be a whole non-negative number that fits an int: 3.5 or 5e9 give 0 from
        // toInt, differ from the double, and fail; duplicated ids within tokenizer.json are all
        // kept.
        if (!id.isDouble() || id.toDouble() < 0 || id.toDouble() != double(id.toInt()))
            fail(origin, QStringLiteral("an added token has no valid \"id\""));
        added.push_back(read(object, id.toInt()));
        seen.insert(id.toInt());
    }
    // tokenizer_config.json may name added tokens that tokenizer.json lacks.
    const QJsonObject decoder = config.value(QStringLiteral("added_tokens_decoder")).toObject();
    // The config's keys are ids written as decimal text; a key tokenizer.json already used is
    // skipped, so tokenizer.json's version of a token wins.
    for (auto it = decoder.begin(); it != decoder.end(); ++it) {
        bool ok = false;
        const int id = it.key().toInt(&ok);
        if (!ok || id < 0)
            fail(configOrigin,
                 QStringLiteral("\"added_tokens_decoder\" has the key \"%1\", which is not an id")
                     .arg(it.key()));
        // The set is updated too, so a config entry is never added twice.
        if (!seen.contains(id)) {
            added.push_back(read(it.value().toObject(), id));
            seen.insert(id);
        }
    }
    // Filled after both sources are read; idOf, and with it the post-processor's lookups, rely on
    // it.
    for (const AddedToken& token : added)
        addedIds.insert(token.content, token.id);
}

void Tokenizer::Data::parseNormalizer(const QJsonValue& json) {
    // No normalizer leaves the list empty, so encodeText skips normalization altogether.
    if (json.isNull() || json.isUndefined())
        return;
    const QString type = typeOf(json);
    // Nested Sequences flatten into one list in order.
    if (type == u"Sequence") {
        for (const QJsonValue& step : json.toObject().value(QStringLiteral("normalizers")).toArray())
            parseNormalizer(step);
        return;
    }
    static const QHash<QString, Normalization> forms = {
        {QStringLiteral("NFC"), Normalization::NFC},
        {QStringLiteral("NFD"), Normalization::NFD},
        {QStringLiteral("NFKC"), Normalization::NFKC},
        {QStringLiteral("NFKD"), Normalization::NFKD},
        {QStringLiteral("Lowercase"), Normalization::Lowercase}};
    const auto found = forms.constFind(type);
    // A type outside these five, or an empty one, stops loading.
    if (found == forms.constEnd())
        fail(origin, QStringLiteral("the normalizer \"%1\" is not supported").arg(type));
    normalizers.push_back(found.value());
}

void Tokenizer::Data::parsePreTokenizer(const QJsonValue& json) {
    // No pre-tokenizer adds no steps, which fromData then refuses for want of a ByteLevel step.
    if (json.isNull() || json.isUndefined())
        return;
    const QJsonObject object = json.toObject();
    const QString type = typeOf(json);
    if (type == u"Sequence") {
        for (const QJsonValue& step : object.value(QStringLiteral("pretokenizers")).toArray())
            parsePreTokenizer(step);
        return;
    }
    PreTokenizerStep step;
    if (type == u"Split") {
        step.type = PreTokenizerStep::Type::Split;
        const QJsonObject pattern = object.value(QStringLiteral("pattern")).toObject();
        // "Regex" is preferred when both are given; a "String" is escaped so it matches literally.
        if (pattern.value(QStringLiteral("Regex")).isString())
            step.pattern = compile(pattern.value(QStringLiteral("Regex")).toString(), origin);
        else if (pattern.value(QStringLiteral("String")).isString())
            step.pattern = compile(
                QRegularExpression::escape(pattern.value(QStringLiteral("String")).toString()), origin);
        else
            fail(origin, QStringLiteral("a Split pre-tokenizer needs a \"Regex\" or \"String\" pattern"));
        if (object.value(QStringLiteral("invert")).toBool())
            fail(origin, QStringLiteral("an inverted Split pre-tokenizer is not supported"));
        static const QHash<QString, SplitBehavior> behaviors = {
            {QStringLiteral("Isolated"), SplitBehavior::Isolated},
            {QStringLiteral("Removed"), SplitBehavior::Removed},
            {QStringLiteral("MergedWithPrevious"), SplitBehavior::MergedWithPrevious}};
        // A missing behavior gives an empty text, which is not in the table and fails.
        const QString behavior = object.value(QStringLiteral("behavior")).toString();
        const auto found = behaviors.constFind(behavior);
        if (found == behaviors.constEnd())
            fail(origin, QStringLiteral("the Split behavior \"%1\" is not supported").arg(behavior));
        step.behavior = found.value();
    } else if (type == u"ByteLevel") {
        step.type = PreTokenizerStep::Type::ByteLevel;
        step.addPrefixSpace = object.value(QStringLiteral("add_prefix_space")).toBool();
        // A false use_regex leaves the pattern unset, so preTokenize only adds the prefix space
        // for this step.
        if (object.value(QStringLiteral("use_regex")).toBool(true))
            step.pattern = compile(byteLevelPattern, origin);
    } else {
        fail(origin, QStringLiteral("the pre-tokenizer \"%1\" is not supported").arg(type));
    }
    preTokenizer.push_back(std::move(step));
}

// Must run after parseAddedTokens and parseModel, since tokenIds looks names up through idOf.
void Tokenizer::Data::parsePostProcessor(const QJsonValue& json) {
    if (json.isNull() || json.isUndefined())
        return;
    const QJsonObject object = json.toObject();
    const QString type = typeOf(json);
    // Turns a token's text into its single id, or stops loading if neither the added tokens nor
    // the vocabulary holds it.
    const auto tokenIds = [&](const QString& token) {
        const auto id = idOf(token);
        if (!id)
            fail(origin, QStringLiteral("the post-processor uses \"%1\", which is not a token").arg(token));
        return std::vector<int>{*id};
    };
    if (type == u"Sequence") {
        for (const QJsonValue& step : object.value(QStringLiteral("processors")).toArray())
            parsePostProcessor(step);
    } else if (type == u"ByteLevel") {
        // Adjusts offsets only; the ids stay as they are.
    } else if (type == u"TemplateProcessing") {
        // Across a whole Sequence only one processor may add tokens; a ByteLevel one does not
        // count.
        if (!postProcessor.empty())
            fail(origin, QStringLiteral("more than one post-processor adds tokens"));
        const QJsonObject specials = object.value(QStringLiteral("special_tokens")).toObject();
        // Only the "single" template is read; each entry is either the text's place or a named
        // special token.
        for (const QJsonValue& item : object.value(QStringLiteral("single")).toArray()) {
            const QJsonObject entry = item.toObject();
            // Any entry with a "Sequence" key marks the text's place; which sequence it names is
            // not looked at.
            if (entry.contains(QStringLiteral("Sequence"))) {
                postProcessor.push_back(PostItem{true, {}});
                continue;
            }
            // The entry's SpecialToken id is a name looked up in special_tokens, whose "ids" are
            // taken as given and not checked against the vocabulary.
            const QString name =
                entry.value(QStringLiteral("SpecialToken")).toObject().value(QStringLiteral("id")).toString();
            const QJsonValue ids = specials.value(name).toObject().value(QStringLiteral("ids"));
            if (!ids.isArray() || ids.toArray().isEmpty())
                fail(origin,
                     QStringLiteral("the post-processor's special token \"%1\" has no ids").arg(name));
            PostItem special;
            for (const QJsonValue& id : ids.toArray())
                special.ids.push_back(id.toInt());
            postProcessor.push_back(std::move(special));
        }
        // postProcessor was empty before this template, so this counts its own items: the text's
        // place must appear exactly once.
        const auto sequences = std::count_if(postProcessor.begin(), postProcessor.end(),
                                             [](const PostItem& i) { return i.isSequence; });
        if (sequences != 1)
            fail(origin, QStringLiteral("the post-processor's single template must hold the sequence once"));
    } else if (type == u"RobertaProcessing" || type == u"BertProcessing") {
        if (!postProcessor.empty())
            fail(origin, QStringLiteral("more than one post-processor adds tokens"));
        // cls and sep are [text, id] pairs; only the text is read, and its id comes from idOf
        // rather than from the pair, e.g. ["<s>", 0] becomes idOf("<s>").
        const QString cls = object.value(QStringLiteral("cls")).toArray().at(0).toString();
        const QString sep = object.value(QStringLiteral("sep")).toArray().at(0).toString();
        // The text's ids go between the cls id and the sep id.
        postProcessor = {PostItem{false, tokenIds(cls)}, PostItem{true, {}}, PostItem{false, tokenIds(sep)}};
    } else {
        fail(origin, QStringLiteral("the post-processor \"%1\" is not supported").arg(type));
    }
}

void Tokenizer::Data::parseDecoder(const QJsonValue& json) {
    // A missing decoder gives an empty type, which fails below and is reported as "none".
    const QString type = typeOf(json);
    if (type == u"ByteLevel")
        return;
    if (type == u"Sequence") {
        const QJsonArray steps = json.toObject().value(QStringLiteral("decoders")).toArray();
        // The only accepted Sequence is one holding a single ByteLevel decoder.
        if (steps.size() == 1 && typeOf(steps.at(0)) == u"ByteLevel")
            return;
    }
    fail(origin, QStringLiteral("the decoder \"%1\" is not supported (only byte-level is)")
                     .arg(type.isEmpty() ? QStringLiteral("none") : type));
}

void Tokenizer::Data::parseChatTemplates(const QJsonObject& config, const QString& templateText) {
    // A chat_template.jinja file takes the place of the template in tokenizer_config.json.
    if (!templateText.isEmpty()) {
        // A template from chat_template.jinja is the default, and tokenizer_config.json's
        // chat_template is then not read at all.
        templates.emplace(QStringLiteral("default"), ChatTemplate(templateText));
        return;
    }
    const QJsonValue value = config.value(QStringLiteral("chat_template"));
    if (value.isUndefined() || value.isNull())
        return;
    if (value.isString()) {
        templates.emplace(QStringLiteral("default"), ChatTemplate(value.toString()));
        return;
    }
    if (!value.isArray())
        fail(configOrigin, QStringLiteral("\"chat_template\" must be a text or a list of named templates"));
    // Each entry must be an object with a text name and a text template; malformed ones stop
    // loading.
    for (const QJsonValue& item : value.toArray()) {
        const QJsonObject entry = item.toObject();
        const QJsonValue name = entry.value(QStringLiteral("name")),
                         text = entry.value(QStringLiteral("template"));
        if (!name.isString() || !text.isString())
            fail(configOrigin,
                 QStringLiteral("each named chat template needs a \"name\" and a \"template\""));
        // emplace keeps the first template of a name, so a later duplicate is dropped.
        templates.emplace(name.toString(), ChatTemplate(text.toString()));
    }
}

void Tokenizer::Data::buildTables() {
    // The table must reach the highest id, which an added token may hold beyond the model's
    // vocabulary.
    int size = model.size();
    for (const AddedToken& token : added)
        size = std::max(size, token.id + 1);
    bytesOfId.assign(std::size_t(size), std::string());
    specialId.assign(std::size_t(size), false);
    // Ids the model has no text for keep an empty string and decode to nothing.
    for (int id = 0; id < model.size(); ++id)
        if (const std::string* text = model.textOf(id))
            bytesOfId[std::size_t(id)] = ByteLevel::bytesOfText(*text);
    // An added token's content replaces the model's text for the same id, and only added tokens
    // can be marked special.
    for (const AddedToken& token : added) {
        bytesOfId[std::size_t(token.id)] = ByteLevel::bytesOfText(token.content.toStdString());
        specialId[std::size_t(token.id)] = token.special;
    }

    // One alternation per kind of added token, longest first so that the longest token wins
    // where several start at the same place.
    std::vector<const AddedToken*> raw, normalized;
    // A token marked normalized is matched after normalization only when some normalizer exists;
    // with none, every token is matched on the raw text.
    for (const AddedToken& token : added)
        (token.normalized && !normalizers.empty() ? normalized : raw).push_back(&token);
    // Builds one alternation of the given tokens, or none when there are none, so splitAdded can
    // skip matching.
    const auto build = [&](std::vector<const AddedToken*> tokens) -> std::optional<QRegularExpression> {
        if (tokens.empty())
            return std::nullopt;
        // The alternation takes the first alternative that matches, so longer tokens go first:
        // "<|endoftext|>" is tried before "<|end|>" at the same place; stable_sort keeps file
        // order among equal lengths.
        std::stable_sort(tokens.begin(), tokens.end(), [](const AddedToken* a, const AddedToken* b) {
            return a->content.size() > b->content.size();
        });
        QStringList alternatives;
        for (const AddedToken* token : tokens) {
            QString alternative = QRegularExpression::escape(token->content);
            // A single-word token may not touch a letter, digit or underscore on either side.
            if (token->singleWord)
                alternative = QStringLiteral("(?<![\\p{L}\\p{N}_])") + alternative +
                              QStringLiteral("(?![\\p{L}\\p{N}_])");
            // lstrip and rstrip let the match swallow neighbouring white space, which splitAdded
            // trims back off before the lookup.
            if (token->lstrip)
                alternative.prepend(QStringLiteral("\\s*"));
            if (token->rstrip)
                alternative.append(QStringLiteral("\\s*"));
            alternatives << alternative;
        }
        // compile also rewrites any \s into Unicode White_Space, as for the pre-tokenizer
        // patterns.
        return compile(alternatives.join(u'|'), origin);
    };
    rawAddedPattern = build(raw);
    normalizedAddedPattern = build(normalized);
}

// --- encoding

QString Tokenizer::Data::normalize(QStringView text) const {
    // Applies each normalizer in list order to the running result; an empty list returns the text
    // unchanged.
    QString out = text.toString();
    for (Normalization form : normalizers) {
        switch (form) {
        case Normalization::NFC:
            out = out.normalized(QString::NormalizationForm_C);
            break;
        case Normalization::NFD:
            out = out.normalized(QString::NormalizationForm_D);
            break;
        case Normalization::NFKC:
            out = out.normalized(QString::NormalizationForm_KC);
            break;
        case Normalization::NFKD:
            out = out.normalized(QString::NormalizationForm_KD);
            break;
        case Normalization::Lowercase:
            out = out.toLower();
            break;
        }
    }
    return out;
}

// Hands the text between matches of pattern to onText and appends the id of each match in between,
// keeping the order of the text.
template <typename OnText>
void Tokenizer::Data::splitAdded(QStringView text, const std::optional<QRegularExpression>& pattern,
                                 std::vector<int>& ids, OnText onText) const {
    // With no pattern the whole text is ordinary text.
    if (!pattern) {
        onText(text);
        return;
    }
    qsizetype done = 0;
    QRegularExpressionMatchIterator matches = pattern->globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Zero-length matches are skipped so they cannot cut the text.
        if (match.capturedLength() == 0)
            continue;
        // The gap before this match goes out before the token's id.
        if (match.capturedStart() > done)
            onText(text.mid(done, match.capturedStart() - done));
        // Whitespace that an lstrip or rstrip token swallowed is part of the match but not of
        // the token.
        QString content = match.captured();
        // The match is looked up as it stands first and trimmed only if that fails, so " <x>"
        // matched through lstrip becomes "<x>" while a token whose content itself has outer spaces
        // still matches whole.
        if (!addedIds.contains(content))
            content = content.trimmed();
        ids.push_back(addedIds.value(content));
        done = match.capturedEnd();
    }
    // The text after the last match, if any, goes out last.
    if (done < text.size())
        onText(text.mid(done));
}

// Raw added tokens are cut from the original text first; each piece between them is normalized and
// searched for normalized added tokens, and only the rest reaches the pre-tokenizer. E.g.
// "hi<s>there" with a raw "<s>" encodes "hi", then the id of "<s>", then "there".
void Tokenizer::Data::encodeText(QStringView text, std::vector<int>& ids) const {
    splitAdded(text, rawAddedPattern, ids, [&](QStringView piece) {
        // With no normalizers the normalized pattern is always empty, so the pieces go straight
        // on.
        if (normalizers.empty()) {
            preTokenize(piece, ids);
            return;
        }
        const QString normalized = normalize(piece);
        splitAdded(normalized, normalizedAddedPattern, ids,
                   [&](QStringView rest) { preTokenize(rest, ids); });
    });
}

void Tokenizer::Data::preTokenize(QStringView text, std::vector<int>& ids) const {
    // Each step splits every piece of the step before; the last pieces are encoded by the model.
    std::vector<QStringView> pieces{text};
    // A deque keeps its elements in place as it grows, so the views in pieces that point into
    // these texts stay valid.
    std::deque<QString> storage; // texts made by the steps (a prefix space)
    for (const PreTokenizerStep& step : preTokenizer) {
        std::vector<QStringView> next;
        next.reserve(pieces.size() * 2);
        for (QStringView piece : pieces) {
            // The prefix space is added per piece and only where none is there, e.g. "Hello"
            // becomes " Hello" but " world" stays.
            if (step.type == PreTokenizerStep::Type::ByteLevel && step.addPrefixSpace &&
                !piece.startsWith(u' ')) {
                storage.push_back(QStringLiteral(" ") + piece.toString());
                piece = storage.back();
            }
            // A ByteLevel step without a pattern passes each piece on whole.
            if (step.type == PreTokenizerStep::Type::ByteLevel && !step.pattern.isValid()) {
                next.push_back(piece);
                continue;
            }
            const SplitBehavior behavior =
                step.type == PreTokenizerStep::Type::ByteLevel ? SplitBehavior::Isolated : step.behavior;
            qsizetype done = 0;
            QRegularExpressionMatchIterator matches = step.pattern.globalMatch(piece);
            const auto emit = [&](QStringView part) {
                if (!part.isEmpty())
                    next.push_back(part);
            };
            while (matches.hasNext()) {
                const QRegularExpressionMatch match = matches.next();
                const qsizetype start = match.capturedStart(), end = match.capturedEnd();
                // Zero-length matches are skipped; the gap before them is carried to the next real
                // match.
                if (end == start)
                    continue;
                // The text between the previous match and this one.
                const QStringView gap = piece.mid(done, start - done);
                switch (behavior) {
                case SplitBehavior::Isolated:
                    emit(gap);
                    emit(piece.mid(start, end - start));
                    break;
                case SplitBehavior::Removed:
                    emit(gap);
                    break;
                case SplitBehavior::MergedWithPrevious:
                    // The gap and the match become one piece, e.g. "a" and "-" give "a-".
                    emit(piece.mid(done, end - done));
                    break;
                }
                done = end;
            }
            // The tail after the last match, or the whole piece if nothing matched; empty parts
            // are dropped throughout.
            emit(piece.mid(done));
        }
        pieces = std::move(next);
    }
    // Each final piece is encoded to UTF-8 separately, so BPE merges never cross piece boundaries;
    // with the GPT-2 pattern "Hello world" is encoded as "Hello" and " world".
    for (QStringView piece : pieces) {
        const QByteArray bytes = piece.toUtf8();
        model.encode(std::string_view(bytes.constData(), std::size_t(bytes.size())), ids);
    }
}

// Added tokens are searched first, so an added token's id wins over a vocabulary entry with the
// same text.
std::optional<int> Tokenizer::Data::idOf(const QString& token) const {
    const auto found = addedIds.constFind(token);
    if (found != addedIds.constEnd())
        return found.value();
    return model.idOf(token.toStdString());
}

// --- chat template

const ChatTemplate& Tokenizer::Data::chatTemplate(bool withTools) const {
    // With tools, a template named "tool_use" is preferred; without one the default is used
    // anyway.
    if (withTools) {
        const auto tools = templates.find(QStringLiteral("tool_use"));
        if (tools != templates.end())
            return tools->second;
    }
    const auto found = templates.find(QStringLiteral("default"));
    // Named templates without a "default" still count as no template here.
    if (found == templates.end())
        throw NoChatTemplateError();
    return found->second;
}

jinja::Dict Tokenizer::Data::specialTokens() const {
    jinja::Dict tokens;
    // Tokens the config did not set are left out of the dictionary rather than set to null.
    const auto put = [&](const char* name, const std::optional<QString>& token) {
        if (token)
            tokens.set(QLatin1String(name), *token);
    };
    put("bos_token", bos);
    put("eos_token", eos);
    put("unk_token", unk);
    put("pad_token", pad);
    return tokens;
}

// --- Tokenizer

Tokenizer::Tokenizer(std::shared_ptr<const Data> data)
    : d(std::move(data)) {}

// Reads the folder's files and hands them to fromData, which does all the parsing.
Tokenizer Tokenizer::load(const QString& folder) {
    const QDir dir(folder);
    // Checked first so a missing folder is reported as such rather than as a missing
    // tokenizer.json.
    if (!QFileInfo(folder).isDir())
        throw TokenizerError(QStringLiteral("the model folder %1 does not exist")
                                 .arg(QDir::toNativeSeparators(folder))
                                 .toStdString());
    const QByteArray tokenizerJson =
        readFile(dir.filePath(QStringLiteral("tokenizer.json")), kLargestVocabularyFile);
    const QByteArray configJson =
        readFile(dir.filePath(QStringLiteral("tokenizer_config.json")), kLargestTextFile);
    QString templateText;
    const QString templatePath = dir.filePath(QStringLiteral("chat_template.jinja"));
    // chat_template.jinja is optional, but one that holds only white space stops loading.
    if (QFileInfo::exists(templatePath)) {
        templateText = QString::fromUtf8(readFile(templatePath, kLargestTextFile));
        if (templateText.trimmed().isEmpty())
            throw TokenizerError(
                QStringLiteral("%1 is empty").arg(QDir::toNativeSeparators(templatePath)).toStdString());
    }
    // The folder in native separators becomes the origin that error messages name.
    return fromData(tokenizerJson, configJson, templateText, QDir::toNativeSeparators(folder));
}

Tokenizer Tokenizer::fromData(const QByteArray& tokenizerJson, const QByteArray& tokenizerConfigJson,
                              const QString& chatTemplateText, const QString& origin) {
    // Built as a non-const Data and only handed out as const once every parse step has succeeded.
    auto data = std::make_shared<Data>();
    data->origin = origin + QStringLiteral("/tokenizer.json");
    data->configOrigin = origin + QStringLiteral("/tokenizer_config.json");
    const QString& configOrigin = data->configOrigin;
    QJsonObject json;
    std::string_view modelJson;
    // Only the top-level members are split; "model" is kept as raw text for parseModel and every
    // other member becomes Qt JSON.
    for (const TokenizerJson::Member& member : TokenizerJson::objectMembers(
             std::string_view(tokenizerJson.constData(), std::size_t(tokenizerJson.size())), data->origin)) {
        if (member.key == u"model")
            modelJson = member.value;
        else
            json.insert(member.key, TokenizerJson::toQt(member.value));
    }
    // The config is parsed before anything else so a malformed one fails regardless of the
    // tokenizer's contents.
    const QJsonObject config = parseObject(tokenizerConfigJson, configOrigin);

    // A model that is absent or not an object gives no view starting with '{'.
    if (!modelJson.starts_with('{'))
        fail(data->origin, QStringLiteral("\"model\" is missing"));
    // The order below matters: the post-processor looks tokens up in the model and the added
    // tokens, and buildTables needs the model, the added tokens and the normalizers.
    data->parseModel(modelJson);
    data->parseNormalizer(json.value(QStringLiteral("normalizer")));
    data->parseAddedTokens(json.value(QStringLiteral("added_tokens")), config);
    data->parsePreTokenizer(json.value(QStringLiteral("pre_tokenizer")));
    // At least one ByteLevel step must exist somewhere in the pre-tokenizer Sequence.
    if (std::none_of(data->preTokenizer.begin(), data->preTokenizer.end(), [](const PreTokenizerStep& step) {
            return step.type == PreTokenizerStep::Type::ByteLevel;
        }))
        fail(data->origin,
             QStringLiteral("the pre-tokenizer is not byte-level (only byte-level BPE is supported)"));
    data->parsePostProcessor(json.value(QStringLiteral("post_processor")));
    data->parseDecoder(json.value(QStringLiteral("decoder")));

    data->bos = namedToken(config, QStringLiteral("bos_token"), configOrigin);
    data->eos = namedToken(config, QStringLiteral("eos_token"), configOrigin);
    data->unk = namedToken(config, QStringLiteral("unk_token"), configOrigin);
    data->pad = namedToken(config, QStringLiteral("pad_token"), configOrigin);
    // Absent or non-boolean means false, so decode returns the text as decoded.
    data->cleanUpSpaces = config.value(QStringLiteral("clean_up_tokenization_spaces")).toBool(false);
    data->buildTables();
    // Template errors are prefixed with the folder, so the message says which model's template
    // failed.
    try {
        data->parseChatTemplates(config, chatTemplateText);
    } catch (const ChatTemplateError& error) {
        throw ChatTemplateError(
            (origin + QStringLiteral(": ") + QString::fromUtf8(error.what())).toStdString());
    }
    return Tokenizer(std::move(data));
}

// Returns the text's ids and, when asked and a post-processor adds tokens, wraps them in its fixed
// ids.
std::vector<int> Tokenizer::encode(const QString& text, bool addSpecialTokens) const {
    std::vector<int> ids;
    // A rough guess of one id per three UTF-16 units plus room for the added ids; it only saves
    // reallocations.
    ids.reserve(std::size_t(text.size() / 3 + 4));
    d->encodeText(text, ids);
    // With no token-adding post-processor addSpecialTokens has no effect.
    if (!addSpecialTokens || d->postProcessor.empty())
        return ids;
    std::vector<int> wrapped;
    // Items are copied in template order: with cls id c and sep id s, text ids [7, 8] become [c,
    // 7, 8, s].
    for (const PostItem& item : d->postProcessor) {
        const std::vector<int>& part = item.isSequence ? ids : item.ids;
        wrapped.insert(wrapped.end(), part.begin(), part.end());
    }
    return wrapped;
}

// Joins the bytes of each id and decodes the whole at once, so a character split across tokens
// comes back whole.
QString Tokenizer::decode(std::span<const int> ids, bool skipSpecialTokens) const {
    std::string bytes;
    for (int id : ids) {
        // Negative ids and ids past the table are skipped without error.
        if (id < 0 || std::size_t(id) >= d->bytesOfId.size())
            continue;
        // Only added tokens marked special are left out; non-special added tokens still decode.
        if (skipSpecialTokens && d->specialId[std::size_t(id)])
            continue;
        bytes += d->bytesOfId[std::size_t(id)];
    }
    // Bytes that do not form valid UTF-8, such as the first half of a character at the end, become
    // U+FFFD.
    QString text = decodeUtf8Lossy(bytes);
    return d->cleanUpSpaces ? cleanUpTokenizationSpaces(std::move(text)) : text;
}

// Looks in the added tokens first, then in the model's vocabulary by raw text.
std::optional<int> Tokenizer::tokenToId(const QString& token) const {
    return d->idOf(token);
}

// Added tokens are scanned first, in order, so the first added token with this id wins over the
// model's text; otherwise the model's stored text is returned as it stands.
std::optional<QString> Tokenizer::idToToken(int id) const {
    for (const AddedToken& token : d->added)
        if (token.id == id)
            return token.content;
    if (const std::string* text = d->model.textOf(id))
        return QString::fromStdString(*text);
    return std::nullopt;
}

// The tokenizer_config.json bos token, or nothing if it was missing or null.
std::optional<QString> Tokenizer::bosToken() const {
    return d->bos;
}

std::optional<QString> Tokenizer::eosToken() const {
    return d->eos;
}

std::optional<QString> Tokenizer::unknownToken() const {
    return d->unk;
}

// Counts every id up to the highest added one, so it can exceed the model's own vocabulary.
int Tokenizer::vocabularySize() const {
    return int(d->bytesOfId.size());
}

// In the order parseAddedTokens read them: tokenizer.json first, then config-only tokens.
const std::vector<AddedToken>& Tokenizer::addedTokens() const {
    return d->added;
}

// Only a template named "default" counts; a lone "tool_use" template gives false.
bool Tokenizer::hasChatTemplate() const {
    return d->templates.count(QStringLiteral("default")) > 0;
}

QString Tokenizer::chatTemplateText() const {
    // Throws NoChatTemplateError when there is no default template.
    return d->chatTemplate(false).source();
}

QString Tokenizer::renderChatTemplate(const jinja::Value& messages, const jinja::Value& tools,
                                      const jinja::Value& additionalContext, bool addGenerationPrompt) const {
    // Only a non-empty list of tools selects the "tool_use" template; null or an empty list
    // renders with the default one.
    const bool withTools = tools.isList() && !tools.asList().empty();
    return d->chatTemplate(withTools).render(messages, tools, additionalContext, addGenerationPrompt,
                                             d->specialTokens());
}

std::vector<int> Tokenizer::applyChatTemplate(const jinja::Value& messages, const jinja::Value& tools,
                                              const jinja::Value& additionalContext,
                                              bool addGenerationPrompt) const {
    // The template writes the special tokens itself.
    return encode(renderChatTemplate(messages, tools, additionalContext, addGenerationPrompt), false);
}

// Converts Qt variants into template values; absent tools or context become empty values.
std::vector<int> Tokenizer::applyChatTemplate(const QList<QVariantMap>& messages,
                                              const std::optional<QVariantList>& tools,
                                              const std::optional<QVariantMap>& additionalContext,
                                              bool addGenerationPrompt) const {
    jinja::List list;
    // Each message map becomes one item of the messages list, in order.
    for (const QVariantMap& message : messages)
        list.push_back(jinja::Value::fromVariant(message));
    try {
        return applyChatTemplate(list, tools ? jinja::Value::fromVariant(*tools) : jinja::Value(),
                                 additionalContext ? jinja::Value::fromVariant(*additionalContext)
                                                   : jinja::Value(),
                                 addGenerationPrompt);
    } catch (const jinja::TemplateError& error) {
        throw ChatTemplateError(std::string("chat template: ") + error.what());
    }
}

} // namespace marlek
