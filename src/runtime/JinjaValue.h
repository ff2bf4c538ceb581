#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

// Values of the template language that model chat templates are written in. They behave like the
// Python values such templates were written against: truthiness, equality, str() and repr(), and
// json.dumps for `tojson`.
namespace marlek::jinja {

// A template could not be parsed or rendered. The message starts with the template line.
class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Value;

using List = std::vector<Value>;

class Dict;

using Kwargs = std::vector<std::pair<QString, Value>>;
using Function = std::function<Value(const std::vector<Value>& args, const Kwargs& kwargs)>;

class Value {
public:
    enum class Kind { Undefined, None, Bool, Int, Float, String, List, Dict, Namespace, Callable };

    // Undefined: a name or key that does not exist. `is defined` is false for it, it prints as
    // nothing, and most operations on it fail.
    Value() = default;
    Value(bool b);
    Value(int i);
    Value(qint64 i);
    Value(double f);
    Value(const QString& s);
    Value(const char* s);
    Value(List list);
    Value(Dict dict);

    static Value none();
    static Value undefined(QString name = {});
    // A namespace() object: the one mutable value, whose attributes `set ns.attr = ...` changes
    // from inside loops. Copies share it.
    static Value makeNamespace(Dict attributes);
    static Value function(QString name, Function function);

    // Qt's values: maps become dicts (in Qt's key order), lists become lists, null becomes none;
    // an invalid QVariant becomes undefined. Throws TemplateError for a type with no counterpart.
    static Value fromVariant(const QVariant& variant);
    static Value fromJson(const QJsonValue& json);

    Kind kind() const;
    bool isUndefined() const { return kind() == Kind::Undefined; }
    bool isNone() const { return kind() == Kind::None; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isFloat() const { return kind() == Kind::Float; }
    bool isNumber() const { return isInt() || isFloat(); }
    bool isString() const { return kind() == Kind::String; }
    bool isList() const { return kind() == Kind::List; }
    bool isDict() const { return kind() == Kind::Dict; }
    bool isNamespace() const { return kind() == Kind::Namespace; }
    bool isCallable() const { return kind() == Kind::Callable; }

    bool asBool() const;
    qint64 asInt() const;    // also of a bool
    double asNumber() const; // int, float or bool as a double
    const QString& asString() const;
    const List& asList() const;
    const Dict& asDict() const; // a dict's or a namespace's entries
    Dict& namespaceAttributes() const;
    const Function& asFunction() const;
    // The name of an undefined value (for error messages) or of a function.
    QString name() const;

    // Python's truth: none, undefined, false, zero, "" and empty containers are false.
    bool truthy() const;
    // Python's str(): what `{{ value }}` prints. Undefined prints as nothing.
    QString str() const;
    // Python's repr(), used inside printed lists and dicts.
    QString repr() const;
    // json.dumps(value, ensure_ascii=False) with Python's separators, or with `indent` spaces.
    QString toJson(std::optional<int> indent = std::nullopt) const;
    // A short name of the type for error messages ("string", "list", ...).
    QString typeName() const;

    // Python's ==: numbers compare by value (1 == 1.0 == true), containers element by element.
    friend bool operator==(const Value& a, const Value& b);

private:
    struct UndefinedTag {
        QString name;
    };
    struct NoneTag {};
    struct NamedFunction {
        QString name;
        Function function;
    };
    using Storage = std::variant<UndefinedTag, NoneTag, bool, qint64, double, QString,
                                 std::shared_ptr<const List>, std::shared_ptr<const Dict>,
                                 std::shared_ptr<Dict>, std::shared_ptr<const NamedFunction>>;
    Storage m_value;
};

// A mapping whose keys keep the order they were inserted in, as Python's dict does (tojson and
// items() show that order).
class Dict {
public:
    Dict() = default;
    Dict(std::initializer_list<std::pair<QString, Value>> entries);

    const Value* find(const QString& key) const;
    Value* find(const QString& key);
    // Replaces the value of an existing key in place, else appends the key.
    void set(const QString& key, Value value);
    bool contains(const QString& key) const { return find(key) != nullptr; }

    const std::vector<std::pair<QString, Value>>& entries() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

private:
    std::vector<std::pair<QString, Value>> m_entries;
};

// Python's float repr: the shortest text that reads back to the same double ("0.1", "1.0",
// "1e-05", "1e+16", "inf", "nan").
QString pythonFloatRepr(double value);

// The code points of a text, for Python's length, indexing and slicing of strings.
std::u32string codePoints(const QString& text);
QString fromCodePoints(const std::u32string& points);

// What iterating a value yields, as a for loop and the sequence filters see it: a list's items, a
// dict's or namespace's keys, a text's characters, nothing for an undefined value; none for a value
// that cannot be iterated.
std::optional<List> iterationItems(const Value& value);

} // namespace marlek::jinja
