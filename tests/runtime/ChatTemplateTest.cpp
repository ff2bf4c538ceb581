/*
 * Tests the Tokenizer in two ways. The Qwen3 tokenizer must render chat conversations to exact
 * ChatML text, and its ids must match both its own encoding of that text and the reference
 * tokenizer's. Tiny byte-level BPE tokenizers, built as JSON and written by TokenizerFolder into a
 * temporary folder, test loading, encoding, decoding and finding the chat template. Broken copies
 * of the same JSON, or missing, empty or FIFO files, must fail with errors that name the problem
 * and the folder. Each Tokenizer::load reads the folder afresh, so tests rewrite a file and load
 * again to see the change.
 */
#include "TokenizerReference.h"
#include "runtime/Tokenizer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace marlek;
using jinja::Dict;
using jinja::List;
using jinja::Value;
using marlek::test::qwen3Tokenizer;

namespace {

// Builds a jinja Dict with the role and content keys the templates read; content is decoded from
// UTF-8 so non-ASCII text survives.
Value message(const char* role, const char* content) {
    return Dict{{"role", role}, {"content", QString::fromUtf8(content)}};
}

// A function tool description; the expected text of tools_call_and_response shows its keys in the
// order they are written here.
Value weatherTool() {
    return Dict{
        {"type", "function"},
        {"function", Dict{{"name", "get_weather"},
                          {"description", "Weather of a city"},
                          {"parameters", Dict{{"type", "object"},
                                              {"properties", Dict{{"city", Dict{{"type", "string"}}}}},
                                              {"required", List{"city"}}}}}}};
}

// One rendering case: tools left as an empty Value means no tools, and context carries extra
// template variables such as enable_thinking.
struct Conversation {
    const char* name;
    List messages;
    Value tools;
    Value context;
    bool addGenerationPrompt;
    const char* expected;
};

// The Qwen3 template of the reference files, rendered to the exact ChatML text the model reads.
std::vector<Conversation> conversations() {
    // The cases pin down template behaviour. With thinking off, an empty think block follows the
    // generation prompt; turning thinking on explicitly matches the default. Earlier assistant
    // turns lose their think block while the last keeps it. A tool message is rendered as a user
    // turn wrapped in tool_response tags.
    return {
        {"system_and_user",
         {message("system", "You decide which apps to quit."), message("user", "Which apps?")},
         {},
         {},
         true,
         "<|im_start|>system\nYou decide which apps to quit.<|im_end|>\n"
         "<|im_start|>user\nWhich apps?<|im_end|>\n"
         "<|im_start|>assistant\n"},
        {"no_think_line",
         {message("system", "S"), message("user", "Which apps?\n/no_think")},
         {},
         {},
         true,
         "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nWhich "
         "apps?\n/no_think<|im_end|>\n<|im_start|>assistant\n"},
        {"thinking_off",
         {message("system", "S"), message("user", "U")},
         {},
         Dict{{"enable_thinking", false}},
         true,
         "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n<think>\n\n<"
         "/think>\n\n"},
        {"thinking_on_explicitly",
         {message("user", "U")},
         {},
         Dict{{"enable_thinking", true}},
         true,
         "<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n"},
        {"without_generation_prompt",
         {message("system", "S"), message("user", "U")},
         {},
         {},
         false,
         "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n"},
        {"reasoning_dropped_from_history",
         {message("user", "q1"), message("assistant", "<think>\nr1\n</think>\n\na1"), message("user", "q2"),
          message("assistant", "<think>\nr2\n</think>\n\na2")},
         {},
         {},
         false,
         "<|im_start|>user\nq1<|im_end|>\n<|im_start|>assistant\na1<|im_end|>\n<|im_start|>user\nq2<|im_end|>"
         "\n"
         "<|im_start|>assistant\n<think>\nr2\n</think>\n\na2<|im_end|>\n"},
        {"tools_call_and_response",
         {message("system", "S"), message("user", "Weather in Paris?"),
          Dict{{"role", "assistant"},
               {"content", ""},
               {"tool_calls", List{Dict{{"type", "function"},
                                        {"function", Dict{{"name", "get_weather"},
                                                          {"arguments", Dict{{"city", "Paris"}}}}}}}}},
          message("tool", "sunny")},
         List{weatherTool()},
         {},
         true,
         "<|im_start|>system\nS\n\n# Tools\n\nYou may call one or more functions to assist with the user "
         "query.\n\n"
         "You are provided with function signatures within <tools></tools> XML tags:\n<tools>\n"
         R"({"type": "function", "function": {"name": "get_weather", "description": "Weather of a city", )"
         R"("parameters": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}})"
         "\n</tools>\n\nFor each function call, return a json object with function name and arguments within "
         "<tool_call></tool_call> XML tags:\n<tool_call>\n{\"name\": <function-name>, \"arguments\": "
         "<args-json-object>}\n</tool_call><|im_end|>\n"
         "<|im_start|>user\nWeather in Paris?<|im_end|>\n"
         "<|im_start|>assistant\n<tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": "
         "\"Paris\"}}\n"
         "</tool_call><|im_end|>\n"
         "<|im_start|>user\n<tool_response>\nsunny\n</tool_response><|im_end|>\n"
         "<|im_start|>assistant\n"},
    };
}

TEST(Qwen3ChatTemplateTest, RendersTheExactChatMarkup) {
    for (const Conversation& c : conversations()) {
        const QString text =
            qwen3Tokenizer().renderChatTemplate(List(c.messages), c.tools, c.context, c.addGenerationPrompt);
        EXPECT_EQ(text.toStdString(), std::string(c.expected)) << c.name;
        // The ids are those of the text, with the markers as single special tokens.
        const std::vector<int> ids =
            qwen3Tokenizer().applyChatTemplate(List(c.messages), c.tools, c.context, c.addGenerationPrompt);
        // Encoding the expected text without sequence tokens must give the same ids, so encode has
        // to read markers such as <|im_start|> as single special tokens rather than as bytes.
        EXPECT_EQ(ids, qwen3Tokenizer().encode(QString::fromUtf8(c.expected), false)) << c.name;
    }
}

TEST(Qwen3ChatTemplateTest, IdsOfARenderedChatMatchTheReference) {
    const auto all = conversations();
    // All conversations go to the reference in one request, and its answers come back in the same
    // order, so reference.encode[i] belongs to all[i].
    test::ReferenceRequest request;
    for (const Conversation& c : all)
        request.encode.emplace_back(QString::fromUtf8(c.expected), false);
    const test::ReferenceAnswer reference = test::askReference(request);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Conversation& c = all[i];
        EXPECT_EQ(
            qwen3Tokenizer().applyChatTemplate(List(c.messages), c.tools, c.context, c.addGenerationPrompt),
            reference.encode[i])
            << c.name;
    }
    // The first conversation opens with <|im_start|>, one token.
    EXPECT_EQ(reference.encode[0].front(), 151644);
}

TEST(Qwen3ChatTemplateTest, TakesQtValues) {
    // The Qt overload takes messages as QVariantMaps and std::nullopt for no tools.
    const QList<QVariantMap> messages{{{"role", "system"}, {"content", "S"}},
                                      {{"role", "user"}, {"content", "U"}}};
    const std::vector<int> ids =
        qwen3Tokenizer().applyChatTemplate(messages, std::nullopt, QVariantMap{{"enable_thinking", false}});
    // Decoding without skipping special tokens gives the markers back as text, which round-trips
    // the rendered chat.
    EXPECT_EQ(qwen3Tokenizer().decode(ids).toStdString(),
              "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n<think>"
              "\n\n</think>\n\n");
}

// --- small tokenizer folders

// A byte-level tokenizer with a handful of tokens: enough to load, encode and render.
QJsonObject tinyTokenizer() {
    // Ids follow list position: a=0, b=1, c=2, ab=3, abc=4, Ġ=5 (byte-level BPE's character for
    // the space byte), <s>=6, </s>=7.
    QJsonObject vocab;
    const QStringList tokens = {"a", "b", "c", "ab", "abc", "Ġ", "<s>", "</s>"};
    for (int i = 0; i < tokens.size(); ++i)
        vocab.insert(tokens[i], i);
    // Every added token gets all its whitespace flags off, so only
    // AddedTokensHonourTheirWhitespaceFlags exercises them.
    const auto added = [](int id, const char* content, bool special) {
        return QJsonObject{{"id", id},        {"content", content},  {"special", special},  {"lstrip", false},
                           {"rstrip", false}, {"normalized", false}, {"single_word", false}};
    };
    // The TemplateProcessing post-processor wraps a single sequence in <s> and </s>, which is
    // where the 6 and 7 of a default encode come from. The merges "a b" then "ab c" turn "abc"
    // into ab, c and then abc.
    return QJsonObject{
        {"version", "1.0"},
        {"added_tokens", QJsonArray{added(6, "<s>", true), added(7, "</s>", true)}},
        {"normalizer", QJsonValue::Null},
        {"pre_tokenizer",
         QJsonObject{{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
        {"post_processor",
         QJsonObject{
             {"type", "TemplateProcessing"},
             {"single",
              QJsonArray{QJsonObject{{"SpecialToken", QJsonObject{{"id", "<s>"}, {"type_id", 0}}}},
                         QJsonObject{{"Sequence", QJsonObject{{"id", "A"}, {"type_id", 0}}}},
                         QJsonObject{{"SpecialToken", QJsonObject{{"id", "</s>"}, {"type_id", 0}}}}}},
             {"special_tokens", QJsonObject{{"<s>", QJsonObject{{"id", "<s>"}, {"ids", QJsonArray{6}}}},
                                            {"</s>", QJsonObject{{"id", "</s>"}, {"ids", QJsonArray{7}}}}}}}},
        {"decoder", QJsonObject{{"type", "ByteLevel"}}},
        {"model", QJsonObject{{"type", "BPE"}, {"vocab", vocab}, {"merges", QJsonArray{"a b", "ab c"}}}},
    };
}

// The BOS token is given as text and the EOS token as an object with content; the loader accepts
// both forms.
QJsonObject tinyConfig() {
    return QJsonObject{{"bos_token", "<s>"},
                       {"eos_token", QJsonObject{{"content", "</s>"}}},
                       {"unk_token", QJsonValue::Null}};
}

// Writes a tokenizer folder into a temporary directory, and lets a test overwrite or delete single
// files in it afterwards.
class TokenizerFolder {
public:
    TokenizerFolder(const QJsonObject& tokenizer, const QJsonObject& config) {
        write(QStringLiteral("tokenizer.json"), QJsonDocument(tokenizer).toJson());
        write(QStringLiteral("tokenizer_config.json"), QJsonDocument(config).toJson());
    }
    void write(const QString& name, const QByteArray& content) {
        QFile file(m_dir.filePath(name));
        // ASSERT_TRUE only leaves write, so a failed open lets the test go on without that file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    void remove(const QString& name) { QFile::remove(m_dir.filePath(name)); }
    QString path() const { return m_dir.path(); }

private:
    // QTemporaryDir deletes the folder and its files when the TokenizerFolder goes out of scope.
    QTemporaryDir m_dir;
};

TEST(TokenizerTest, AddsTheSequenceTokensOnlyWhenAsked) {
    TokenizerFolder folder(tinyTokenizer(), tinyConfig());
    const Tokenizer tokenizer = Tokenizer::load(folder.path());
    // "abc" merges to one token, " ab" is Ġ then ab; a byte without a token ("d") is dropped.
    EXPECT_EQ(tokenizer.encode(QStringLiteral("abc abd")), (std::vector<int>{6, 4, 5, 3, 7}));
    // Without sequence tokens, the ids are the same minus the leading 6 and trailing 7.
    EXPECT_EQ(tokenizer.encode(QStringLiteral("abc abd"), false), (std::vector<int>{4, 5, 3}));
    // By default special tokens decode to their text; passing true skips them. The dropped "d" is
    // gone either way.
    EXPECT_EQ(tokenizer.decode(std::vector<int>{6, 4, 5, 3, 7}), QStringLiteral("<s>abc ab</s>"));
    EXPECT_EQ(tokenizer.decode(std::vector<int>{6, 4, 5, 3, 7}, true), QStringLiteral("abc ab"));
    EXPECT_EQ(tokenizer.bosToken(), QStringLiteral("<s>"));
    EXPECT_EQ(tokenizer.eosToken(), QStringLiteral("</s>"));
    // tinyConfig has no chat_template and the folder no chat_template.jinja.
    EXPECT_FALSE(tokenizer.hasChatTemplate());
}

TEST(TokenizerTest, AFolderWithoutAChatTemplateSaysSo) {
    TokenizerFolder folder(tinyTokenizer(), tinyConfig());
    const Tokenizer tokenizer = Tokenizer::load(folder.path());
    // Both applying and asking for the template text throw NoChatTemplateError rather than
    // rendering nothing.
    EXPECT_THROW(tokenizer.applyChatTemplate(List{message("user", "a")}), NoChatTemplateError);
    EXPECT_THROW(tokenizer.chatTemplateText(), NoChatTemplateError);
}

TEST(TokenizerTest, FindsTheChatTemplate) {
    QJsonObject config = tinyConfig();
    // The template reads bos_token and eos_token, which the tokenizer fills in from the
    // configuration.
    config.insert("chat_template",
                  "c{% for m in messages %}{{ bos_token }}{{ m.content }}{{ eos_token }}{% endfor %}");
    TokenizerFolder folder(tinyTokenizer(), config);
    const List messages{message("user", "ab")};
    EXPECT_EQ(Tokenizer::load(folder.path()).renderChatTemplate(messages), QStringLiteral("c<s>ab</s>"));
    // "c<s>ab</s>" encodes to c=2, <s>=6, ab=3, </s>=7. No extra <s> or </s> is added around the
    // rendered chat.
    EXPECT_EQ(Tokenizer::load(folder.path()).applyChatTemplate(messages), (std::vector<int>{2, 6, 3, 7}));

    // A chat_template.jinja file wins over the configuration's template.
    folder.write("chat_template.jinja",
                 "file:{{ messages[0].content }}{% if add_generation_prompt %}!{% endif %}");
    // The trailing "!" shows that renderChatTemplate adds the generation prompt when not told
    // otherwise.
    EXPECT_EQ(Tokenizer::load(folder.path()).renderChatTemplate(messages), QStringLiteral("file:ab!"));
    // Once the file is removed, later loads fall back to the configuration's template.
    folder.remove("chat_template.jinja");

    // Named templates: the tool template when tools are given, else the default one.
    config.insert("chat_template",
                  QJsonArray{QJsonObject{{"name", "default"}, {"template", "plain"}},
                             QJsonObject{{"name", "tool_use"}, {"template", "tools:{{ tools|length }}"}}});
    folder.write("tokenizer_config.json", QJsonDocument(config).toJson());
    // A fresh load is needed because the configuration on disk has changed.
    const Tokenizer named = Tokenizer::load(folder.path());
    EXPECT_EQ(named.renderChatTemplate(messages), QStringLiteral("plain"));
    // With one tool given, the tool_use template renders and tools|length is 1.
    EXPECT_EQ(named.renderChatTemplate(messages, List{weatherTool()}), QStringLiteral("tools:1"));
}

TEST(TokenizerTest, ChatTemplateFaultsAreClear) {
    QJsonObject config = tinyConfig();
    // The template calls raise_exception for a first message that is not from the system, which
    // must come out as a ChatTemplateError.
    config.insert(
        "chat_template",
        "{% if messages[0].role != 'system' %}{{ raise_exception('System message first.') }}{% endif %}");
    TokenizerFolder folder(tinyTokenizer(), config);
    const Tokenizer tokenizer = Tokenizer::load(folder.path());
    try {
        tokenizer.applyChatTemplate(List{message("user", "a")});
        FAIL() << "no error";
    } catch (const ChatTemplateError& error) {
        // The message carries the template's line and the text given to raise_exception.
        EXPECT_STREQ(error.what(), "chat template: line 1: System message first.");
    }
    // A context that also sets messages, here to an empty list, ends in a ChatTemplateError as
    // well.
    EXPECT_THROW(tokenizer.applyChatTemplate(List{message("user", "a")}, {}, Dict{{"messages", List{}}}),
                 ChatTemplateError);
    // Messages that are not a list are refused with a ChatTemplateError.
    EXPECT_THROW(tokenizer.applyChatTemplate(Value("not a list")), ChatTemplateError);

    // A template that does not parse stops the load, naming the folder and the line.
    config.insert("chat_template", "ok\n{% for m in messages %}");
    folder.write("tokenizer_config.json", QJsonDocument(config).toJson());
    // A template that does not parse fails at load time, not at the first render.
    try {
        Tokenizer::load(folder.path());
        FAIL() << "no error";
    } catch (const ChatTemplateError& error) {
        EXPECT_NE(std::string(error.what()).find("line 2: 'for' is never closed"), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find(folder.path().toStdString()), std::string::npos)
            << error.what();
    }
}

// change edits copies of the two JSON objects before they are written; message is a piece of text
// the load error must contain.
struct BrokenFolder {
    const char* name;
    std::function<void(QJsonObject& tokenizer, QJsonObject& config)> change;
    const char* message;
};

// Takes the object by value and returns the changed copy, because toObject gives a copy that would
// not write back into the nested object.
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value) {
    object.insert(key, value);
    return object;
}

TEST(TokenizerTest, MalformedFilesFailWithClearErrors) {
    const BrokenFolder cases[] = {
        {"model_type",
         [](QJsonObject& t, QJsonObject&) { t["model"] = with(t["model"].toObject(), "type", "Unigram"); },
         "the model type \"Unigram\" is not supported"},
        {"merge_outside_vocabulary",
         [](QJsonObject& t, QJsonObject&) {
             // "z" is not in the tiny vocabulary.
             t["model"] = with(t["model"].toObject(), "merges", QJsonArray{"a z"});
         },
         "the merge \"a z\" uses a token that is not in the vocabulary"},
        {"malformed_merge",
         [](QJsonObject& t, QJsonObject&) {
             t["model"] = with(t["model"].toObject(), "merges", QJsonArray{"abc"});
         },
         "the merge \"abc\" is not two tokens"},
        {"malformed_merge_pair",
         [](QJsonObject& t, QJsonObject&) {
             // A merge given as an array must hold exactly two texts; three fails.
             t["model"] = with(t["model"].toObject(), "merges", QJsonArray{QJsonArray{"a", "b", "c"}});
         },
         "merge 0 is neither \"left right\" nor a pair of texts"},
        {"vocabulary_id",
         [](QJsonObject& t, QJsonObject&) {
             t["model"] = with(t["model"].toObject(), "vocab", QJsonObject{{"a", "zero"}});
         },
         "the vocabulary id of \"a\" is not a non-negative integer"},
        {"no_vocabulary",
         [](QJsonObject& t, QJsonObject&) {
             // An array where the vocabulary object should be.
             t["model"] = with(t["model"].toObject(), "vocab", QJsonArray{});
         },
         "\"vocab\" must be an object"},
        {"no_model", [](QJsonObject& t, QJsonObject&) { t.remove("model"); }, "\"model\" is missing"},
        {"normalizer",
         [](QJsonObject& t, QJsonObject&) {
             t["normalizer"] = QJsonObject{{"type", "Precompiled"}};
         },
         "the normalizer \"Precompiled\" is not supported"},
        {"pre_tokenizer",
         [](QJsonObject& t, QJsonObject&) {
             t["pre_tokenizer"] = QJsonObject{{"type", "Metaspace"}};
         },
         "the pre-tokenizer \"Metaspace\" is not supported"},
        {"not_byte_level",
         [](QJsonObject& t, QJsonObject&) {
             // A Split with no ByteLevel step leaves the tokenizer without byte-level
             // pre-tokenizing.
             t["pre_tokenizer"] = QJsonObject{
                 {"type", "Split"}, {"pattern", QJsonObject{{"Regex", "\\s+"}}}, {"behavior", "Isolated"}};
         },
         "the pre-tokenizer is not byte-level"},
        {"bad_regex",
         [](QJsonObject& t, QJsonObject&) {
             // The ByteLevel step is present here, so the only fault left is the unclosed group in
             // the pattern.
             t["pre_tokenizer"] = QJsonObject{
                 {"type", "Sequence"},
                 {"pretokenizers", QJsonArray{QJsonObject{{"type", "Split"},
                                                          {"pattern", QJsonObject{{"Regex", "(unclosed"}}},
                                                          {"behavior", "Isolated"}},
                                              QJsonObject{{"type", "ByteLevel"}}}}};
         },
         "is not a valid regular expression"},
        {"decoder", [](QJsonObject& t, QJsonObject&) { t.remove("decoder"); },
         "the decoder \"none\" is not supported"},
        {"post_processor_token",
         [](QJsonObject& t, QJsonObject&) {
             // BertProcessing names "[CLS]", a token absent from the tiny vocabulary.
             t["post_processor"] = QJsonObject{{"type", "BertProcessing"},
                                               {"cls", QJsonArray{"[CLS]", 101}},
                                               {"sep", QJsonArray{"[SEP]", 102}}};
         },
         "the post-processor uses \"[CLS]\", which is not a token"},
        {"named_token", [](QJsonObject&, QJsonObject& c) { c["eos_token"] = 7; },
         "\"eos_token\" must be a text or an object with \"content\""},
        {"chat_template_type", [](QJsonObject&, QJsonObject& c) { c["chat_template"] = 3; },
         "\"chat_template\" must be a text or a list of named templates"},
    };
    for (const BrokenFolder& c : cases) {
        // Fresh copies for each case, so the changes of one case never carry into the next.
        QJsonObject tokenizer = tinyTokenizer(), config = tinyConfig();
        c.change(tokenizer, config);
        TokenizerFolder folder(tokenizer, config);
        try {
            Tokenizer::load(folder.path());
            // ADD_FAILURE records the failure and moves on to the remaining cases.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const TokenizerError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
            // Every load error must also name the folder it came from.
            EXPECT_NE(std::string(error.what()).find(folder.path().toStdString()), std::string::npos)
                << c.name << " does not name the folder: " << error.what();
        }
    }
}

TEST(TokenizerTest, MissingOrUnreadableFilesFailWithClearErrors) {
    TokenizerFolder folder(tinyTokenizer(), tinyConfig());
    // Loads the path and expects a TokenizerError whose text contains part.
    const auto expectError = [&](const QString& path, const std::string& part) {
        try {
            Tokenizer::load(path);
            ADD_FAILURE() << "no error for " << part;
        } catch (const TokenizerError& error) {
            EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
        }
    };
    expectError(folder.path() + "/nowhere", "does not exist");

    // Truncated JSON fails to parse.
    folder.write("tokenizer.json", "{ \"model\": ");
    expectError(folder.path(), "tokenizer.json: not valid JSON");
    // Valid JSON, but an array instead of an object.
    folder.write("tokenizer.json", "[1, 2]");
    expectError(folder.path(), "tokenizer.json: not a JSON object");
    folder.remove("tokenizer.json");
    expectError(folder.path(), "tokenizer.json is missing");

    // A new folder is needed, because the first one has no tokenizer.json any more.
    TokenizerFolder noConfig(tinyTokenizer(), tinyConfig());
    noConfig.remove("tokenizer_config.json");
    expectError(noConfig.path(), "tokenizer_config.json is missing");

    TokenizerFolder emptyTemplate(tinyTokenizer(), tinyConfig());
    // A template made only of white space counts as empty.
    emptyTemplate.write("chat_template.jinja", "  \n");
    expectError(emptyTemplate.path(), "chat_template.jinja is empty");

    // A FIFO in place of a file is refused at once; opening it to read would wait for a writer.
    for (const char* name : {"tokenizer.json", "tokenizer_config.json", "chat_template.jinja"}) {
        TokenizerFolder fifo(tinyTokenizer(), tinyConfig());
        fifo.remove(name);
        // mkfifo puts a named pipe where the file was; a failure stops the test before it could
        // hang on a load.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo.path() + "/" + name).constData(), 0600), 0);
        expectError(fifo.path(), std::string(name) + " is not a regular file");
    }
}

// \s in a pre-tokenizer's pattern means Unicode's White_Space, inside character classes too:
// U+0085 is white space, U+180E (white space before Unicode 6.3) and U+FEFF are not.
TEST(TokenizerTest, WhiteSpaceInPatternsIsUnicodeWhiteSpace) {
    // U+0085 and U+00a0 through U+3000 are Unicode White_Space; U+180e, U+200b, U+feff and U+2060
    // are not.
    const struct {
        char16_t character;
        bool whiteSpace;
    } characters[] = {
        {u' ', true},      {u'\t', true},      {u'\v', true},      {u'\u0085', true},  {u'\u00a0', true},
        {u'\u1680', true}, {u'\u2000', true},  {u'\u200a', true},  {u'\u2028', true},  {u'\u202f', true},
        {u'\u3000', true}, {u'\u180e', false}, {u'\u200b', false}, {u'\ufeff', false}, {u'\u2060', false},
    };
    // The same check with \s alone, inside a character class, and inside an alternation.
    for (const char* pattern : {"\\s+", "[,\\s]+", "(?:x|\\s)+"}) {
        // White space between a and b is removed, leaving a and b; anything else stays in one piece
        // whose bytes have no token and come out as the unknown token "c".
        QJsonObject tokenizer = tinyTokenizer();
        tokenizer["pre_tokenizer"] = QJsonObject{
            {"type", "Sequence"},
            {"pretokenizers", QJsonArray{QJsonObject{{"type", "Split"},
                                                     {"pattern", QJsonObject{{"Regex", pattern}}},
                                                     {"behavior", "Removed"}},
                                         QJsonObject{{"type", "ByteLevel"}, {"use_regex", false}}}}};
        // The unknown token "c" is id 2, so bytes without a token show up as 2.
        tokenizer["model"] = with(tokenizer["model"].toObject(), "unk_token", "c");
        TokenizerFolder folder(tokenizer, tinyConfig());
        const Tokenizer t = Tokenizer::load(folder.path());
        for (const auto& c : characters) {
            const QString text = QStringLiteral("a") + QChar(c.character) + QStringLiteral("b");
            // Trace for U+0020: "a b" splits to "a" and "b" with the space removed, giving {0, 1}.
            // For U+180e the piece stays whole, so a=0 comes first, unknown 2 follows for its
            // bytes, and b=1 ends it.
            const std::vector<int> ids = t.encode(text, false);
            if (c.whiteSpace)
                EXPECT_EQ(ids, (std::vector<int>{0, 1})) << pattern << " U+" << std::hex << int(c.character);
            else
                EXPECT_TRUE(ids.size() > 2 && ids.front() == 0 && ids.back() == 1 && ids[1] == 2)
                    << pattern << " U+" << std::hex << int(c.character);
        }
    }
}

TEST(TokenizerTest, AddedTokensHonourTheirWhitespaceFlags) {
    QJsonObject tokenizer = tinyTokenizer();
    QJsonArray added = tokenizer["added_tokens"].toArray();
    // <m> strips the white space on its left.
    added.append(QJsonObject{{"id", 8},
                             {"content", "<m>"},
                             {"special", true},
                             {"lstrip", true},
                             {"rstrip", false},
                             {"normalized", false}});
    // <n> strips the white space on its right.
    added.append(QJsonObject{
        {"id", 9}, {"content", "<n>"}, {"special", false}, {"rstrip", true}, {"normalized", false}});
    // ab! only matches as a word of its own, not inside a longer word.
    added.append(QJsonObject{
        {"id", 10}, {"content", "ab!"}, {"special", false}, {"single_word", true}, {"normalized", false}});
    tokenizer["added_tokens"] = added;
    TokenizerFolder folder(tokenizer, tinyConfig());
    const Tokenizer t = Tokenizer::load(folder.path());
    // <m> swallows the spaces before it, <n> those after it; ab! only counts as a word of its own.
    EXPECT_EQ(t.encode(QStringLiteral("a  <m> a"), false), (std::vector<int>{0, 8, 5, 0}));
    // The single space before <n> stays and encodes as Ġ=5; the two spaces after it are swallowed.
    EXPECT_EQ(t.encode(QStringLiteral("a <n>  a"), false), (std::vector<int>{0, 5, 9, 0}));
    // " cab!" has ab! inside a word, so it goes through BPE: Ġ=5, c=2, ab=3, and "!" is dropped
    // because it has no token.
    EXPECT_EQ(t.encode(QStringLiteral("ab! cab!"), false), (std::vector<int>{10, 5, 2, 3}));
    // Skipping special tokens drops <m> but keeps <n>, which is not special.
    EXPECT_EQ(t.decode(std::vector<int>{0, 8, 9}, true), QStringLiteral("a<n>"));
}

} // namespace
