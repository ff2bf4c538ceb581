// The built-in filters, tests, global functions and the methods of strings and dicts that model
// chat templates call, with Python's behaviour.

#include "runtime/JinjaAst.h"

#include <QHash>
#include <cmath>

namespace marlek::jinja {

namespace {

// Declared noreturn so callers can end a value-returning path with it, as lengthOf and the abs
// filter do.
[[noreturn]] void error(const QString& message) {
    throw TemplateError(message.toStdString());
}

// Wraps a type name in single quotes for messages, giving e.g. 'int'.
QString quoted(const QString& text) {
    return u'\'' + text + u'\'';
}

// Python's str.isspace() characters.
bool isPythonSpace(char32_t c) {
    // Python counts these four separator controls as whitespace, and they are tested here apart
    // from QChar::isSpace; characters beyond the BMP are never space.
    if (c >= 0x1c && c <= 0x1f)
        return true;
    return c <= 0xFFFF ? QChar(char16_t(c)).isSpace() : false;
}

// An undefined value raises the undefined error naming it, so the message says which name was
// missing rather than reporting a type mismatch.
QString requireString(const Value& value, const QString& what) {
    if (value.isUndefined())
        throwUndefined(value);
    if (!value.isString())
        error(QStringLiteral("%1 needs a string, not %2").arg(what, quoted(value.typeName())));
    return value.asString();
}

qint64 requireInt(const Value& value, const QString& what) {
    // Booleans pass as integers, as Python treats bool as an int.
    if (!value.isInt() && !value.isBool())
        error(QStringLiteral("%1 needs an integer, not %2").arg(what, quoted(value.typeName())));
    return value.asInt();
}

// The value of argument `index` (positional) or `name` (keyword), else the fallback. Rejects
// arguments beyond `count` and unknown keywords.
class Arguments {
public:
    // Validates at once: more positionals than names, a keyword not among the names, or a keyword
    // whose position is already filled positionally are errors. E.g. replace("a", "b", old="c")
    // fails because 'old' is position 0 and two positionals were given.
    Arguments(QString function, const std::vector<Value>& args, const Kwargs& kwargs,
              std::initializer_list<QString> names)
        : m_function(std::move(function))
        , m_args(args)
        , m_kwargs(kwargs)
        , m_names(names) {
        if (args.size() > m_names.size())
            error(QStringLiteral("%1 takes at most %2 arguments, %3 given")
                      .arg(m_function)
                      .arg(m_names.size())
                      .arg(args.size()));
        for (const auto& [key, value] : kwargs) {
            const auto position = std::find(m_names.begin(), m_names.end(), key);
            if (position == m_names.end())
                error(QStringLiteral("%1 has no argument '%2'").arg(m_function, key));
            if (std::size_t(position - m_names.begin()) < args.size())
                error(QStringLiteral("%1 got '%2' twice").arg(m_function, key));
        }
    }

    // Positional first, then the keyword with the name at that index; `index` must be below the
    // number of names. An absent argument gives the fallback, undefined by default.
    Value get(std::size_t index, Value fallback = {}) const {
        if (index < m_args.size())
            return m_args[index];
        for (const auto& [key, value] : m_kwargs)
            if (key == m_names[index])
                return value;
        return fallback;
    }
    // An argument passed explicitly as undefined counts as absent.
    bool has(std::size_t index) const { return !get(index).isUndefined(); }

private:
    QString m_function;
    // Only references are held, so an Arguments must not outlive the call's args and kwargs; every
    // use here stays inside that call.
    const std::vector<Value>& m_args;
    const Kwargs& m_kwargs;
    std::vector<QString> m_names;
};

// --- string methods

std::u32string stripSet(const Value& chars, const QString& what) {
    // An empty set tells strip to remove Python whitespace instead.
    if (chars.isUndefined() || chars.isNone())
        return {};
    return codePoints(requireString(chars, what));
}

QString strip(const QString& text, const std::u32string& chars, bool left, bool right) {
    // Working in code points lets a character outside the BMP in `chars` match as one unit rather
    // than as two surrogates.
    const std::u32string points = codePoints(text);
    const auto strippable = [&](char32_t c) {
        return chars.empty() ? isPythonSpace(c) : chars.find(c) != std::u32string::npos;
    };
    std::size_t begin = 0, end = points.size();
    if (left)
        while (begin < end && strippable(points[begin]))
            ++begin;
    // The right side stops at `begin`, so a text made only of strippable characters yields an
    // empty string.
    if (right)
        while (end > begin && strippable(points[end - 1]))
            --end;
    return fromCodePoints(points.substr(begin, end - begin));
}

List split(const QString& text, const Value& separator, qint64 maxSplit) {
    List parts;
    // Python's whitespace mode: "  a b  c ".split() gives ["a", "b", "c"].
    if (separator.isUndefined() || separator.isNone()) {
        // Runs of whitespace separate; leading and trailing whitespace gives no empty parts.
        const std::u32string points = codePoints(text);
        std::size_t i = 0;
        while (i < points.size()) {
            while (i < points.size() && isPythonSpace(points[i]))
                ++i;
            if (i >= points.size())
                break;
            // Once maxSplit parts exist, the remainder is taken whole with only trailing
            // whitespace removed: "a b  c".split(None, 1) gives ["a", "b  c"].
            if (maxSplit >= 0 && qint64(parts.size()) == maxSplit) {
                std::size_t end = points.size();
                while (end > i && isPythonSpace(points[end - 1]))
                    --end;
                parts.emplace_back(fromCodePoints(points.substr(i, end - i)));
                break;
            }
            const std::size_t start = i;
            while (i < points.size() && !isPythonSpace(points[i]))
                ++i;
            parts.emplace_back(fromCodePoints(points.substr(start, i - start)));
        }
        return parts;
    }
    const QString sep = requireString(separator, QStringLiteral("split()"));
    // An empty separator is an error, as in Python.
    if (sep.isEmpty())
        error(QStringLiteral("split() got an empty separator"));
    qsizetype from = 0;
    for (;;) {
        // After maxSplit parts the search stops and the rest goes in as the last part:
        // "a,b,c".split(",", 1) gives ["a", "b,c"]; a negative maxSplit splits at every separator.
        const qsizetype at =
            (maxSplit >= 0 && qint64(parts.size()) >= maxSplit) ? -1 : text.indexOf(sep, from);
        if (at < 0) {
            parts.emplace_back(text.mid(from));
            return parts;
        }
        parts.emplace_back(text.mid(from, at - from));
        from = at + sep.size();
    }
}

QString capitalize(const QString& text) {
    if (text.isEmpty())
        return text;
    // The first UTF-16 unit is uppercased and the rest lowercased: "hELLO" becomes "Hello".
    return text.left(1).toUpper() + text.mid(1).toLower();
}

QString title(const QString& text) {
    QString out;
    bool previousCased = false;
    // A character is lowercased after a letter and uppercased otherwise: "hello world-x" becomes
    // "Hello World-X".
    for (QChar c : text) {
        out += previousCased ? c.toLower() : c.toUpper();
        previousCased = c.isLetter();
    }
    return out;
}

bool affixMatches(const QString& text, const Value& affix, bool prefix, const QString& method) {
    const auto one = [&](const Value& candidate) {
        const QString s = requireString(candidate, method);
        return prefix ? text.startsWith(s) : text.endsWith(s);
    };
    // A list of affixes matches when any one does; each must be a string.
    if (affix.isList()) {
        for (const Value& candidate : affix.asList())
            if (one(candidate))
                return true;
        return false;
    }
    return one(affix);
}

Value stringMethod(const QString& text, const QString& name) {
    // Binds the method to its string: the lambda captures `text` by value, and `what` is the
    // method name with "()" for messages.
    const auto method = [&](auto body) {
        return Value::function(
            name, [text, name, body](const std::vector<Value>& args, const Kwargs& kwargs) -> Value {
                return body(text, name + QStringLiteral("()"), args, kwargs);
            });
    };
    using A = const std::vector<Value>&;
    using K = const Kwargs&;
    if (name == u"startswith" || name == u"endswith") {
        const bool prefix = name == u"startswith";
        return method([prefix](const QString& s, const QString& what, A args, K kwargs) -> Value {
            Arguments a(what, args, kwargs, {QStringLiteral("prefix")});
            if (!a.has(0))
                error(what + QStringLiteral(" needs an argument"));
            return affixMatches(s, a.get(0), prefix, what);
        });
    }
    if (name == u"split")
        return method([](const QString& s, const QString& what, A args, K kwargs) -> Value {
            Arguments a(what, args, kwargs, {QStringLiteral("sep"), QStringLiteral("maxsplit")});
            // maxsplit defaults to -1, meaning no limit.
            const Value maxSplit = a.get(1, qint64(-1));
            return split(s, a.get(0), requireInt(maxSplit, what));
        });
    if (name == u"strip" || name == u"lstrip" || name == u"rstrip") {
        // strip trims both sides, lstrip only the left and rstrip only the right.
        const bool left = name != u"rstrip", right = name != u"lstrip";
        return method([left, right](const QString& s, const QString& what, A args, K kwargs) -> Value {
            Arguments a(what, args, kwargs, {QStringLiteral("chars")});
            return strip(s, stripSet(a.get(0), what), left, right);
        });
    }
    if (name == u"upper" || name == u"lower" || name == u"title" || name == u"capitalize") {
        return method([name](const QString& s, const QString& what, A args, K kwargs) -> Value {
            // Built only to reject any argument to these methods.
            Arguments a(what, args, kwargs, {});
            if (name == u"upper")
                return s.toUpper();
            if (name == u"lower")
                return s.toLower();
            if (name == u"title")
                return title(s);
            return capitalize(s);
        });
    }
    if (name == u"replace")
        return method([](const QString& s, const QString& what, A args, K kwargs) -> Value {
            Arguments a(what, args, kwargs,
                        {QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("count")});
            const QString from = requireString(a.get(0), what);
            const QString to = requireString(a.get(1), what);
            // count defaults to -1, which replaces every occurrence in one pass.
            const qint64 count = requireInt(a.get(2, qint64(-1)), what);
            if (count < 0)
                return QString(s).replace(from, to);
            QString out;
            qsizetype pos = 0;
            for (qint64 done = 0; done < count; ++done) {
                // An empty `from` matches before each character and once at the end:
                // "ab".replace("", "-", 2) gives "-a-b", and with a count of 3 it gives "-a-b-".
                const qsizetype at = from.isEmpty() ? (pos <= s.size() ? pos : -1) : s.indexOf(from, pos);
                if (at < 0)
                    break;
                out += s.mid(pos, at - pos) + to;
                if (from.isEmpty()) {
                    if (at < s.size())
                        out += s.at(at);
                    pos = at + 1;
                } else {
                    pos = at + from.size();
                }
            }
            // Whatever follows the last replacement is copied unchanged.
            if (pos < s.size())
                out += s.mid(pos);
            return out;
        });
    if (name == u"find")
        return method([](const QString& s, const QString& what, A args, K kwargs) -> Value {
            Arguments a(what, args, kwargs, {QStringLiteral("sub")});
            // QString indexes in UTF-16 units; the prefix is recounted in code points, so
            // "😀x".find("x") gives 1, not 2.
            const qsizetype at = s.indexOf(requireString(a.get(0), what));
            // In code points, as Python counts.
            return at < 0 ? qint64(-1) : qint64(codePoints(s.left(at)).size());
        });
    if (name == u"join")
        return method([](const QString& s, const QString& what, A args, K kwargs) -> Value {
            Arguments a(what, args, kwargs, {QStringLiteral("iterable")});
            const Value items = a.get(0);
            // Only a list is joined, and every item must be a string.
            if (!items.isList())
                error(what + QStringLiteral(" needs a list"));
            QStringList parts;
            for (const Value& item : items.asList())
                parts << requireString(item, what);
            return parts.join(s);
        });
    // An unknown name gives undefined, which getAttribute passes on as a missing attribute.
    return Value::undefined(name);
}

// --- dict methods

List itemsOf(const Dict& dict) {
    List items;
    for (const auto& [key, value] : dict.entries())
        items.emplace_back(List{Value(key), value});
    return items;
}

Value dictMethod(const Value& dict, const QString& name) {
    if (name == u"items" || name == u"keys" || name == u"values") {
        return Value::function(name,
                               [dict, name](const std::vector<Value>& args, const Kwargs& kwargs) -> Value {
                                   Arguments a(name + QStringLiteral("()"), args, kwargs, {});
                                   if (name == u"items")
                                       return itemsOf(dict.asDict());
                                   List out;
                                   for (const auto& [key, value] : dict.asDict().entries())
                                       out.push_back(name == u"keys" ? Value(key) : value);
                                   return out;
                               });
    }
    if (name == u"get") {
        return Value::function(name, [dict](const std::vector<Value>& args, const Kwargs& kwargs) -> Value {
            Arguments a(QStringLiteral("get()"), args, kwargs,
                        {QStringLiteral("key"), QStringLiteral("default")});
            const Value key = a.get(0);
            // Only a string key can match; any other key, or a missing one, gives the default,
            // which is none unless given.
            if (key.isString())
                if (const Value* value = dict.asDict().find(key.asString()))
                    return *value;
            return a.get(1, Value::none());
        });
    }
    return Value::undefined(name);
}

// --- filters

qint64 lengthOf(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::String:
        // Strings are measured in code points, as Python counts them.
        return qint64(codePoints(value.asString()).size());
    case Value::Kind::List:
        return qint64(value.asList().size());
    case Value::Kind::Dict:
    case Value::Kind::Namespace:
        return qint64(value.asDict().size());
    case Value::Kind::Undefined:
        return 0; // Jinja's undefined has length 0
    default:
        error(QStringLiteral("object of type %1 has no length").arg(quoted(value.typeName())));
    }
}

List sequenceOf(const Value& value, const QString& filter) {
    // Any value that iterationItems can iterate is accepted; every other kind is an error naming
    // the filter.
    if (std::optional<List> items = iterationItems(value))
        return std::move(*items);
    error(QStringLiteral("the '%1' filter needs a sequence, not %2").arg(filter, quoted(value.typeName())));
}

// A dotted attribute path ("function.name") of an item, as map and selectattr take it.
Value attributePath(const Value& item, const QString& path) {
    // Each dotted part is an attribute, or an index when it is an integer and the current value is
    // a list: "0.name" takes item 0, then its name. The walk stops at the first undefined, keeping
    // that part's name for messages; an index out of range is undefined.
    Value current = item;
    for (const QString& part : path.split(u'.')) {
        if (current.isUndefined())
            return current;
        bool isIndex = false;
        const int index = part.toInt(&isIndex);
        if (isIndex && current.isList()) {
            const List& list = current.asList();
            current = index >= 0 && std::size_t(index) < list.size() ? list[std::size_t(index)]
                                                                     : Value::undefined(part);
        } else {
            current = getAttribute(current, part);
        }
    }
    return current;
}

// The name selects the mode: select and selectattr keep items that pass, reject and rejectattr
// drop them, and the attr forms test the attribute path rather than the item. selectattr("role",
// "eq", "user") keeps the items whose role equals "user"; with no test named, the item's
// truthiness decides.
Value filterSelect(const QString& name, const Value& value, const std::vector<Value>& args) {
    const bool byAttribute = name.endsWith(u"attr");
    const bool select = name.startsWith(u"select");
    std::size_t next = 0;
    QString attribute;
    if (byAttribute) {
        if (args.empty())
            error(QStringLiteral("the '%1' filter needs an attribute").arg(name));
        attribute = requireString(args[next++], name);
    }
    QString test;
    if (next < args.size())
        test = requireString(args[next++], name);
    // An unknown test is refused up front, even for an empty sequence.
    if (!test.isEmpty() && !isKnownTest(test))
        error(QStringLiteral("unknown test '%1'").arg(test));
    const std::vector<Value> testArgs(args.begin() + qsizetype(next), args.end());
    List out;
    for (const Value& item : sequenceOf(value, name)) {
        const Value subject = byAttribute ? attributePath(item, attribute) : item;
        const bool passes = test.isEmpty() ? subject.truthy() : applyTest(test, subject, testArgs);
        if (passes == select)
            out.push_back(item);
    }
    return out;
}

using FilterFunction = std::function<Value(const Value&, const std::vector<Value>&, const Kwargs&)>;

const QHash<QString, FilterFunction>& filters() {
    // Built once on first use; a function-local static is initialised once even across threads.
    static const QHash<QString, FilterFunction> table = [] {
        QHash<QString, FilterFunction> t;
        using A = const std::vector<Value>&;
        using K = const Kwargs&;
        t[QStringLiteral("length")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("length"), args, kwargs, {});
            return lengthOf(v);
        };
        // count is the same function as length.
        t[QStringLiteral("count")] = t[QStringLiteral("length")];
        t[QStringLiteral("tojson")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments a(QStringLiteral("tojson"), args, kwargs, {QStringLiteral("indent")});
            const Value indent = a.get(0);
            // Without an indent the compact form is produced; with one the value must be an
            // integer.
            if (indent.isUndefined() || indent.isNone())
                return v.toJson();
            return v.toJson(int(requireInt(indent, QStringLiteral("tojson"))));
        };
        t[QStringLiteral("trim")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments a(QStringLiteral("trim"), args, kwargs, {QStringLiteral("chars")});
            return strip(requireString(v, QStringLiteral("trim")), stripSet(a.get(0), QStringLiteral("trim")),
                         true, true);
        };
        t[QStringLiteral("join")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments a(QStringLiteral("join"), args, kwargs,
                        {QStringLiteral("d"), QStringLiteral("attribute")});
            // The separator defaults to empty; with an attribute, each item's attribute path is
            // joined instead of the item.
            const QString separator = a.has(0) ? requireString(a.get(0), QStringLiteral("join")) : QString();
            const Value attribute = a.get(1);
            QStringList parts;
            for (const Value& item : sequenceOf(v, QStringLiteral("join")))
                parts << (attribute.isUndefined() ? item : attributePath(item, attribute.str())).str();
            return parts.join(separator);
        };
        t[QStringLiteral("default")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments a(QStringLiteral("default"), args, kwargs,
                        {QStringLiteral("default_value"), QStringLiteral("boolean")});
            // Normally only undefined is replaced; with boolean true any falsy value is as well,
            // so "" | default("x", true) gives "x". Without a default value the result is an empty
            // string.
            const bool boolean = a.get(1, false).truthy();
            if (v.isUndefined() || (boolean && !v.truthy()))
                return a.get(0, QString());
            return v;
        };
        t[QStringLiteral("d")] = t[QStringLiteral("default")];
        t[QStringLiteral("upper")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("upper"), args, kwargs, {});
            return requireString(v, QStringLiteral("upper")).toUpper();
        };
        t[QStringLiteral("lower")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("lower"), args, kwargs, {});
            return requireString(v, QStringLiteral("lower")).toLower();
        };
        t[QStringLiteral("capitalize")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("capitalize"), args, kwargs, {});
            return capitalize(requireString(v, QStringLiteral("capitalize")));
        };
        t[QStringLiteral("title")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("title"), args, kwargs, {});
            return title(requireString(v, QStringLiteral("title")));
        };
        t[QStringLiteral("replace")] = [](const Value& v, A args, K kwargs) -> Value {
            return stringMethod(requireString(v, QStringLiteral("replace")), QStringLiteral("replace"))
                .asFunction()(args, kwargs);
        };
        t[QStringLiteral("string")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("string"), args, kwargs, {});
            return v.str();
        };
        t[QStringLiteral("safe")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("safe"), args, kwargs, {});
            return v;
        };
        t[QStringLiteral("int")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments a(QStringLiteral("int"), args, kwargs, {QStringLiteral("default")});
            // The fallback applies only to values no branch below converts.
            const Value fallback = a.get(0, qint64(0));
            if (v.isInt() || v.isBool())
                return v.asInt();
            if (v.isFloat())
                return qint64(std::trunc(v.asNumber()));
            if (v.isString()) {
                bool ok = false;
                // Integer parsing is tried first, then float parsing truncated toward zero: " 42 "
                // gives 42, "3.9" gives 3, "-2.5" gives -2, "abc" gives the default.
                const qint64 i = v.asString().trimmed().toLongLong(&ok);
                if (ok)
                    return i;
                const double f = v.asString().trimmed().toDouble(&ok);
                if (ok)
                    return qint64(std::trunc(f));
            }
            return fallback;
        };
        t[QStringLiteral("float")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments a(QStringLiteral("float"), args, kwargs, {QStringLiteral("default")});
            if (v.isNumber() || v.isBool())
                return v.asNumber();
            if (v.isString()) {
                bool ok = false;
                const double f = v.asString().trimmed().toDouble(&ok);
                if (ok)
                    return f;
            }
            // Anything unconvertible gives the default, 0.0 unless given.
            return a.get(0, 0.0);
        };
        t[QStringLiteral("list")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("list"), args, kwargs, {});
            return sequenceOf(v, QStringLiteral("list"));
        };
        t[QStringLiteral("first")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("first"), args, kwargs, {});
            const List items = sequenceOf(v, QStringLiteral("first"));
            // An empty sequence gives an undefined named after the filter, so using the result
            // reports 'first' is undefined.
            return items.empty() ? Value::undefined(QStringLiteral("first")) : items.front();
        };
        t[QStringLiteral("last")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("last"), args, kwargs, {});
            const List items = sequenceOf(v, QStringLiteral("last"));
            return items.empty() ? Value::undefined(QStringLiteral("last")) : items.back();
        };
        t[QStringLiteral("reverse")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("reverse"), args, kwargs, {});
            if (v.isString()) {
                // Strings reverse by code points, so a surrogate pair stays whole.
                std::u32string points = codePoints(v.asString());
                std::reverse(points.begin(), points.end());
                return fromCodePoints(points);
            }
            List items = sequenceOf(v, QStringLiteral("reverse"));
            std::reverse(items.begin(), items.end());
            return items;
        };
        t[QStringLiteral("items")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("items"), args, kwargs, {});
            // An undefined value gives an empty list, so a loop over it runs zero times.
            if (v.isUndefined())
                return List{};
            if (!v.isDict() && !v.isNamespace())
                error(QStringLiteral("the 'items' filter needs a mapping, not %1").arg(quoted(v.typeName())));
            return itemsOf(v.asDict());
        };
        t[QStringLiteral("abs")] = [](const Value& v, A args, K kwargs) -> Value {
            Arguments(QStringLiteral("abs"), args, kwargs, {});
            if (v.isInt() || v.isBool())
                return std::abs(v.asInt());
            if (v.isFloat())
                return std::abs(v.asNumber());
            error(QStringLiteral("bad operand type for abs(): %1").arg(quoted(v.typeName())));
        };
        t[QStringLiteral("map")] = [](const Value& v, A args, K kwargs) -> Value {
            // Keyword arguments are read by hand, as positional arguments after a filter name
            // belong to that filter rather than to map.
            const Value* attribute = nullptr;
            const Value* fallback = nullptr;
            for (const auto& [key, value] : kwargs) {
                if (key == u"attribute")
                    attribute = &value;
                else if (key == u"default")
                    fallback = &value;
                else
                    error(QStringLiteral("map has no argument '%1'").arg(key));
            }
            List out;
            if (attribute) {
                if (!args.empty())
                    error(QStringLiteral("map takes either an attribute or a filter"));
                for (const Value& item : sequenceOf(v, QStringLiteral("map"))) {
                    Value mapped = attributePath(item, attribute->str());
                    // The default replaces only an undefined result, not a falsy one.
                    if (mapped.isUndefined() && fallback)
                        mapped = *fallback;
                    out.push_back(mapped);
                }
                return out;
            }
            if (args.empty())
                error(QStringLiteral("map needs an attribute or a filter name"));
            const QString filter = requireString(args.front(), QStringLiteral("map"));
            if (!isKnownFilter(filter))
                error(QStringLiteral("unknown filter '%1'").arg(filter));
            const std::vector<Value> rest(args.begin() + 1, args.end());
            // Each item goes through the named filter with the remaining positionals and no
            // keywords: map("join", ",") joins each item with ",".
            for (const Value& item : sequenceOf(v, QStringLiteral("map")))
                out.push_back(applyFilter(filter, item, rest, {}));
            return out;
        };
        // The four share filterSelect; each lambda captures its own name, which picks the mode
        // there.
        for (const char* name : {"select", "reject", "selectattr", "rejectattr"}) {
            const QString filter = QString::fromLatin1(name);
            t[filter] = [filter](const Value& v, A args, K kwargs) -> Value {
                if (!kwargs.empty())
                    error(QStringLiteral("the '%1' filter takes no keyword arguments").arg(filter));
                return filterSelect(filter, v, args);
            };
        }
        return t;
    }();
    return table;
}

// --- tests

using TestFunction = std::function<bool(const Value&, const std::vector<Value>&)>;

const QHash<QString, TestFunction>& tests() {
    static const QHash<QString, TestFunction> table = [] {
        QHash<QString, TestFunction> t;
        using A = const std::vector<Value>&;
        // Makes a test that checks the value's kind alone, ignoring arguments.
        const auto kind = [](Value::Kind k) { return [k](const Value& v, A) { return v.kind() == k; }; };
        t[QStringLiteral("defined")] = [](const Value& v, A) { return !v.isUndefined(); };
        t[QStringLiteral("undefined")] = [](const Value& v, A) { return v.isUndefined(); };
        t[QStringLiteral("none")] = kind(Value::Kind::None);
        t[QStringLiteral("string")] = kind(Value::Kind::String);
        t[QStringLiteral("boolean")] = kind(Value::Kind::Bool);
        t[QStringLiteral("integer")] = kind(Value::Kind::Int);
        t[QStringLiteral("float")] = kind(Value::Kind::Float);
        // Booleans count as numbers here, though the integer test is true only for ints.
        t[QStringLiteral("number")] = [](const Value& v, A) { return v.isNumber() || v.isBool(); };
        t[QStringLiteral("true")] = [](const Value& v, A) { return v.isBool() && v.asBool(); };
        t[QStringLiteral("false")] = [](const Value& v, A) { return v.isBool() && !v.asBool(); };
        t[QStringLiteral("mapping")] = [](const Value& v, A) { return v.isDict() || v.isNamespace(); };
        t[QStringLiteral("iterable")] = [](const Value& v, A) {
            // Undefined counts as iterable, matching the empty iteration Jinja gives it; sequence
            // leaves out namespaces and undefined.
            return v.isList() || v.isString() || v.isDict() || v.isNamespace() || v.isUndefined();
        };
        t[QStringLiteral("sequence")] = [](const Value& v, A) {
            return v.isList() || v.isString() || v.isDict();
        };
        t[QStringLiteral("callable")] = kind(Value::Kind::Callable);
        // Odd, even and divisibleby accept integers and booleans only, erroring on anything else.
        const auto integerOf = [](const Value& v, const char* test) {
            if (!v.isInt() && !v.isBool())
                error(QStringLiteral("the '%1' test needs an integer, not %2")
                          .arg(QLatin1String(test), quoted(v.typeName())));
            return v.asInt();
        };
        t[QStringLiteral("odd")] = [integerOf](const Value& v, A) { return integerOf(v, "odd") % 2 != 0; };
        t[QStringLiteral("even")] = [integerOf](const Value& v, A) { return integerOf(v, "even") % 2 == 0; };
        t[QStringLiteral("divisibleby")] = [integerOf](const Value& v, A args) {
            if (args.size() != 1)
                error(QStringLiteral("the 'divisibleby' test needs one argument"));
            const qint64 divisor = integerOf(args[0], "divisibleby");
            // A zero divisor is an error rather than a C++ remainder by zero.
            if (divisor == 0)
                error(QStringLiteral("division by zero"));
            return integerOf(v, "divisibleby") % divisor == 0;
        };
        // Wraps a comparison as a test that takes exactly one argument.
        const auto binary = [](const char* name, auto compare) {
            return [name, compare](const Value& v, A args) {
                if (args.size() != 1)
                    error(QStringLiteral("the '%1' test needs one argument").arg(QLatin1String(name)));
                return compare(v, args[0]);
            };
        };
        // eq, equalto and == share one function; ne and != share another.
        const auto equal = binary("eq", [](const Value& a, const Value& b) { return a == b; });
        const auto unequal = binary("ne", [](const Value& a, const Value& b) { return !(a == b); });
        t[QStringLiteral("eq")] = equal;
        t[QStringLiteral("equalto")] = equal;
        t[QStringLiteral("==")] = equal;
        t[QStringLiteral("ne")] = unequal;
        t[QStringLiteral("!=")] = unequal;
        t[QStringLiteral("in")] = binary("in", [](const Value& a, const Value& b) {
            // Lists test element equality, strings test substring, and mappings test for a key,
            // which must be a string; any other container is an error.
            if (b.isList()) {
                for (const Value& item : b.asList())
                    if (item == a)
                        return true;
                return false;
            }
            if (b.isString() && a.isString())
                return b.asString().contains(a.asString());
            if (b.isDict() || b.isNamespace())
                return a.isString() && b.asDict().contains(a.asString());
            error(QStringLiteral("the 'in' test needs a container"));
        });
        t[QStringLiteral("lower")] = [](const Value& v, A) {
            // Non-strings fail; a string without cased letters, such as "123", passes both lower
            // and upper.
            return v.isString() && v.asString() == v.asString().toLower();
        };
        t[QStringLiteral("upper")] = [](const Value& v, A) {
            return v.isString() && v.asString() == v.asString().toUpper();
        };
        return t;
    }();
    return table;
}

} // namespace

// The parser uses these to reject unknown names before rendering.
bool isKnownFilter(const QString& name) {
    return filters().contains(name);
}

bool isKnownTest(const QString& name) {
    return tests().contains(name);
}

// The name is checked again here, since map and filterSelect reach filters and tests by names
// taken from the template's arguments.
Value applyFilter(const QString& name, const Value& value, const std::vector<Value>& args,
                  const Kwargs& kwargs) {
    const auto found = filters().constFind(name);
    if (found == filters().constEnd())
        error(QStringLiteral("unknown filter '%1'").arg(name));
    return found.value()(value, args, kwargs);
}

bool applyTest(const QString& name, const Value& value, const std::vector<Value>& args) {
    const auto found = tests().constFind(name);
    if (found == tests().constEnd())
        error(QStringLiteral("unknown test '%1'").arg(name));
    return found.value()(value, args);
}

Value getAttribute(const Value& value, const QString& name) {
    switch (value.kind()) {
    // Reading any attribute of an undefined value is an error naming it.
    case Value::Kind::Undefined:
        throwUndefined(value);
    case Value::Kind::Dict: {
        // A method of the dict comes first, as Python's getattr finds it before the item.
        Value method = dictMethod(value, name);
        if (!method.isUndefined())
            return method;
        if (const Value* item = value.asDict().find(name))
            return *item;
        return Value::undefined(name);
    }
    case Value::Kind::Namespace:
        // Namespaces have no methods, so every key is reachable as an attribute.
        if (const Value* item = value.asDict().find(name))
            return *item;
        return Value::undefined(name);
    case Value::Kind::String:
        return stringMethod(value.asString(), name);
    default:
        // Other kinds have no attributes and give undefined.
        return Value::undefined(name);
    }
}

Value builtinGlobal(const QString& name) {
    if (name == u"namespace")
        return Value::function(name, [](const std::vector<Value>& args, const Kwargs& kwargs) {
            Dict attributes;
            for (const Value& arg : args) {
                if (!arg.isDict())
                    error(QStringLiteral("namespace() takes keyword arguments or a dict"));
                for (const auto& [key, value] : arg.asDict().entries())
                    attributes.set(key, value);
            }
            for (const auto& [key, value] : kwargs)
                attributes.set(key, value);
            return Value::makeNamespace(std::move(attributes));
        });
    if (name == u"dict")
        return Value::function(name, [](const std::vector<Value>& args, const Kwargs& kwargs) {
            if (!args.empty())
                error(QStringLiteral("dict() takes keyword arguments only"));
            Dict dict;
            for (const auto& [key, value] : kwargs)
                dict.set(key, value);
            return Value(std::move(dict));
        });
    if (name == u"range")
        return Value::function(name, [](const std::vector<Value>& args, const Kwargs& kwargs) {
            if (!kwargs.empty() || args.empty() || args.size() > 3)
                error(QStringLiteral("range() takes one to three integers"));
            // One argument is the stop; two or three give start, stop and step.
            qint64 start = 0, stop = 0, step = 1;
            if (args.size() == 1) {
                stop = requireInt(args[0], QStringLiteral("range()"));
            } else {
                start = requireInt(args[0], QStringLiteral("range()"));
                stop = requireInt(args[1], QStringLiteral("range()"));
                if (args.size() == 3)
                    step = requireInt(args[2], QStringLiteral("range()"));
            }
            if (step == 0)
                error(QStringLiteral("range() step must not be zero"));
            // A template has no business building huge ranges; refuse rather than exhaust memory.
            constexpr qint64 limit = 1 << 20;
            // Counts the items before building any: range(0, 10, 3) gives (10 + 2) / 3 = 4 items,
            // 0, 3, 6, 9; range(10, 0, -3) gives (10 + 3 - 1) / 3 = 4 items, 10, 7, 4, 1. The
            // limit is 1,048,576 items.
            const qint64 count = step > 0 ? (stop > start ? (stop - start + step - 1) / step : 0)
                                          : (start > stop ? (start - stop - step - 1) / -step : 0);
            if (count > limit)
                error(QStringLiteral("range() is too long"));
            List out;
            out.reserve(std::size_t(count));
            for (qint64 i = start; step > 0 ? i < stop : i > stop; i += step)
                out.emplace_back(i);
            return Value(std::move(out));
        });
    if (name == u"raise_exception")
        return Value::function(name, [](const std::vector<Value>& args, const Kwargs&) -> Value {
            // The first argument's string form becomes the error message, which propagates like
            // any other template error.
            error(args.empty() ? QStringLiteral("the template raised an error") : args.front().str());
        });
    return Value::undefined(name);
}

void throwUndefined(const Value& undefined) {
    // An undefined without a name gets the generic message.
    const QString name = undefined.name();
    error(name.isEmpty() ? QStringLiteral("a value is undefined")
                         : QStringLiteral("'%1' is undefined").arg(name));
}

} // namespace marlek::jinja
