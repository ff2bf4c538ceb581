// Lexer and parser of the template language: text, {{ expressions }}, {% statements %} and
// {# comments #}, with Jinja's whitespace control, into the tree of JinjaAst.h.

#include "runtime/JinjaAst.h"

#include <QSet>

namespace marlek::jinja {

namespace {

// Every lexer and parser error goes through here, so each message carries the line it is reported
// at. Throwing unwinds the whole parse, so no partly built tree is ever returned.
[[noreturn]] void fail(int line, const QString& message) {
    throw TemplateError(QStringLiteral("line %1: %2").arg(line).arg(message).toStdString());
}

// One lexical unit of a tag. The kind matters as much as the text: a string literal reading if has
// the text if but kind String, so isName(u"if") is false for it. End is the sentinel the parser
// hands out once a tag's tokens run out.
struct Token {
    enum class Kind { Name, String, Integer, Float, Operator, End };
    Kind kind = Kind::End;
    QString text;
    // Holds the parsed number for Integer and Float tokens and the unescaped content for String
    // tokens. For strings, text is that same unescaped content, not the source spelling.
    Value value;
    int line = 0;

    bool is(Kind k, QStringView t) const { return kind == k && text == t; }
    bool isOp(QStringView t) const { return is(Kind::Operator, t); }
    bool isName(QStringView t) const { return is(Kind::Name, t); }
    // Builds the wording used in error messages. Strings go through value.repr() so their quotes
    // and escapes show, and End reads as "the end of the tag", as in "unexpected the end of the
    // tag".
    QString describe() const {
        switch (kind) {
        case Kind::End:
            return QStringLiteral("the end of the tag");
        case Kind::String:
            return QStringLiteral("string %1").arg(value.repr());
        default:
            return u'\'' + text + u'\'';
        }
    }
};

// A raw piece of the template between or inside delimiters. Text segments use only text.
// Expression and Statement segments use only tokens. Comment segments keep only their line and
// their strip and keep flags, which still act on the neighbouring text.
struct Segment {
    enum class Kind { Text, Expression, Statement, Comment };
    Kind kind = Kind::Text;
    int line = 0;
    QString text;
    std::vector<Token> tokens;
    bool stripBefore = false; // {{- {%- {#-
    bool stripAfter = false;  // -}} -%} -#}
    bool keepBefore = false;  // {%+ : no lstrip_blocks
    bool keepAfter = false;   // +%} : no trim_blocks
};

// Only statement and comment tags count as block tags, so trim_blocks and lstrip_blocks never
// touch text beside {{ }}.
bool isBlockTag(const Segment& s) {
    return s.kind == Segment::Kind::Statement || s.kind == Segment::Kind::Comment;
}

// --- lexer

class Lexer {
public:
    // The lexer keeps a reference to source rather than a copy, so the string must outlive the
    // Lexer; parseTemplate uses it within one expression.
    explicit Lexer(const QString& source)
        : m_src(source) {}

    // Alternates text and tags. Each pass looks for the next opener, emits any text before it as a
    // Text segment, then lets tag() consume the whole tag and move pos past its closer. m_line
    // always holds the line number at pos.
    std::vector<Segment> run() {
        std::vector<Segment> segments;
        qsizetype pos = 0;
        const qsizetype n = m_src.size();
        while (pos < n) {
            qsizetype start = pos;
            // Scans for a brace that starts a tag. A lone brace such as the one in a{b stays text:
            // the search resumes one character later.
            while (start < n) {
                start = m_src.indexOf(u'{', start);
                // A brace as the very last character cannot open a tag, so it is treated as having
                // no opener at all.
                if (start < 0 || start + 1 >= n) {
                    start = -1;
                    break;
                }
                const QChar next = m_src.at(start + 1);
                if (next == u'{' || next == u'%' || next == u'#')
                    break;
                ++start;
            }
            if (start < 0)
                start = n;
            // Text segments are only emitted when non-empty. Two tags that touch produce no Text
            // between them, so whitespace control has nothing to strip there.
            if (start > pos) {
                Segment text{Segment::Kind::Text, m_line, m_src.mid(pos, start - pos)};
                advanceLines(pos, start);
                segments.push_back(std::move(text));
            }
            if (start >= n)
                break;
            pos = start;
            segments.push_back(tag(pos));
        }
        return segments;
    }

private:
    void advanceLines(qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            if (m_src.at(i) == u'\n')
                ++m_line;
    }

    // Reads one tag from its opener to its closer. Marker example: "{{-1}}" sets stripBefore and
    // yields the token 1, not minus one, because a marker directly after the opener is consumed
    // first. On return, pos points just past the closer.
    Segment tag(qsizetype& pos) {
        Segment seg;
        seg.line = m_line;
        const QChar kind = m_src.at(pos + 1);
        seg.kind = kind == u'{'   ? Segment::Kind::Expression
                   : kind == u'%' ? Segment::Kind::Statement
                                  : Segment::Kind::Comment;
        // p starts after the two-character opener. At most one of - or + is taken as a marker.
        qsizetype p = pos + 2;
        if (p < m_src.size() && m_src.at(p) == u'-') {
            seg.stripBefore = true;
            ++p;
        } else if (p < m_src.size() && m_src.at(p) == u'+') {
            seg.keepBefore = true;
            ++p;
        }
        // A comment's body is not tokenised. The closer is the first #} after the opener, so
        // comments do not nest.
        if (seg.kind == Segment::Kind::Comment) {
            const qsizetype end = m_src.indexOf(QStringLiteral("#}"), p);
            if (end < 0)
                fail(seg.line, QStringLiteral("a comment opened here is never closed"));
            // The end > p test stops the opener's own marker from also being read as a closing
            // marker. In "{#-#}", the - is consumed at p, end equals p, and stripAfter stays
            // false.
            seg.stripAfter = end > p && m_src.at(end - 1) == u'-';
            seg.keepAfter = end > p && m_src.at(end - 1) == u'+';
            advanceLines(pos, end + 2);
            pos = end + 2;
            return seg;
        }
        // Statements close on %} and expressions on }}. Both closers are two characters, which is
        // why the closer is skipped with p + 2 below.
        const QString close =
            seg.kind == Segment::Kind::Expression ? QStringLiteral("}}") : QStringLiteral("%}");
        // The bracket depth lets a closer appear inside a literal. In {{ {'a': {'b': 1}} }}, the
        // first }} is met at depth 2, so it lexes as two } tokens. Only the final }} is seen at
        // depth 0.
        int depth = 0;
        m_line = seg.line;
        advanceLines(pos, p);
        for (;;) {
            // Whitespace between tokens is skipped here, counting line breaks so that each token
            // records its own line inside a tag that spans several lines.
            while (p < m_src.size() && m_src.at(p).isSpace()) {
                if (m_src.at(p) == u'\n')
                    ++m_line;
                ++p;
            }
            if (p >= m_src.size())
                fail(seg.line, QStringLiteral("a tag opened here is never closed"));
            // The closer is checked only between tokens. A string literal is consumed whole by
            // next(), so {{ "}}" }} closes at the second pair.
            if (depth == 0) {
                const QStringView rest = QStringView(m_src).mid(p);
                if (rest.startsWith(close)) {
                    pos = p + 2;
                    break;
                }
                // A - or + directly before the closer is a marker, not an operator. In {{ a - }},
                // the space means - is lexed as an operator token instead.
                if ((rest.startsWith(u'-') || rest.startsWith(u'+')) && rest.mid(1).startsWith(close)) {
                    (rest.startsWith(u'-') ? seg.stripAfter : seg.keepAfter) = true;
                    pos = p + 3;
                    break;
                }
            }
            Token token = next(p);
            // Clamping at zero keeps a stray closing bracket, as in {{ ) }}, from hiding the tag's
            // real closer. The parser then reports the bracket itself.
            if (token.isOp(u"{") || token.isOp(u"[") || token.isOp(u"("))
                ++depth;
            else if (token.isOp(u"}") || token.isOp(u"]") || token.isOp(u")"))
                depth = std::max(0, depth - 1);
            seg.tokens.push_back(std::move(token));
        }
        return seg;
    }

    // Reads one token at p, which the caller has already moved past whitespace and left before the
    // end of the source. It advances p past the token.
    Token next(qsizetype& p) {
        Token token;
        token.line = m_line;
        const QChar c = m_src.at(p);
        const qsizetype n = m_src.size();
        // Names start with a letter or underscore and may continue with digits. Keywords such as
        // if, in and not come out as ordinary Name tokens.
        if (c.isLetter() || c == u'_') {
            const qsizetype start = p;
            while (p < n && (m_src.at(p).isLetterOrNumber() || m_src.at(p) == u'_'))
                ++p;
            token.kind = Token::Kind::Name;
            token.text = m_src.mid(start, p - start);
            return token;
        }
        // A number is a float only if a fractional part or a valid exponent follows the digits.
        // 1.5 and 1e5 are floats. In x.0, the 0 is its own Integer token after the . operator.
        if (c.isDigit()) {
            const qsizetype start = p;
            bool isFloat = false;
            while (p < n && m_src.at(p).isDigit())
                ++p;
            // The dot counts only when a digit follows it. So 3.x lexes as 3, then ., then x.
            if (p + 1 < n && m_src.at(p) == u'.' && m_src.at(p + 1).isDigit()) {
                isFloat = true;
                ++p;
                while (p < n && m_src.at(p).isDigit())
                    ++p;
            }
            // The exponent is taken only when a digit follows the optional sign. In 2e the lexer
            // stops before e, giving Integer 2 and then Name e.
            if (p < n && (m_src.at(p) == u'e' || m_src.at(p) == u'E')) {
                qsizetype q = p + 1;
                if (q < n && (m_src.at(q) == u'+' || m_src.at(q) == u'-'))
                    ++q;
                if (q < n && m_src.at(q).isDigit()) {
                    isFloat = true;
                    p = q;
                    while (p < n && m_src.at(p).isDigit())
                        ++p;
                }
            }
            token.text = m_src.mid(start, p - start);
            bool ok = false;
            if (isFloat) {
                token.kind = Token::Kind::Float;
                token.value = token.text.toDouble(&ok);
            } else {
                token.kind = Token::Kind::Integer;
                token.value = token.text.toLongLong(&ok);
            }
            // Conversion failure is reported as out of range, for example an integer literal too
            // large for a 64-bit value.
            if (!ok)
                fail(m_line, QStringLiteral("the number %1 is out of range").arg(token.text));
            return token;
        }
        if (c == u'\'' || c == u'"') {
            token.kind = Token::Kind::String;
            token.value = stringLiteral(p);
            token.text = token.value.asString();
            return token;
        }
        // Two-character operators are tried before single characters, so ** and // are not split
        // into two * or two / tokens, and <= is not read as < followed by =.
        static const QStringList twoChar = {QStringLiteral("//"), QStringLiteral("**"), QStringLiteral("=="),
                                            QStringLiteral("!="), QStringLiteral("<="), QStringLiteral(">=")};
        for (const QString& op : twoChar) {
            if (QStringView(m_src).mid(p).startsWith(op)) {
                token.kind = Token::Kind::Operator;
                token.text = op;
                p += 2;
                return token;
            }
        }
        // Anything not matched above is rejected. fail does not return, so this function needs no
        // return after it.
        static const QString oneChar = QStringLiteral("+-*/%~<>=()[]{}.,:|");
        if (oneChar.contains(c)) {
            token.kind = Token::Kind::Operator;
            token.text = c;
            ++p;
            return token;
        }
        fail(m_line, QStringLiteral("unexpected character '%1'").arg(c));
    }

    // A quoted string with Python's escapes.
    QString stringLiteral(qsizetype& p) {
        // Starts at the opening quote and returns the decoded text, leaving p just past the
        // closing quote. A string may run across line breaks; m_line follows them, but errors
        // about an unclosed string use startLine.
        const QChar quote = m_src.at(p);
        const int startLine = m_line;
        QString out;
        ++p;
        const qsizetype n = m_src.size();
        while (p < n && m_src.at(p) != quote) {
            QChar c = m_src.at(p);
            if (c == u'\n')
                ++m_line;
            // A backslash as the very last character is kept as is. The loop then ends with p at
            // n, and the unclosed-string error follows.
            if (c != u'\\' || p + 1 >= n) {
                out += c;
                ++p;
                continue;
            }
            const QChar e = m_src.at(p + 1);
            p += 2;
            switch (e.unicode()) {
            case u'n':
                out += u'\n';
                break;
            case u't':
                out += u'\t';
                break;
            case u'r':
                out += u'\r';
                break;
            case u'b':
                out += u'\b';
                break;
            case u'f':
                out += u'\f';
                break;
            case u'0':
                out += QChar(u'\0');
                break;
            case u'\\':
            case u'\'':
            case u'"':
                out += e;
                break;
            case u'\n':
                ++m_line; // a backslash before a line break joins the lines
                break;
            case u'x':
            case u'u':
            case u'U': {
                const int digits = e == u'x' ? 2 : e == u'u' ? 4 : 8;
                bool ok = false;
                const uint code = m_src.mid(p, digits).toUInt(&ok, 16);
                if (!ok || p + digits > n || code > 0x10FFFF)
                    fail(m_line, QStringLiteral("a malformed \\%1 escape in a string").arg(e));
                p += digits;
                // The code point is converted through fromCodePoints, so codes outside the basic
                // plane are encoded by that helper.
                out += fromCodePoints(std::u32string(1, char32_t(code)));
                break;
            }
            default:
                // Python keeps an unknown escape as it stands.
                out += u'\\';
                out += e;
            }
        }
        // The loop only ends without p < n when no closing quote was found.
        if (p >= n)
            fail(startLine, QStringLiteral("a string opened here is never closed"));
        ++p;
        return out;
    }

    // The reference to the caller's source, and the current line, which starts at 1.
    const QString& m_src;
    int m_line = 1;
};

// Applies whitespace control to the text segments: "-" strips all whitespace on its side,
// trim_blocks drops the newline after a block tag, lstrip_blocks drops the indentation before a
// block tag that starts its line.
void controlWhitespace(std::vector<Segment>& segments, const ParseOptions& options) {
    // Only Text segments are changed; each looks at its immediate neighbours. A "-" marker takes
    // priority over lstrip or trim on the same side, because the block options are tried only in
    // the else branches.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Segment& seg = segments[i];
        if (seg.kind != Segment::Kind::Text)
            continue;
        const Segment* before = i > 0 ? &segments[i - 1] : nullptr;
        const Segment* after = i + 1 < segments.size() ? &segments[i + 1] : nullptr;
        QString& text = seg.text;
        // A - marker removes every whitespace character, newlines included. For "a \n  " followed
        // by {%-, the text becomes "a".
        if (after && after->stripBefore) {
            qsizetype end = text.size();
            while (end > 0 && text.at(end - 1).isSpace())
                --end;
            text.truncate(end);
        } else if (after && options.lstripBlocks && isBlockTag(*after) && !after->keepBefore) {
            qsizetype end = text.size();
            while (end > 0 && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
                --end;
            // Only indentation: the tag must start its line (or the template).
            if ((end > 0 && text.at(end - 1) == u'\n') || (end == 0 && i == 0))
                text.truncate(end);
        }
        // The start of the text is handled after its end. A text between two tags can therefore be
        // trimmed on both sides, and may end up empty.
        if (before && before->stripAfter) {
            qsizetype start = 0;
            while (start < text.size() && text.at(start).isSpace())
                ++start;
            text.remove(0, start);
        } else if (before && options.trimBlocks && isBlockTag(*before) && !before->keepAfter) {
            if (text.startsWith(u'\n'))
                text.remove(0, 1);
            else if (text.startsWith(QStringLiteral("\r\n")))
                text.remove(0, 2);
        }
    }
}

// --- parser

class Parser {
public:
    // The parser owns the segments. m_tokens later points into them, which stays valid because the
    // vector is never resized while parsing.
    explicit Parser(std::vector<Segment> segments)
        : m_segments(std::move(segments)) {}

    // The top level passes no end tags, so running out of segments is normal here. A stray end tag
    // at this level, such as endif, reaches statement() and is reported there.
    Body parseAll() {
        QString endTag;
        Body body = parseBody({}, endTag);
        return body;
    }

private:
    // Parses nodes up to one of the end tags (the tag's name is stored in endTag and its tokens
    // are left for the caller at m_tokens/m_pos) or to the end of the template.
    Body parseBody(const QStringList& endTags, QString& endTag, int openLine = 0,
                   const QString& opener = {}) {
        Body body;
        // m_index is one cursor shared by every nested parseBody call. An inner body consumes
        // segments up to its end tag, and the outer loop resumes right after it.
        while (m_index < m_segments.size()) {
            Segment& seg = m_segments[m_index++];
            switch (seg.kind) {
            case Segment::Kind::Comment:
                break;
            case Segment::Kind::Text:
                // Text emptied by whitespace control produces no node.
                if (!seg.text.isEmpty()) {
                    auto node = std::make_unique<Node>(Node{Node::Type::Text, seg.line});
                    node->text = seg.text;
                    body.push_back(std::move(node));
                }
                break;
            case Segment::Kind::Expression: {
                begin(seg);
                auto node = std::make_unique<Node>(Node{Node::Type::Output, seg.line});
                // An output tag must hold exactly one expression. expectEnd rejects leftover
                // tokens, as in {{ a b }}.
                node->expr = expression();
                expectEnd();
                body.push_back(std::move(node));
                break;
            }
            case Segment::Kind::Statement: {
                begin(seg);
                const Token& first = peek();
                if (first.kind != Token::Kind::Name)
                    fail(seg.line,
                         QStringLiteral("a tag must start with its name, not %1").arg(first.describe()));
                // End tags are matched only against the current level's list. An endfor inside an
                // if body is not in {elif, else, endif}, so it goes to statement(), which reports
                // it as unmatched. On a match, m_pos is left after the name so the caller can read
                // what follows, such as an elif condition.
                if (endTags.contains(first.text)) {
                    endTag = first.text;
                    ++m_pos;
                    return body;
                }
                body.push_back(statement(seg));
                break;
            }
            }
        }
        // Each caller lists its closing tag last, so the message names endif, endfor, endset or
        // endmacro rather than an intermediate tag such as elif.
        if (!endTags.isEmpty())
            fail(openLine, QStringLiteral("'%1' is never closed by '%2'").arg(opener, endTags.last()));
        return body;
    }

    // Consumes the tag name and dispatches. Each handler is left to check that the tag's tokens
    // are used up and to parse any body up to its end tag.
    NodePtr statement(const Segment& seg) {
        const QString name = take().text;
        if (name == u"if")
            return ifStatement(seg.line);
        if (name == u"for")
            return forStatement(seg.line);
        if (name == u"set")
            return setStatement(seg.line);
        if (name == u"macro")
            return macroStatement(seg.line);
        if (name == u"break" || name == u"continue") {
            expectEnd();
            return std::make_unique<Node>(
                Node{name == u"break" ? Node::Type::Break : Node::Type::Continue, seg.line});
        }
        // Closing and middle tags reach here only when no enclosing construct accepts them at this
        // point, so they get a clearer message than an unknown tag.
        static const QSet<QString> closers = {QStringLiteral("endif"),  QStringLiteral("elif"),
                                              QStringLiteral("else"),   QStringLiteral("endfor"),
                                              QStringLiteral("endset"), QStringLiteral("endmacro")};
        if (closers.contains(name))
            fail(seg.line, QStringLiteral("'%1' without a matching opening tag").arg(name));
        fail(seg.line, QStringLiteral("unknown tag '%1'").arg(name));
    }

    NodePtr ifStatement(int line) {
        auto node = std::make_unique<Node>(Node{Node::Type::If, line});
        ExprPtr condition = expression();
        expectEnd();
        // Each round parses one branch body and pairs it with the condition read before it.
        // condition is moved into the branch and then refilled on elif. Example: if a, elif b,
        // else, endif gives the branches (a, body), (b, body), (null, body).
        for (;;) {
            QString endTag;
            Body body = parseBody({QStringLiteral("elif"), QStringLiteral("else"), QStringLiteral("endif")},
                                  endTag, line, QStringLiteral("if"));
            node->branches.emplace_back(std::move(condition), std::move(body));
            if (endTag == u"endif") {
                expectEnd();
                return node;
            }
            if (endTag == u"elif") {
                condition = expression();
                expectEnd();
                continue;
            }
            // After else, only endif ends the body. A further elif or else inside it is reported
            // by statement() as unmatched.
            expectEnd(); // else
            Body elseBody = parseBody({QStringLiteral("endif")}, endTag, line, QStringLiteral("if"));
            expectEnd();
            node->branches.emplace_back(nullptr, std::move(elseBody));
            return node;
        }
    }

    NodePtr forStatement(int line) {
        auto node = std::make_unique<Node>(Node{Node::Type::For, line});
        // Loop targets are one or more names, optionally in parentheses, as in for k, v in items.
        node->targets = targetNames();
        if (!peek().isName(u"in"))
            fail(peek().line,
                 QStringLiteral("expected 'in' after the loop variable, found %1").arg(peek().describe()));
        ++m_pos;
        // The iterable stops before a trailing "if": that one filters the items.
        node->expr = orExpression();
        // The iterable is read with orExpression, so a following if is not taken as a ternary. In
        // for x in items if x > 0, the iterable is items and the filter is x > 0. The filter
        // itself is a full expression.
        if (peek().isName(u"if")) {
            ++m_pos;
            node->filter = expression();
        }
        // recursive is rejected explicitly; any other leftover token is caught by expectEnd.
        if (peek().isName(u"recursive"))
            fail(peek().line, QStringLiteral("recursive loops are not supported"));
        expectEnd();
        QString endTag;
        node->body = parseBody({QStringLiteral("else"), QStringLiteral("endfor")}, endTag, line,
                               QStringLiteral("for"));
        expectEnd();
        if (endTag == u"else") {
            node->elseBody = parseBody({QStringLiteral("endfor")}, endTag, line, QStringLiteral("for"));
            expectEnd();
        }
        return node;
    }

    // Three forms share this parser: set a = expr, set a, b = expr, set ns.attr = expr, and the
    // block form set a, whose body up to endset is the value.
    NodePtr setStatement(int line) {
        auto node = std::make_unique<Node>(Node{Node::Type::Set, line});
        node->targets = targetNames();
        // Only one level of attribute is accepted, and only on a single target. So set ns.count =
        // 1 is parsed, while set a, b.c = 1 fails.
        if (peek().isOp(u".")) {
            if (node->targets.size() != 1)
                fail(line, QStringLiteral("cannot assign to an attribute of several names"));
            ++m_pos;
            const Token attribute = take();
            if (attribute.kind != Token::Kind::Name)
                fail(line, QStringLiteral("expected an attribute name after '.', found %1")
                               .arg(attribute.describe()));
            node->attribute = attribute.text;
        }
        // A tag that ends right after the target means the block form. Only a single plain name is
        // allowed there.
        if (peek().kind == Token::Kind::End) {
            if (!node->attribute.isEmpty() || node->targets.size() != 1)
                fail(line, QStringLiteral("a block set assigns to one name"));
            expectEnd();
            node->type = Node::Type::SetBlock;
            QString endTag;
            node->body = parseBody({QStringLiteral("endset")}, endTag, line, QStringLiteral("set"));
            expectEnd();
            return node;
        }
        if (!peek().isOp(u"="))
            fail(peek().line, QStringLiteral("expected '=' in set, found %1").arg(peek().describe()));
        ++m_pos;
        // The right side may be an unbracketed tuple, so set a, b = 1, 2 keeps both values in one
        // list expression.
        node->expr = tupleOrExpression();
        expectEnd();
        return node;
    }

    // The macro name is stored as the only target, and parameters are kept in order with their
    // optional default expressions. The body runs up to endmacro.
    NodePtr macroStatement(int line) {
        auto node = std::make_unique<Node>(Node{Node::Type::Macro, line});
        const Token name = take();
        if (name.kind != Token::Kind::Name)
            fail(line, QStringLiteral("expected the macro's name, found %1").arg(name.describe()));
        node->targets = {name.text};
        expectOp(u"(");
        // The loop ends at ) or after a parameter with no comma. A trailing comma, as in (a, b,),
        // is accepted because the loop test sees ) next.
        while (!peek().isOp(u")")) {
            const Token parameter = take();
            if (parameter.kind != Token::Kind::Name)
                fail(line, QStringLiteral("expected a parameter name, found %1").arg(parameter.describe()));
            ExprPtr defaultValue;
            if (peek().isOp(u"=")) {
                ++m_pos;
                defaultValue = expression();
            }
            node->parameters.emplace_back(parameter.text, std::move(defaultValue));
            if (!peek().isOp(u","))
                break;
            ++m_pos;
        }
        expectOp(u")");
        expectEnd();
        QString endTag;
        node->body = parseBody({QStringLiteral("endmacro")}, endTag, line, QStringLiteral("macro"));
        expectEnd();
        return node;
    }

    // Reads name, name, ... with optional surrounding parentheses. At least one name is required,
    // so set = 1 fails here.
    std::vector<QString> targetNames() {
        std::vector<QString> names;
        const bool parenthesised = peek().isOp(u"(");
        if (parenthesised)
            ++m_pos;
        for (;;) {
            const Token token = take();
            if (token.kind != Token::Kind::Name)
                fail(token.line, QStringLiteral("expected a variable name, found %1").arg(token.describe()));
            names.push_back(token.text);
            if (!peek().isOp(u","))
                break;
            ++m_pos;
        }
        if (parenthesised)
            expectOp(u")");
        return names;
    }

    // --- expressions, from the loosest binding to the tightest

    // `a, b` without brackets (as in set x = a, b) is a tuple, which we keep as a list.
    ExprPtr tupleOrExpression() {
        // A trailing comma before the end of the tag is allowed. In set x = a, the result is a
        // one-item list.
        ExprPtr first = expression();
        if (!peek().isOp(u","))
            return first;
        auto list = make(Expr::Type::ListLit, first->line);
        list->items.push_back(std::move(first));
        while (peek().isOp(u",")) {
            ++m_pos;
            if (peek().kind == Token::Kind::End)
                break;
            list->items.push_back(expression());
        }
        return list;
    }

    // Ternaries are the loosest construct: a if c else b. The items are [value, condition,
    // otherwise], and otherwise is null when else is missing. If another if follows, the loop
    // wraps the result again.
    ExprPtr expression() {
        ExprPtr value = orExpression();
        while (peek().isName(u"if")) {
            const int line = take().line;
            auto ternary = make(Expr::Type::Ternary, line);
            ExprPtr condition = orExpression();
            ExprPtr otherwise;
            if (peek().isName(u"else")) {
                ++m_pos;
                otherwise = expression();
            }
            ternary->items.push_back(std::move(value));
            ternary->items.push_back(std::move(condition));
            ternary->items.push_back(std::move(otherwise));
            value = std::move(ternary);
        }
        return value;
    }

    // Left-associative: a or b or c becomes Or(Or(a, b), c). No operator text is stored, since the
    // node type identifies it.
    ExprPtr orExpression() {
        ExprPtr left = andExpression();
        while (peek().isName(u"or")) {
            const int line = take().line;
            left = binary(Expr::Type::Or, line, {}, std::move(left), andExpression());
        }
        return left;
    }

    ExprPtr andExpression() {
        ExprPtr left = notExpression();
        while (peek().isName(u"and")) {
            const int line = take().line;
            left = binary(Expr::Type::And, line, {}, std::move(left), notExpression());
        }
        return left;
    }

    // not is right-recursive and binds looser than comparisons. not a == b parses as Not(a == b),
    // and not not x nests twice.
    ExprPtr notExpression() {
        if (peek().isName(u"not")) {
            const int line = take().line;
            auto node = make(Expr::Type::Not, line);
            node->items.push_back(notExpression());
            return node;
        }
        return comparison();
    }

    // Comparisons chain into one Compare node, not nested binaries. a < b <= c gives items [a, b,
    // c] and ops ["<", "<="]. A lone operand with no operator is returned unwrapped.
    ExprPtr comparison() {
        ExprPtr first = additive();
        ExprPtr chain;
        for (;;) {
            const Token& token = peek();
            QString op;
            if (token.kind == Token::Kind::Operator &&
                (token.text == u"==" || token.text == u"!=" || token.text == u"<" || token.text == u"<=" ||
                 token.text == u">" || token.text == u">=")) {
                op = token.text;
                ++m_pos;
            } else if (token.isName(u"in")) {
                op = QStringLiteral("in");
                ++m_pos;
            } else if (token.isName(u"not") && peekAt(1).isName(u"in")) {
                op = QStringLiteral("not in");
                m_pos += 2;
            } else {
                return chain ? std::move(chain) : std::move(first);
            }
            // token still refers to the operator's slot in the token vector (or m_end), so its
            // line stays valid after m_pos moved on.
            if (!chain) {
                chain = make(Expr::Type::Compare, token.line);
                chain->items.push_back(std::move(first));
            }
            chain->ops.push_back(op);
            chain->items.push_back(additive());
        }
    }

    // + and - bind looser than ~, so a + b ~ c parses as a + (b ~ c).
    ExprPtr additive() {
        ExprPtr left = concatenation();
        while (peek().isOp(u"+") || peek().isOp(u"-")) {
            const Token op = take();
            left = binary(Expr::Type::Binary, op.line, op.text, std::move(left), concatenation());
        }
        return left;
    }

    ExprPtr concatenation() {
        ExprPtr left = multiplicative();
        while (peek().isOp(u"~")) {
            const Token op = take();
            left = binary(Expr::Type::Binary, op.line, op.text, std::move(left), multiplicative());
        }
        return left;
    }

    // *, /, // and % share one level and associate to the left: a / b * c is (a / b) * c.
    ExprPtr multiplicative() {
        ExprPtr left = power();
        while (peek().isOp(u"*") || peek().isOp(u"/") || peek().isOp(u"//") || peek().isOp(u"%")) {
            const Token op = take();
            left = binary(Expr::Type::Binary, op.line, op.text, std::move(left), power());
        }
        return left;
    }

    // The loop associates to the left, so 2 ** 3 ** 2 parses as (2 ** 3) ** 2.
    ExprPtr power() {
        ExprPtr left = unary();
        while (peek().isOp(u"**")) {
            const Token op = take();
            left = binary(Expr::Type::Binary, op.line, op.text, std::move(left), unary());
        }
        return left;
    }

    // The sign's operand is parsed with filters off, and the filters are applied to the signed
    // node afterwards. So -x|abs becomes abs applied to -x. Because power() calls this with
    // filters on, a ** b|f is a ** (b|f).
    ExprPtr unary(bool withFilters = true) {
        ExprPtr node;
        if (peek().isOp(u"-") || peek().isOp(u"+")) {
            const Token op = take();
            node = make(Expr::Type::Unary, op.line);
            node->op = op.text;
            node->items.push_back(unary(false));
        } else {
            node = postfix(primary());
        }
        if (withFilters)
            node = filtersAndTests(std::move(node));
        return node;
    }

    // Atoms: literals, names, parenthesised expressions and tuples, lists, and dicts. Each leaves
    // m_pos after the atom.
    ExprPtr primary() {
        const Token token = take();
        switch (token.kind) {
        case Token::Kind::String: {
            // Adjacent string literals join, as in Python.
            QString text = token.value.asString();
            // "a" "b" becomes one literal "ab".
            while (peek().kind == Token::Kind::String)
                text += take().value.asString();
            return literal(token.line, text);
        }
        case Token::Kind::Integer:
        case Token::Kind::Float:
            return literal(token.line, token.value);
        case Token::Kind::Name: {
            // Both lowercase and capitalised spellings are accepted as constants. Every other name
            // becomes a variable reference.
            if (token.text == u"true" || token.text == u"True")
                return literal(token.line, true);
            if (token.text == u"false" || token.text == u"False")
                return literal(token.line, false);
            if (token.text == u"none" || token.text == u"None")
                return literal(token.line, Value::none());
            auto node = make(Expr::Type::Name, token.line);
            node->name = token.text;
            return node;
        }
        case Token::Kind::Operator:
            // Parentheses give three results: () is an empty list, (a) is just a, and (a,) or (a,
            // b) is a list. Tuples are kept as list literals.
            if (token.text == u"(") {
                if (peek().isOp(u")")) {
                    ++m_pos;
                    return make(Expr::Type::ListLit, token.line);
                }
                ExprPtr inner = expression();
                if (peek().isOp(u",")) {
                    auto tuple = make(Expr::Type::ListLit, token.line);
                    tuple->items.push_back(std::move(inner));
                    while (peek().isOp(u",")) {
                        ++m_pos;
                        if (peek().isOp(u")"))
                            break;
                        tuple->items.push_back(expression());
                    }
                    inner = std::move(tuple);
                }
                expectOp(u")");
                return inner;
            }
            if (token.text == u"[") {
                auto list = make(Expr::Type::ListLit, token.line);
                while (!peek().isOp(u"]")) {
                    list->items.push_back(expression());
                    if (!peek().isOp(u","))
                        break;
                    ++m_pos;
                }
                expectOp(u"]");
                return list;
            }
            // Keys and values alternate in one flat items list: {k1: v1, k2: v2} gives [k1, v1,
            // k2, v2]. A trailing comma is accepted.
            if (token.text == u"{") {
                auto dict = make(Expr::Type::DictLit, token.line);
                while (!peek().isOp(u"}")) {
                    dict->items.push_back(expression());
                    expectOp(u":");
                    dict->items.push_back(expression());
                    if (!peek().isOp(u","))
                        break;
                    ++m_pos;
                }
                expectOp(u"}");
                return dict;
            }
            break;
        // Running out of tokens where an atom is expected, as in {{ a + }}, falls through to the
        // error below.
        case Token::Kind::End:
            break;
        }
        fail(token.line, QStringLiteral("unexpected %1").arg(token.describe()));
    }

    // Applies attribute access, subscripts and calls to an atom, in source order, so a.b[0](x)
    // nests as Call(Item(Attr(a, b), 0), x).
    ExprPtr postfix(ExprPtr node) {
        for (;;) {
            const Token& token = peek();
            if (token.isOp(u".")) {
                ++m_pos;
                const Token name = take();
                // An Integer is accepted after the dot, so x.0 is an attribute lookup named 0.
                if (name.kind != Token::Kind::Name && name.kind != Token::Kind::Integer)
                    fail(name.line, QStringLiteral("expected an attribute name after '.', found %1")
                                        .arg(name.describe()));
                auto attr = make(Expr::Type::Attr, token.line);
                attr->name = name.text;
                attr->items.push_back(std::move(node));
                node = std::move(attr);
            } else if (token.isOp(u"[")) {
                ++m_pos;
                node = subscript(std::move(node), token.line);
            } else if (token.isOp(u"(")) {
                ++m_pos;
                auto call = make(Expr::Type::Call, token.line);
                call->items.push_back(std::move(node));
                arguments(*call);
                node = std::move(call);
            } else {
                return node;
            }
        }
    }

    // Collects up to three colon-separated parts, any of which may be null. a[::2] leaves parts 0
    // and 1 null and puts 2 in part 2. A Slice always has four items: the object and the three
    // parts, null where absent.
    ExprPtr subscript(ExprPtr object, int line) {
        ExprPtr parts[3];
        int part = 0;
        bool isSlice = false;
        while (!peek().isOp(u"]")) {
            // Each colon moves on to the next part. A third colon, as in a[1:2:3:4], is rejected.
            if (peek().isOp(u":")) {
                ++m_pos;
                isSlice = true;
                if (++part > 2)
                    fail(line, QStringLiteral("a slice has at most three parts"));
                continue;
            }
            // Two expressions in one part, as in a[1 2], are reported here.
            if (parts[part])
                fail(line,
                     QStringLiteral("expected ':' or ']' in a subscript, found %1").arg(peek().describe()));
            parts[part] = expression();
        }
        expectOp(u"]");
        if (!isSlice) {
            if (!parts[0])
                fail(line, QStringLiteral("an empty subscript"));
            auto item = make(Expr::Type::Item, line);
            item->items.push_back(std::move(object));
            item->items.push_back(std::move(parts[0]));
            return item;
        }
        auto slice = make(Expr::Type::Slice, line);
        slice->items.push_back(std::move(object));
        for (auto& p : parts)
            slice->items.push_back(std::move(p));
        return slice;
    }

    // The arguments of a call after its "(", up to and including ")".
    void arguments(Expr& call) {
        while (!peek().isOp(u")")) {
            // A keyword argument is a Name followed by a single = token. == lexes as its own
            // operator, so f(a == b) stays positional.
            if (peek().kind == Token::Kind::Name && peekAt(1).isOp(u"=")) {
                const QString key = take().text;
                ++m_pos;
                call.kwargs.emplace_back(key, expression());
            } else {
                // Once a keyword argument has been seen, any positional argument is rejected.
                // Keywords are kept in source order in kwargs.
                if (!call.kwargs.empty())
                    fail(peek().line, QStringLiteral("a positional argument after a keyword argument"));
                call.items.push_back(expression());
            }
            if (!peek().isOp(u","))
                break;
            ++m_pos;
        }
        expectOp(u")");
    }

    // Filters and tests chain left to right on the operand: x|f|g is g(f(x)), and x|f is odd tests
    // the filtered value. Names are checked at parse time against isKnownFilter and isKnownTest.
    ExprPtr filtersAndTests(ExprPtr node) {
        for (;;) {
            if (peek().isOp(u"|")) {
                const int line = take().line;
                const Token name = take();
                if (name.kind != Token::Kind::Name)
                    fail(line,
                         QStringLiteral("expected a filter name after '|', found %1").arg(name.describe()));
                if (!isKnownFilter(name.text))
                    fail(line, QStringLiteral("unknown filter '%1'").arg(name.text));
                auto filter = make(Expr::Type::Filter, line);
                filter->name = name.text;
                filter->items.push_back(std::move(node));
                if (peek().isOp(u"(")) {
                    ++m_pos;
                    arguments(*filter);
                }
                node = std::move(filter);
            } else if (peek().isName(u"is")) {
                const int line = take().line;
                auto test = make(Expr::Type::Test, line);
                if (peek().isName(u"not")) {
                    ++m_pos;
                    test->negate = true;
                }
                const Token name = take();
                QString testName = name.text;
                // Comparison operators are accepted as test names, so x is == 3 names the test ==.
                if (name.kind == Token::Kind::Operator &&
                    (name.text == u"==" || name.text == u"!=" || name.text == u"<" || name.text == u"<=" ||
                     name.text == u">" || name.text == u">="))
                    testName = name.text;
                else if (name.kind != Token::Kind::Name)
                    fail(line,
                         QStringLiteral("expected a test name after 'is', found %1").arg(name.describe()));
                if (!isKnownTest(testName))
                    fail(line, QStringLiteral("unknown test '%1'").arg(testName));
                test->name = testName;
                test->items.push_back(std::move(node));
                if (peek().isOp(u"(")) {
                    ++m_pos;
                    arguments(*test);
                } else if (startsTestArgument(peek())) {
                    // `is divisibleby 3`: one argument without brackets.
                    test->items.push_back(postfix(primary()));
                }
                node = std::move(test);
            } else {
                return node;
            }
        }
    }

    // Decides whether a token can begin a test's single bracketless argument. The keywords are
    // excluded so that, in x is defined and y, and is left for the boolean level.
    static bool startsTestArgument(const Token& token) {
        switch (token.kind) {
        case Token::Kind::String:
        case Token::Kind::Integer:
        case Token::Kind::Float:
            return true;
        case Token::Kind::Name: {
            static const QSet<QString> keywords = {
                QStringLiteral("else"), QStringLiteral("or"),  QStringLiteral("and"), QStringLiteral("if"),
                QStringLiteral("in"),   QStringLiteral("not"), QStringLiteral("is")};
            return !keywords.contains(token.text);
        }
        case Token::Kind::Operator:
            // Among operators, only list and dict literals can start such an argument; ( is
            // handled before this check.
            return token.text == u"[" || token.text == u"{";
        default:
            return false;
        }
    }

    // --- helpers

    void begin(const Segment& seg) {
        // Points the token cursor at one tag's tokens. m_end takes the tag's last token line, so
        // "end of the tag" errors in a multi-line tag point where the tokens stopped, not where
        // the tag opened.
        m_tokens = &seg.tokens;
        m_pos = 0;
        m_end = Token{};
        m_end.line = seg.line;
        if (!seg.tokens.empty())
            m_end.line = seg.tokens.back().line;
        // {{ }} and {% %} have no tokens, so they are rejected before any parser rule peeks.
        if (seg.tokens.empty())
            fail(seg.line, seg.kind == Segment::Kind::Expression ? QStringLiteral("an empty expression")
                                                                 : QStringLiteral("an empty tag"));
    }

    const Token& peek() const { return peekAt(0); }
    // Reading past the tag yields the End sentinel instead of going out of bounds, so every rule
    // can peek freely and stop on End.
    const Token& peekAt(std::size_t ahead) const {
        return m_pos + ahead < m_tokens->size() ? (*m_tokens)[m_pos + ahead] : m_end;
    }
    // Returns a copy and never advances past the end, so repeated takes at the end keep returning
    // End.
    Token take() {
        const Token& token = peek();
        if (m_pos < m_tokens->size())
            ++m_pos;
        return token;
    }
    void expectOp(QStringView op) {
        const Token token = take();
        if (!token.isOp(op))
            fail(token.line, QStringLiteral("expected '%1', found %2").arg(op, token.describe()));
    }
    // Checks without consuming. Callers use it to insist that a tag's tokens are used up.
    void expectEnd() {
        if (peek().kind != Token::Kind::End)
            fail(peek().line, QStringLiteral("unexpected %1").arg(peek().describe()));
    }

    // Node helpers: make sets only type and line, literal fills value, and binary stores the
    // operator text and exactly two items, left then right.
    static ExprPtr make(Expr::Type type, int line) { return std::make_unique<Expr>(Expr{type, line}); }
    static ExprPtr literal(int line, Value value) {
        auto node = make(Expr::Type::Literal, line);
        node->value = std::move(value);
        return node;
    }
    static ExprPtr binary(Expr::Type type, int line, const QString& op, ExprPtr left, ExprPtr right) {
        auto node = make(type, line);
        node->op = op;
        node->items.push_back(std::move(left));
        node->items.push_back(std::move(right));
        return node;
    }

    // The segments from the lexer, and m_index, the next segment to parse.
    std::vector<Segment> m_segments;
    std::size_t m_index = 0;
    // The tokens of the tag being parsed and the read position within them. Both are reset by
    // begin for each tag.
    const std::vector<Token>* m_tokens = nullptr;
    std::size_t m_pos = 0;
    // The End sentinel returned by peek past the last token.
    Token m_end;
};

} // namespace

// Runs the three stages in order: lex into segments, apply whitespace control, then parse.
// Whitespace control needs every tag's strip and keep flags, which are known only after lexing. It
// must run before parsing, which copies the text into nodes. Errors from any stage leave this
// function as TemplateError.
Body parseTemplate(const QString& source, const ParseOptions& options) {
    std::vector<Segment> segments = Lexer(source).run();
    controlWhitespace(segments, options);
    return Parser(std::move(segments)).parseAll();
}

} // namespace marlek::jinja
