/*
 * Implements the dynamic value that templates compute with: a variant over undefined, none, bool,
 * int, float, string, list, dict, namespace and function, plus Dict, an insertion-ordered map kept
 * as a vector of pairs. Values are built directly, from a QVariant or from JSON, and read back
 * through kind() and the as* accessors, which expect the caller to have checked the kind first.
 * Lists and dicts sit behind shared pointers to const, so copying a Value shares them, while a
 * namespace shares a mutable Dict whose changes every copy sees. The text forms follow Python:
 * str() and repr() for output, toJson() with json.dumps-style layout, and an equality that treats
 * bools and numbers as one family.
 */
#include "runtime/JinjaValue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <charconv>
#include <cmath>

namespace marlek::jinja {

// --- Dict

Dict::Dict(std::initializer_list<std::pair<QString, Value>> entries) {
    // Goes through set(), so a repeated key keeps its first position but takes the last value.
    for (const auto& [key, value] : entries)
        set(key, value);
}

// A linear scan: each lookup costs O(n), which keeps insertion order without a separate index.
const Value* Dict::find(const QString& key) const {
    for (const auto& entry : m_entries)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

Value* Dict::find(const QString& key) {
    for (auto& entry : m_entries)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

// Replacing in place keeps the key's original position, and that order is the one iteration, repr
// and JSON output follow.
void Dict::set(const QString& key, Value value) {
    if (Value* existing = find(key))
        *existing = std::move(value);
    else
        m_entries.emplace_back(key, std::move(value));
}

// --- construction

Value::Value(bool b)
    : m_value(b) {}
// Widened to qint64 so that every integer uses one alternative and asInt reads it with a single
// std::get.
Value::Value(int i)
    : m_value(qint64(i)) {}
Value::Value(qint64 i)
    : m_value(i) {}
Value::Value(double f)
    : m_value(f) {}
Value::Value(const QString& s)
    : m_value(s) {}
// Without this overload a string literal would convert to bool, a standard conversion that beats
// the user-defined one to QString; the bytes are decoded as UTF-8.
Value::Value(const char* s)
    : m_value(QString::fromUtf8(s)) {}
// Held through a shared pointer to const, so copies share the list and nothing can change it
// afterwards.
Value::Value(List list)
    : m_value(std::make_shared<const List>(std::move(list))) {}
Value::Value(Dict dict)
    : m_value(std::make_shared<const Dict>(std::move(dict))) {}

Value Value::none() {
    Value v;
    v.m_value = NoneTag{};
    return v;
}

Value Value::undefined(QString name) {
    Value v;
    v.m_value = UndefinedTag{std::move(name)};
    return v;
}

Value Value::makeNamespace(Dict attributes) {
    Value v;
    // Unlike a Dict value, a namespace points to a non-const Dict, so namespaceAttributes() can
    // change it and every copy of this Value sees the change.
    v.m_value = std::make_shared<Dict>(std::move(attributes));
    return v;
}

Value Value::function(QString name, Function function) {
    Value v;
    v.m_value = std::make_shared<const NamedFunction>(NamedFunction{std::move(name), std::move(function)});
    return v;
}

Value Value::fromVariant(const QVariant& variant) {
    // An invalid QVariant gives the default Value, which kind() reports as Undefined.
    if (!variant.isValid())
        return {};
    switch (variant.typeId()) {
    case QMetaType::Nullptr:
        return none();
    case QMetaType::Bool:
        return variant.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return variant.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return variant.toDouble();
    case QMetaType::QString:
        return variant.toString();
    case QMetaType::QStringList: {
        List list;
        for (const QString& s : variant.toStringList())
            list.emplace_back(s);
        return list;
    }
    case QMetaType::QVariantList: {
        List list;
        for (const QVariant& item : variant.toList())
            list.push_back(fromVariant(item));
        return list;
    }
    // A QVariantMap iterates in key order, so the resulting Dict is sorted by key.
    case QMetaType::QVariantMap: {
        Dict dict;
        const QVariantMap map = variant.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            dict.set(it.key(), fromVariant(it.value()));
        return dict;
    }
    case QMetaType::QVariantHash: {
        // A hash has no order of its own; sort the keys so that output does not change from run to run.
        const QVariantHash hash = variant.toHash();
        QStringList keys = hash.keys();
        keys.sort();
        Dict dict;
        for (const QString& key : keys)
            dict.set(key, fromVariant(hash.value(key)));
        return dict;
    }
    case QMetaType::QJsonValue:
        return fromJson(variant.toJsonValue());
    case QMetaType::QJsonObject:
        return fromJson(variant.toJsonObject());
    case QMetaType::QJsonArray:
        return fromJson(variant.toJsonArray());
    default:
        // Any other variant type is refused rather than shown as text.
        throw TemplateError("a template value cannot be made of a " + std::string(variant.typeName()));
    }
}

Value Value::fromJson(const QJsonValue& json) {
    switch (json.type()) {
    case QJsonValue::Null:
        return none();
    // A missing JSON value becomes undefined, while JSON null becomes none.
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double: {
        // JSON has one number type; integers written as such come back as ints, as Python's json does.
        const QVariant number = json.toVariant();
        if (number.typeId() == QMetaType::LongLong || number.typeId() == QMetaType::Int)
            return number.toLongLong();
        return json.toDouble();
    }
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Array: {
        List list;
        for (const QJsonValue& item : json.toArray())
            list.push_back(fromJson(item));
        return list;
    }
    case QJsonValue::Object: {
        Dict dict;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            dict.set(it.key(), fromJson(it.value()));
        return dict;
    }
    }
    return {};
}

// --- access

Value::Kind Value::kind() const {
    // Maps the variant's alternative index in declaration order, so m_value's alternatives must
    // stay in the order undefined, none, bool, int, float, string, list, dict, namespace, then
    // function; every index past 8 reports Callable.
    switch (m_value.index()) {
    case 0:
        return Kind::Undefined;
    case 1:
        return Kind::None;
    case 2:
        return Kind::Bool;
    case 3:
        return Kind::Int;
    case 4:
        return Kind::Float;
    case 5:
        return Kind::String;
    case 6:
        return Kind::List;
    case 7:
        return Kind::Dict;
    case 8:
        return Kind::Namespace;
    default:
        return Kind::Callable;
    }
}

bool Value::asBool() const {
    return std::get<bool>(m_value);
}

qint64 Value::asInt() const {
    // Bools read as 0 or 1 so that arithmetic can treat them as integers; any other non-int kind
    // makes std::get throw std::bad_variant_access.
    if (isBool())
        return asBool() ? 1 : 0;
    return std::get<qint64>(m_value);
}

double Value::asNumber() const {
    // Ints and bools widen to double, so True gives 1.0.
    if (isFloat())
        return std::get<double>(m_value);
    return double(asInt());
}

const QString& Value::asString() const {
    return std::get<QString>(m_value);
}

const List& Value::asList() const {
    return *std::get<std::shared_ptr<const List>>(m_value);
}

const Dict& Value::asDict() const {
    // Namespaces hold a non-const Dict, so which alternative to read depends on the kind; both are
    // returned as const here.
    if (isNamespace())
        return *std::get<std::shared_ptr<Dict>>(m_value);
    return *std::get<std::shared_ptr<const Dict>>(m_value);
}

// A const method that returns a mutable Dict: the namespace is shared state, and changing its
// contents does not change which Dict this Value points to.
Dict& Value::namespaceAttributes() const {
    return *std::get<std::shared_ptr<Dict>>(m_value);
}

const Function& Value::asFunction() const {
    return std::get<std::shared_ptr<const NamedFunction>>(m_value)->function;
}

// Only undefined values and functions carry a name; every other kind gives an empty string.
QString Value::name() const {
    if (isUndefined())
        return std::get<UndefinedTag>(m_value).name;
    if (isCallable())
        return std::get<std::shared_ptr<const NamedFunction>>(m_value)->name;
    return {};
}

QString Value::typeName() const {
    switch (kind()) {
    case Kind::Undefined:
        return QStringLiteral("undefined");
    case Kind::None:
        return QStringLiteral("none");
    case Kind::Bool:
        return QStringLiteral("boolean");
    case Kind::Int:
        return QStringLiteral("integer");
    case Kind::Float:
        return QStringLiteral("float");
    case Kind::String:
        return QStringLiteral("string");
    case Kind::List:
        return QStringLiteral("list");
    case Kind::Dict:
        return QStringLiteral("dict");
    case Kind::Namespace:
        return QStringLiteral("namespace");
    case Kind::Callable:
        return QStringLiteral("function");
    }
    return {};
}

// Python truthiness: zero, empty strings, empty lists and empty dicts are false, as are undefined
// and none, while namespaces and functions are always true, even an empty namespace.
bool Value::truthy() const {
    switch (kind()) {
    case Kind::Undefined:
    case Kind::None:
        return false;
    case Kind::Bool:
        return asBool();
    case Kind::Int:
        return asInt() != 0;
    case Kind::Float:
        return asNumber() != 0.0;
    case Kind::String:
        return !asString().isEmpty();
    case Kind::List:
        return !asList().empty();
    case Kind::Dict:
        return !asDict().empty();
    case Kind::Namespace:
    case Kind::Callable:
        return true;
    }
    return false;
}

// --- text forms

QString pythonFloatRepr(double value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // The shortest digits that read back to the same double, then laid out the way Python does:
    // positional for exponents -4..15, scientific with a two-digit exponent otherwise.
    char buffer[64];
    // With a format but no precision, std::to_chars writes the shortest form that round-trips, so
    // 1500.0 becomes "1.5e+03" and 0.1 becomes "1e-01".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const int exponent = std::stoi(text.substr(e + 1));
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    // Keeps the mantissa's digits without the point, so "1.5" gives "15".
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    std::string out;
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            // The digits up to the exponent form the whole part, padded with zeros. For 1500.0 the
            // digits "15" become "1500"; no digits are left, so the fraction is "0", giving
            // "1500.0".
            std::string whole = digits.substr(0, std::min<std::size_t>(digits.size(), exponent + 1));
            while (int(whole.size()) < exponent + 1)
                whole += '0';
            std::string fraction =
                digits.size() > std::size_t(exponent + 1) ? digits.substr(exponent + 1) : "0";
            out = whole + "." + fraction;
        } else {
            // Small values get zeros after the point: 0.00012 has exponent -4 and digits "12",
            // giving "0.00012".
            out = "0." + std::string(-exponent - 1, '0') + digits;
        }
    } else {
        // Large and tiny values use scientific form with at least two exponent digits, so 1e16
        // gives "1e+16" and 1.5e-7 gives "1.5e-07".
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    }
    // NaN and infinity returned early, so only digits, '.', 'e' and signs reach here, and Latin-1
    // decoding is exact.
    return QString::fromLatin1((negative ? "-" : "") + out);
}

// Lists give their items, dicts and namespaces their keys in insertion order, strings one
// single-character string per code point, and undefined an empty list. Any other kind returns
// nullopt so that the caller can report it as not iterable.
std::optional<List> iterationItems(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::List:
        return value.asList();
    case Value::Kind::Dict:
    case Value::Kind::Namespace: {
        List keys;
        for (const auto& entry : value.asDict().entries())
            keys.emplace_back(entry.first);
        return keys;
    }
    case Value::Kind::String: {
        List chars;
        for (char32_t point : codePoints(value.asString()))
            chars.emplace_back(fromCodePoints(std::u32string(1, point)));
        return chars;
    }
    case Value::Kind::Undefined:
        return List{}; // an undefined value iterates as empty, as in Jinja
    default:
        return std::nullopt;
    }
}

std::u32string codePoints(const QString& text) {
    std::u32string points;
    // The UTF-16 length is an upper bound on the number of code points.
    points.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A well-formed surrogate pair becomes one code point, and a lone surrogate is kept as its
        // own 16-bit value, so fromCodePoints turns the result back into the same text.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            points.push_back(c.unicode());
        }
    }
    return points;
}

QString fromCodePoints(const std::u32string& points) {
    QString text;
    text.reserve(qsizetype(points.size()));
    for (char32_t point : points) {
        // Points above U+FFFF are split back into a high and a low surrogate.
        if (QChar::requiresSurrogates(point)) {
            text.append(QChar(QChar::highSurrogate(point)));
            text.append(QChar(QChar::lowSurrogate(point)));
        } else {
            text.append(QChar(char16_t(point)));
        }
    }
    return text;
}

namespace {

QString pythonStringRepr(const QString& s) {
    // Like Python, uses single quotes unless the text has a single quote and no double quote, so
    // it's becomes "it's".
    const QChar quote = (s.contains(u'\'') && !s.contains(u'"')) ? u'"' : u'\'';
    QString out = quote;
    for (QChar c : s) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == quote)
            out += QStringLiteral("\\") + c;
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            out += c;
    }
    out += quote;
    return out;
}

void appendJsonString(QString& out, const QString& s) {
    out += u'"';
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
            else
                out += c;
        }
    }
    out += u'"';
}

// Writes JSON with json.dumps's separators: ", " and ": " on one line, or "," at each line end
// plus indent spaces per level when indent is set. Empty lists and dicts stay [] and {} even when
// indented.
void appendJson(QString& out, const Value& value, std::optional<int> indent, int level) {
    // Dereferences indent, so every call to it sits under an if (indent) check.
    const auto newline = [&](int depth) {
        out += u'\n';
        out += QString(*indent * depth, u' ');
    };
    switch (value.kind()) {
    case Value::Kind::None:
        out += QStringLiteral("null");
        return;
    case Value::Kind::Bool:
        out += value.asBool() ? QStringLiteral("true") : QStringLiteral("false");
        return;
    case Value::Kind::Int:
        out += QString::number(value.asInt());
        return;
    case Value::Kind::Float: {
        const double f = value.asNumber();
        // NaN and the infinities are written as NaN, Infinity and -Infinity, which strict JSON
        // does not allow.
        if (std::isnan(f))
            out += QStringLiteral("NaN");
        else if (std::isinf(f))
            out += f < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
        else
            out += pythonFloatRepr(f);
        return;
    }
    case Value::Kind::String:
        appendJsonString(out, value.asString());
        return;
    case Value::Kind::List: {
        const List& list = value.asList();
        if (list.empty()) {
            out += QStringLiteral("[]");
            return;
        }
        out += u'[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += indent ? QStringLiteral(",") : QStringLiteral(", ");
            if (indent)
                newline(level + 1);
            appendJson(out, list[i], indent, level + 1);
        }
        if (indent)
            newline(level);
        out += u']';
        return;
    }
    case Value::Kind::Dict:
    case Value::Kind::Namespace: {
        const auto& entries = value.asDict().entries();
        if (entries.empty()) {
            out += QStringLiteral("{}");
            return;
        }
        out += u'{';
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                out += indent ? QStringLiteral(",") : QStringLiteral(", ");
            if (indent)
                newline(level + 1);
            appendJsonString(out, entries[i].first);
            out += QStringLiteral(": ");
            appendJson(out, entries[i].second, indent, level + 1);
        }
        if (indent)
            newline(level);
        out += u'}';
        return;
    }
    // Undefined values and functions have no JSON form, so writing one aborts the whole output
    // with an error.
    case Value::Kind::Undefined:
    case Value::Kind::Callable:
        throw TemplateError("a value of type " + value.typeName().toStdString() +
                            " cannot be written as JSON");
    }
}

} // namespace

// Strings appear without quotes and undefined as empty, while every other kind uses repr(), so a
// list of strings prints with quotes, e.g. ['a', 'b'].
QString Value::str() const {
    switch (kind()) {
    case Kind::Undefined:
        return {};
    case Kind::String:
        return asString();
    default:
        return repr();
    }
}

// Follows Python: None, True and False are capitalised, strings are quoted by pythonStringRepr,
// and items inside lists and dicts are shown by their repr. A namespace wraps its dict in
// <Namespace ...>.
QString Value::repr() const {
    switch (kind()) {
    case Kind::Undefined:
        return {};
    case Kind::None:
        return QStringLiteral("None");
    case Kind::Bool:
        return asBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Int:
        return QString::number(asInt());
    case Kind::Float:
        return pythonFloatRepr(asNumber());
    case Kind::String:
        return pythonStringRepr(asString());
    case Kind::List: {
        QStringList parts;
        for (const Value& item : asList())
            parts << item.repr();
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case Kind::Dict:
    case Kind::Namespace: {
        QStringList parts;
        for (const auto& [key, item] : asDict().entries())
            parts << pythonStringRepr(key) + QStringLiteral(": ") + item.repr();
        const QString body = u'{' + parts.join(QStringLiteral(", ")) + u'}';
        return isNamespace() ? QStringLiteral("<Namespace %1>").arg(body) : body;
    }
    case Kind::Callable:
        return QStringLiteral("<function %1>").arg(name());
    }
    return {};
}

QString Value::toJson(std::optional<int> indent) const {
    QString out;
    appendJson(out, *this, indent, 0);
    return out;
}

bool operator==(const Value& a, const Value& b) {
    using Kind = Value::Kind;
    // Bools and numbers compare by value across types, so True == 1 and 1 == 1.0; ints compare
    // exactly when neither side is a float.
    const bool aNumber = a.isNumber() || a.isBool();
    const bool bNumber = b.isNumber() || b.isBool();
    if (aNumber && bNumber) {
        if (a.isFloat() || b.isFloat())
            return a.asNumber() == b.asNumber();
        return a.asInt() == b.asInt();
    }
    // Values of different kinds are otherwise unequal, so '1' == 1 is false.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Kind::Undefined:
    case Kind::None:
        // Any two undefined values are equal, whatever their names.
        return true;
    case Kind::String:
        return a.asString() == b.asString();
    case Kind::List:
        // std::vector's == compares the sizes and then the elements with this operator, so nested
        // numbers compare in the same loose way.
        return a.asList() == b.asList();
    // Dicts are equal when they hold the same keys with equal values, in any order.
    case Kind::Dict: {
        const Dict& x = a.asDict();
        const Dict& y = b.asDict();
        if (x.size() != y.size())
            return false;
        for (const auto& [key, value] : x.entries()) {
            const Value* other = y.find(key);
            if (!other || !(*other == value))
                return false;
        }
        return true;
    }
    case Kind::Namespace:
        // Namespaces and functions compare by identity, so two namespaces with the same attributes
        // differ unless they share one Dict.
        return &a.namespaceAttributes() == &b.namespaceAttributes();
    case Kind::Callable:
        return &a.asFunction() == &b.asFunction();
    default:
        return false;
    }
}

} // namespace marlek::jinja
