// Our tokenizer on the real Qwen3 tokenizer files, against the reference package's own results.

#include "TokenizerReference.h"
#include "runtime/TokenizerBpe.h"

#include <gtest/gtest.h>
#include <random>

using namespace marlek;
using marlek::test::qwen3Tokenizer;

namespace {

// Mixed text where byte-level BPE tokenizers tend to go wrong: scripts, digits, emoji sequences,
// code, runs of whitespace (including U+3000 and no-break spaces that an ASCII-only \s misses),
// contractions in any case, special tokens whole and broken.
QStringList corpus() {
    // The empty string comes first, so both tests also compare how each tokenizer treats empty
    // input.
    return {
        QString(),
        QStringLiteral(" "),
        QStringLiteral("\n\n"),
        QStringLiteral("Hello, world! It's John's book; they'll've done it. I'M HERE, DON'T 'Re 'vE."),
        QStringLiteral("今天天氣很好，我們去公園散步吧。繁體中文與简体中文混合，標點「引號」『書名』……"),
        QStringLiteral("こんにちは世界、カタカナ。안녕하세요 세계! Привет, мир. Γειά σου Κόσμε. مرحبا "
                       "بالعالم. שלום עולם. नमस्ते दुनिया। ภาษาไทย"),
        QStringLiteral(
            "Digits 1234567890 3.14159 -42 1e-9 2025-01-31 12:30:45 ١٢٣٤ ๑๒๓ ⅫⅣ ½ ²³ 0x1F 1,000,000"),
        QStringLiteral(
            "Emoji 😀👍🏽 👨‍👩‍👧‍👦 🇹🇼🇯🇵 ❤️ ✈︎ 🧑🏻‍💻 "
            "a😀b"),
        QStringLiteral(
            "def square(x: int) -> int:\n    \"\"\"Square it.\"\"\"\n    return x ** 2  # fast\n\n"
            "\tif (a && b || !c) { count += 1; }\n  const url = `https://example.com/a?b=1&c=%20`;\n"),
        QStringLiteral(
            "{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Taipei\", \"days\": [1, 2]}}"),
        QStringLiteral("a    b\n\n\n   c \n \r\n\r\n\t\t  end   "),
        QStringLiteral("   leading and trailing   "),
        QStringLiteral("full\u3000width\u3000\u3000space "
                       "and\u00a0no-break\u00a0\u00a0space\u2003em\u2009thin\u202fnarrow"),
        QStringLiteral("line\u2028separator\u0085next\u000bvertical\u000cfeed"),
        // U+180E has not been white space since Unicode 6.3: these split as marks, not as spaces.
        QStringLiteral("!\u180e\u180e! a\u180e\u180e\u180e b \u180e\n\u180e"),
        QStringLiteral("<|im_start|>system\nYou are "
                       "helpful.<|im_end|>\n<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n"),
        QStringLiteral("<|endoftext|><tool_call>\n{}\n</tool_call><|im_start|><|im_start|>x<think></"
                       "think><|fim_prefix|>"),
        QStringLiteral("broken <|im_start| and <|im_end and < |im_start|> and <|IM_START|>"),
        QStringLiteral("Supercalifragilisticexpialidocious ") + QString(300, u'a') + QString(64, u' ') +
            QString(40, u'!'),
        QStringLiteral("ÀÉÎÕÜ àéîõü ñ ç ß æ ø å Ω µ ﬁ ＡＢＣ１２３"),
        QStringLiteral("Combining: e\u0301 A\u030a n\u0303 (decomposed), é Å ñ (composed)"),
        QStringLiteral("Symbols ©®™ §¶ •·… ←→↑↓ ∑∏√∞ ≤≥≠ ¥€£$ ✓✗ ░▒▓ ♠♥♦♣"),
        QStringLiteral("Mixed中English混合text123數字456with😀emoji和 spaces"),
    };
}

// Long pseudo-random strings drawn from the pieces above, so that merges meet in unplanned
// orders. Fixed seeds: the same strings every run.
QStringList randomTexts() {
    // The pool mixes ASCII punctuation, CJK, Greek, Cyrillic and Arabic letters, U+3000, a
    // no-break space, an emoji with a skin-tone modifier, and é.
    const QString pool = QStringLiteral("abcxyzABC 0123456789 \n\t\r,.;:!?'\"-_()[]{}<>|/\\@#$%^&*+=~`"
                                        "的一是不了人我在有他這個們中來上大為和國地到以說時要就出會可也你對"
                                        "αβγδабвгдاب \u3000\u00a0😀👍🏽é");
    // Picking from code points, not QChars, draws whole characters. An emoji outside the BMP is
    // never split into a lone UTF-16 surrogate.
    const std::u32string points = jinja::codePoints(pool);
    QStringList texts;
    // One text per seed, so four texts in all.
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        std::u32string text;
        // 3000 draws of 1 to 6 copies each give texts of 3000 to 18000 code points.
        for (int i = 0; i < 3000; ++i) {
            // Runs of one character now and then, as real text has.
            const char32_t c = points[random() % points.size()];
            // About one draw in ten becomes a run of 1–6 copies. That extra `random()` call is
            // also fixed by the seed.
            const int run = random() % 10 == 0 ? int(random() % 6) + 1 : 1;
            text.append(std::size_t(run), c);
        }
        texts << jinja::fromCodePoints(text);
    }
    return texts;
}

// Formats each id as `id(token) `, for example `42(x) `. Ids that `idToToken` cannot name, such as
// reference ids outside our vocabulary, show `?`.
std::string describe(const std::vector<int>& ids) {
    std::string out;
    for (int id : ids) {
        const auto token = qwen3Tokenizer().idToToken(id);
        out += std::to_string(id) + "(" + (token ? token->toStdString() : "?") + ") ";
    }
    return out;
}

// Every text goes to the reference in one request, then each is encoded here with and without
// special tokens.
TEST(Qwen3TokenizerTest, CorpusMatchesTheReferenceIdForId) {
    const QStringList texts = corpus() + randomTexts();
    test::ReferenceRequest request;
    for (const QString& text : texts) {
        // The order is fixed: text i with special tokens at 2i, without at 2i+1. The lookup below
        // relies on it.
        request.encode.emplace_back(text, true);
        request.encode.emplace_back(text, false);
    }
    const test::ReferenceAnswer reference = test::askReference(request);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        for (const bool special : {true, false}) {
            const std::vector<int> ours = qwen3Tokenizer().encode(texts[i], special);
            // For example, text 3 without special tokens is answer 7.
            const std::vector<int>& theirs = reference.encode[std::size_t(2 * i + (special ? 0 : 1))];
            if (ours != theirs) {
                // Only the first 60 characters of the text go into the message. Both id lists are
                // printed so the first diverging token can be found.
                ADD_FAILURE() << "text " << i << " (" << texts[i].left(60).toStdString() << "...)"
                              << (special ? " with" : " without")
                              << " special tokens\n ours:   " << describe(ours)
                              << "\n theirs: " << describe(theirs);
            }
        }
    }
}

// Round-trips every text through encode and decode, then compares decoding against the reference,
// including byte sequences that end or break inside a character.
TEST(Qwen3TokenizerTest, DecodingGivesBackTheText) {
    const QStringList texts = corpus() + randomTexts();
    test::ReferenceRequest request;
    for (const QString& text : texts) {
        // This encodes with the call's default for special tokens.
        const std::vector<int> ids = qwen3Tokenizer().encode(text);
        // The text comes back in the composed form that the normalizer gave it.
        EXPECT_EQ(qwen3Tokenizer().decode(ids).toStdString(),
                  text.normalized(QString::NormalizationForm_C).toStdString());
        // The same ids are decoded twice: at index 2i without skipping special tokens, at 2i+1
        // skipping them.
        request.decode.emplace_back(ids, false);
        request.decode.emplace_back(ids, true);
    }
    // Bytes cut inside a character: 你 is E4 BD A0.
    const auto byteId = [](unsigned char b) {
        // Each raw byte maps to the id of its one-character byte-level token. The optional is
        // dereferenced on the premise that every byte has one.
        return *qwen3Tokenizer().tokenToId(QString(ByteLevel::charOfByte(b)));
    };
    // The cases are: a lone lead byte, two of the three bytes, all three, a continuation byte
    // between `a` and `b`, and a four-byte lead pair followed by `a`.
    const std::vector<std::vector<int>> broken = {{byteId(0xE4)},
                                                  {byteId(0xE4), byteId(0xBD)},
                                                  {byteId(0xE4), byteId(0xBD), byteId(0xA0)},
                                                  {byteId(0x61), byteId(0xBD), byteId(0x62)},
                                                  {byteId(0xF0), byteId(0x9F), byteId(0x61)}};
    // These are appended after the texts' pairs, so they keep indexes from 2·texts.size() on.
    for (const auto& ids : broken)
        request.decode.emplace_back(ids, false);

    const test::ReferenceAnswer reference = test::askReference(request);
    // Every request, broken ones included, is compared with the reference answer at the same
    // index.
    for (std::size_t i = 0; i < request.decode.size(); ++i) {
        const auto& [ids, skip] = request.decode[i];
        EXPECT_EQ(qwen3Tokenizer().decode(ids, skip).toStdString(), reference.decode[i].toStdString())
            << "decode " << i << (skip ? " skipping special tokens" : "");
    }
    // Beyond agreeing with the reference, a lone lead byte must decode to exactly one U+FFFD.
    EXPECT_EQ(qwen3Tokenizer().decode(broken[0]), QString(QChar(0xFFFD)));
    // Bytes that together form 你 must give the character back.
    EXPECT_EQ(qwen3Tokenizer().decode(broken[2]), QStringLiteral("你"));
}

// Skipping drops `<|im_start|>` and `<|im_end|>` but keeps the tool-call tags, though both are
// added tokens.
TEST(Qwen3TokenizerTest, SkippingSpecialTokensKeepsTheOtherAddedTokens) {
    const Tokenizer& tokenizer = qwen3Tokenizer();
    const std::vector<int> ids =
        tokenizer.encode(QStringLiteral("<|im_start|>user\nhi<|im_end|><tool_call>x</tool_call>"));
    // With skipping, only the role and message text remain between the tool-call tags.
    EXPECT_EQ(tokenizer.decode(ids, true), QStringLiteral("user\nhi<tool_call>x</tool_call>"));
    EXPECT_EQ(tokenizer.decode(ids, false),
              QStringLiteral("<|im_start|>user\nhi<|im_end|><tool_call>x</tool_call>"));
    // Ids outside the vocabulary are left out.
    EXPECT_EQ(tokenizer.decode(std::vector<int>{-1, 999999, ids[1]}), QStringLiteral("user"));
}

// The vocabulary size is one past the last id, so `idToToken(vocabularySize())` has no token.
TEST(Qwen3TokenizerTest, TokensIdsAndNamedTokens) {
    const Tokenizer& tokenizer = qwen3Tokenizer();
    EXPECT_EQ(tokenizer.tokenToId(QStringLiteral("<|im_end|>")), 151645);
    EXPECT_EQ(tokenizer.tokenToId(QStringLiteral("<|endoftext|>")), 151643);
    EXPECT_EQ(tokenizer.idToToken(151644), QStringLiteral("<|im_start|>"));
    const std::optional<int> the = tokenizer.tokenToId(QStringLiteral("Ġthe"));
    ASSERT_TRUE(the.has_value());
    EXPECT_EQ(tokenizer.idToToken(*the), QStringLiteral("Ġthe"));
    // A leading space is part of the word's token, written Ġ in the byte-level vocabulary, so "
    // the" is one id.
    EXPECT_EQ(tokenizer.encode(QStringLiteral(" the")), std::vector<int>{*the});
    EXPECT_EQ(tokenizer.tokenToId(QStringLiteral("no such token here")), std::nullopt);
    EXPECT_EQ(tokenizer.idToToken(-1), std::nullopt);
    EXPECT_EQ(tokenizer.idToToken(tokenizer.vocabularySize()), std::nullopt);
    EXPECT_EQ(tokenizer.vocabularySize(), 151669);

    // This vocabulary has no beginning or unknown token, and its end token is `<|im_end|>`.
    EXPECT_EQ(tokenizer.bosToken(), std::nullopt);
    EXPECT_EQ(tokenizer.eosToken(), QStringLiteral("<|im_end|>"));
    EXPECT_EQ(tokenizer.unknownToken(), std::nullopt);
}

} // namespace
