#pragma once

// The parsed form of a template: expressions and statements, as the parser builds them and the
// renderer walks them. Internal to the template engine.

#include "runtime/JinjaValue.h"

#include <QString>
#include <memory>
#include <vector>

namespace marlek::jinja {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
    enum class Type {
        Literal, // value
        Name,    // name
        ListLit, // items
        DictLit, // items as key, value, key, value...
        Attr,    // items[0] . name
        Item,    // items[0] [ items[1] ]
        Slice,   // items[0] [ items[1] : items[2] : items[3] ], absent parts null
        Call,    // items[0] ( items[1..] , kwargs )
        Filter,  // items[0] | name ( items[1..] , kwargs )
        Test,    // items[0] is [not] name ( items[1..] , kwargs )
        Unary,   // op items[0]: "-", "+"
        Not,     // not items[0]
        Binary,  // items[0] op items[1]: + - * / // % ** ~
        Compare, // items[0] ops[0] items[1] ops[1] items[2]...: == != < <= > >= in "not in", chained as in
                 // Python
        And,     // items[0] and items[1]
        Or,      // items[0] or items[1]
        Ternary, // items[0] if items[1] else items[2] (items[2] null without else)
    };

    Type type;
    int line = 0;
    Value value;
    QString name; // name, attribute, filter or test
    QString op;
    std::vector<QString> ops;
    bool negate = false;
    std::vector<ExprPtr> items;
    std::vector<std::pair<QString, ExprPtr>> kwargs;
};

struct Node;
using NodePtr = std::unique_ptr<Node>;
using Body = std::vector<NodePtr>;

struct Node {
    enum class Type {
        Text,     // text
        Output,   // {{ expr }}
        If,       // branches: condition (null for else) and body
        For,      // for targets in expr [if filter]: body [else elseBody]
        Set,      // set targets = expr, or set target.attribute = expr
        SetBlock, // set target %} body {% endset
        Macro,    // macro name(parameters) body
        Break,
        Continue,
    };

    Type type;
    int line = 0;
    QString text;
    ExprPtr expr;
    ExprPtr filter;
    std::vector<QString> targets;
    QString attribute; // set target.attribute
    std::vector<std::pair<ExprPtr, Body>> branches;
    Body body;
    Body elseBody;
    // Macro parameters with their defaults (null when none).
    std::vector<std::pair<QString, ExprPtr>> parameters;
};

struct ParseOptions {
    // Drop the first newline after a block tag, as Jinja's trim_blocks does.
    bool trimBlocks = true;
    // Strip spaces and tabs before a block tag that starts its line, as Jinja's lstrip_blocks does.
    bool lstripBlocks = true;
};

// Parses a template. Throws TemplateError naming the line of the first fault.
Body parseTemplate(const QString& source, const ParseOptions& options);

// The built-in filters and tests, by name (the parser rejects unknown names).
bool isKnownFilter(const QString& name);
bool isKnownTest(const QString& name);

// Applies a filter or a test to an evaluated value. Throw TemplateError without a line number;
// the renderer adds it.
Value applyFilter(const QString& name, const Value& value, const std::vector<Value>& args,
                  const Kwargs& kwargs);
bool applyTest(const QString& name, const Value& value, const std::vector<Value>& args);
// The attribute of a value: a dict's key, a namespace's attribute or a bound string or dict
// method. Undefined when there is none.
Value getAttribute(const Value& value, const QString& name);
// The built-in global functions (namespace, range, raise_exception, dict), or undefined.
Value builtinGlobal(const QString& name);

// The error for using an undefined value, naming it.
[[noreturn]] void throwUndefined(const Value& undefined);

} // namespace marlek::jinja
