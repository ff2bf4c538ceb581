/*
 * Reads the tokenizer JSON files with a small validating scanner that works directly on the text.
 * Scanner keeps a position in a borrowed string_view: value skips and checks one value and returns
 * its raw text, string decodes a string, and fail throws TokenizerError with the source name and
 * the text near the position. objectMembers splits a top-level object into keys and raw value
 * texts, which toQt can turn into Qt JSON values one at a time. forEachVocabularyEntry and
 * forEachMerge pass the vocabulary object and the merge list to callbacks entry by entry, without
 * building Qt JSON values for them.
 */
#include "runtime/TokenizerJson.h"

#include "runtime/TokenizerError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace marlek::TokenizerJson {

namespace {

// JSON nested deeper than this is not a tokenizer file; refusing it keeps the recursion bounded.
constexpr int maxDepth = 256;

// Holds references, not copies, so the text and the origin must outlive the scanner. Each reading
// method skips whitespace first, and each failure throws through fail.
class Scanner {
public:
    Scanner(std::string_view text, const QString& origin)
        : m_text(text)
        , m_origin(origin) {}

    // True once only whitespace is left; used to reject text after a value.
    bool atEnd() {
        skipSpace();
        return m_pos >= m_text.size();
    }

    void skipSpace() {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return;
            ++m_pos;
        }
    }

    // Returns '\0' at the end, so expect and the value dispatch fail with a message instead of
    // reading past the text.
    char peek() {
        skipSpace();
        return m_pos < m_text.size() ? m_text[m_pos] : '\0';
    }

    void expect(char c) {
        if (peek() != c)
            fail(std::string("expected '") + c + "'");
        ++m_pos;
    }

    // Consumes c only when it comes next; this drives the comma loops of objects and arrays.
    bool take(char c) {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    // Skips one value, checking it; gives its text.
    std::string_view value(int depth = 0) {
        // Each nested object or array adds one to depth, so input deeper than maxDepth fails
        // instead of exhausting the stack.
        if (depth > maxDepth)
            fail("nested too deeply");
        const char c = peek();
        // start is taken after peek has skipped whitespace, so the returned text begins at the
        // value itself; for example, " [1, 2]" gives "[1, 2]".
        const std::size_t start = m_pos;
        if (c == '{') {
            ++m_pos;
            if (!take('}')) {
                do {
                    // Keys are only checked here, not decoded, because value discards their text.
                    skipString();
                    expect(':');
                    value(depth + 1);
                } while (take(','));
                expect('}');
            }
        } else if (c == '[') {
            ++m_pos;
            if (!take(']')) {
                do
                    value(depth + 1);
                while (take(','));
                expect(']');
            }
        } else if (c == '"') {
            skipString();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            number();
        } else if (!literal("true") && !literal("false") && !literal("null")) {
            fail("unexpected character");
        }
        return m_text.substr(start, m_pos - start);
    }

    void skipString() {
        if (peek() != '"')
            fail("expected a string");
        ++m_pos;
        for (;;) {
            if (m_pos >= m_text.size())
                fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"')
                return;
            if (c < 0x20)
                fail("control character in a string");
            if (c == '\\') {
                if (m_pos >= m_text.size())
                    fail("unterminated string");
                const char e = m_text[m_pos++];
                if (e == 'u') {
                    hex4();
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    fail("unknown escape in a string");
                }
            }
        }
    }

    // A string's text in UTF-8, escapes resolved.
    std::string string() {
        if (peek() != '"')
            fail("expected a string");
        ++m_pos;
        std::string out;
        for (;;) {
            // Copy the plain run in one go; escapes are rare.
            const std::size_t run = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] != '"' && m_text[m_pos] != '\\' &&
                   static_cast<unsigned char>(m_text[m_pos]) >= 0x20)
                ++m_pos;
            out.append(m_text.substr(run, m_pos - run));
            if (m_pos >= m_text.size())
                fail("unterminated string");
            const char c = m_text[m_pos++];
            if (c == '"')
                return out;
            if (c != '\\')
                fail("control character in a string");
            if (m_pos >= m_text.size())
                fail("unterminated string");
            const char e = m_text[m_pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                char32_t point = hex4();
                if (point >= 0xD800 && point <= 0xDBFF && m_text.substr(m_pos, 2) == "\\u") {
                    const std::size_t save = m_pos;
                    m_pos += 2;
                    const char32_t low = hex4();
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                    else
                        m_pos = save;
                }
                if (point >= 0xD800 && point <= 0xDFFF)
                    point = 0xFFFD; // a lone surrogate has no UTF-8 form
                appendUtf8(out, point);
                break;
            }
            default:
                fail("unknown escape in a string");
            }
        }
    }

    // Accepts only integer numbers. The bound of 2^40 is checked after every digit, so the
    // accumulation never comes near overflowing long long.
    long long integer() {
        const std::string_view text = number();
        if (text.find_first_of(".eE") != std::string_view::npos)
            fail("expected an integer");
        long long value = 0;
        for (char c : text.substr(text[0] == '-' ? 1 : 0)) {
            value = value * 10 + (c - '0');
            if (value > (1LL << 40))
                fail("integer out of range");
        }
        return text[0] == '-' ? -value : value;
    }

    // Quotes up to 40 characters starting 20 before the position, with control characters blanked
    // so the message stays on one line.
    [[noreturn]] void fail(const std::string& what) {
        const std::size_t from = m_pos > 20 ? m_pos - 20 : 0;
        std::string near(m_text.substr(from, 40));
        for (char& c : near)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        throw TokenizerError(m_origin.toStdString() + ": not valid JSON (" + what + " near \"" + near +
                             "\")");
    }

private:
    // Follows the JSON number grammar: an optional minus, digits, an optional fraction, and an
    // optional exponent with an optional sign. Each digit run needs at least one digit, so "1."
    // and "-" fail.
    std::string_view number() {
        const std::size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '-')
            ++m_pos;
        const auto digits = [&] {
            const std::size_t from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            if (m_pos == from)
                fail("malformed number");
        };
        digits();
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            digits();
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            digits();
        }
        return m_text.substr(start, m_pos - start);
    }

    bool literal(std::string_view word) {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    // Reads exactly four hex digits in either case, most significant first; if fewer than four
    // characters are left it fails before reading.
    char32_t hex4() {
        if (m_pos + 4 > m_text.size())
            fail("malformed \\u escape");
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= char32_t(c - 'A' + 10);
            else
                fail("malformed \\u escape");
        }
        return value;
    }

    // Standard UTF-8 of one to four bytes, chosen by range; surrogates never reach this point
    // because string turns them into U+FFFD.
    static void appendUtf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

    std::string_view m_text;
    const QString& m_origin;
    std::size_t m_pos = 0;
};

} // namespace

// Returns the members in text order, with duplicate keys kept. Each value is the raw text that
// value returns, left unparsed.
std::vector<Member> objectMembers(std::string_view text, const QString& origin) {
    Scanner scanner(text, origin);
    if (scanner.peek() != '{') {
        scanner.value(); // malformed JSON reads as such before "not an object"
        if (!scanner.atEnd())
            scanner.fail("text after the value");
        throw TokenizerError(origin.toStdString() + ": not a JSON object");
    }
    std::vector<Member> members;
    scanner.expect('{');
    if (!scanner.take('}')) {
        do {
            // Keys are decoded, so escaped characters in member names read as their real text.
            const std::string key = scanner.string();
            scanner.expect(':');
            members.push_back(Member{QString::fromStdString(key), scanner.value()});
        } while (scanner.take(','));
        scanner.expect('}');
    }
    // Anything other than whitespace after the closing brace fails.
    if (!scanner.atEnd())
        scanner.fail("text after the object");
    return members;
}

QJsonValue toQt(std::string_view value) {
    // Wrapped in an array so that any value, not only an object, parses.
    QByteArray text;
    text.reserve(qsizetype(value.size()) + 2);
    text += '[';
    text += QByteArray(value.data(), qsizetype(value.size()));
    text += ']';
    return QJsonDocument::fromJson(text).array().at(0);
}

// Calls entry once per member of the vocab object, in text order; an empty object calls it never.
void forEachVocabularyEntry(std::string_view object, const QString& origin,
                            const std::function<void(std::string&& token, long long id)>& entry) {
    Scanner scanner(object, origin);
    scanner.expect('{');
    if (scanner.take('}'))
        return;
    do {
        std::string token = scanner.string();
        scanner.expect(':');
        const std::string_view id = scanner.value();
        // Only 1 to 9 plain digits pass, so every id is at most 999,999,999 and fits an int;
        // negative, fractional, exponent and quoted ids throw. Leading zeros pass, so "007" reads
        // as 7.
        const bool digits =
            !id.empty() && id.size() < 10 && id.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits)
            throw TokenizerError(origin.toStdString() + ": the vocabulary id of \"" + token +
                                 "\" is not a non-negative integer");
        entry(std::move(token), std::stoll(std::string(id)));
    } while (scanner.take(','));
    scanner.expect('}');
}

// Each entry takes one of two forms: a string "left right" with exactly one space, or an array of
// exactly two strings, which allows tokens that contain spaces.
void forEachMerge(std::string_view list, const QString& origin,
                  const std::function<void(std::string&& left, std::string&& right)>& merge) {
    Scanner scanner(list, origin);
    scanner.expect('[');
    if (scanner.take(']'))
        return;
    // Numbers the entries from 0 for the error messages.
    int index = 0;
    do {
        const auto malformed = [&] {
            throw TokenizerError(origin.toStdString() + ": merge " + std::to_string(index) +
                                 " is neither \"left right\" nor a pair of texts");
        };
        if (scanner.peek() == '[') {
            scanner.expect('[');
            std::vector<std::string> parts;
            if (!scanner.take(']')) {
                do {
                    // Checked before string, so a non-string part reports the merge error rather
                    // than a bare JSON error.
                    if (scanner.peek() != '"')
                        malformed();
                    parts.push_back(scanner.string());
                } while (scanner.take(','));
                scanner.expect(']');
            }
            if (parts.size() != 2)
                malformed();
            merge(std::move(parts[0]), std::move(parts[1]));
        } else if (scanner.peek() == '"') {
            const std::string line = scanner.string();
            const std::size_t space = line.find(' ');
            // No space, or a second space, makes the split ambiguous; for example, "Ġ t" splits
            // into "Ġ" and "t", while "a b c" throws.
            if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos)
                throw TokenizerError(origin.toStdString() + ": the merge \"" + line + "\" is not two tokens");
            merge(line.substr(0, space), line.substr(space + 1));
        } else {
            malformed();
        }
        ++index;
    } while (scanner.take(','));
    scanner.expect(']');
}

} // namespace marlek::TokenizerJson
