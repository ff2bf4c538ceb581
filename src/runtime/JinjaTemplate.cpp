/*
 * Renders a parsed chat-template tree into text by walking its nodes with a Renderer that is built
 * fresh for each render call. Statements go through render(), which returns a Flow so that break
 * and continue unwind to the nearest for loop. Expressions go through eval(), which adds the
 * expression's line to any plain TemplateError. Names resolve through a stack of scope frames,
 * where each for iteration and each macro call pushes one, then through the caller's variables,
 * then through the built-in globals. Python-style operators, comparisons, indexing and slicing are
 * free functions shared by eval(), and limits on output size, loop iterations and macro nesting
 * stop runaway templates with an error.
 */
#include "runtime/JinjaTemplate.h"

#include "runtime/JinjaAst.h"

#include <QHash>
#include <cmath>

namespace marlek::jinja {

namespace {

// A TemplateError that already names its line; plain TemplateErrors from the built-ins get the
// line of the expression that called them.
class LocatedError : public TemplateError {
public:
    using TemplateError::TemplateError;
};

[[noreturn]] void fail(int line, const QString& message) {
    throw LocatedError(QStringLiteral("line %1: %2").arg(line).arg(message).toStdString());
}

// Deep recursion through macros would exhaust the stack; a template that nests this deep is
// broken.
constexpr int maxMacroDepth = 100;
// A chat template walks a conversation's messages and tools; a template from a model folder that
// loops far beyond that, or writes far more than any prompt, is stopped rather than left to hang
// the caller.
constexpr qint64 maxLoopIterations = 1'000'000;
// Measured in UTF-16 code units of the QString, so 32 Mi units; checkLength runs after each
// append, so the output may pass this by one node's text before the error is raised.
constexpr qsizetype maxOutputLength = 32 * 1024 * 1024;

// Every render call returns one of these: Break and Continue make render(Body) stop the current
// body and hand the value upward until renderFor acts on it, while Normal lets rendering go on.
enum class Flow { Normal, Break, Continue };

QString quoted(const QString& typeName) {
    return u'\'' + typeName + u'\'';
}

// Produces Python's message for a bad operand mix, e.g. adding a string and a list reports
// "unsupported operand types for +: 'string' and 'list'".
[[noreturn]] void unsupported(const QString& op, const Value& a, const Value& b) {
    throw TemplateError(QStringLiteral("unsupported operand types for %1: %2 and %3")
                            .arg(op, quoted(a.typeName()), quoted(b.typeName()))
                            .toStdString());
}

// Bools count as integers, as in Python, so True + 1 is 2 and stays an int rather than becoming a
// float.
bool isIntegral(const Value& v) {
    return v.isInt() || v.isBool();
}

bool isNumeric(const Value& v) {
    return v.isNumber() || v.isBool();
}

// Builds Python's sequence * n. A count of zero or below gives an empty string or list, and the
// size check runs before any copying, so a result over 1,048,576 characters or items is refused
// without being built: 'ab' * 3 gives 'ababab', but 'ab' * 600000 throws.
Value repeat(const Value& sequence, qint64 count) {
    constexpr qint64 limit = 1 << 20;
    if (sequence.isString()) {
        if (count > 0 && sequence.asString().size() * count > limit)
            throw TemplateError("a repeated string would be too long");
        return count > 0 ? sequence.asString().repeated(count) : QString();
    }
    List out;
    // The list size is widened to qint64 before multiplying so that the product is computed in 64
    // bits.
    if (count > 0 && qint64(sequence.asList().size()) * count > limit)
        throw TemplateError("a repeated list would be too long");
    for (qint64 i = 0; i < count; ++i)
        out.insert(out.end(), sequence.asList().begin(), sequence.asList().end());
    return out;
}

// Applies a binary operator with Python's rules. Undefined operands raise at once, then + and *
// handle their sequence forms, and every other operator needs two numbers. Integer pairs keep
// integer results, except for / and for ** with a negative exponent, which fall back to doubles.
Value arithmetic(const QString& op, const Value& a, const Value& b) {
    if (a.isUndefined())
        throwUndefined(a);
    if (b.isUndefined())
        throwUndefined(b);
    if (op == u"+") {
        if (isIntegral(a) && isIntegral(b))
            return a.asInt() + b.asInt();
        if (isNumeric(a) && isNumeric(b))
            return a.asNumber() + b.asNumber();
        if (a.isString() && b.isString())
            return a.asString() + b.asString();
        if (a.isList() && b.isList()) {
            List out = a.asList();
            out.insert(out.end(), b.asList().begin(), b.asList().end());
            return out;
        }
        unsupported(op, a, b);
    }
    if (op == u"*") {
        if (isIntegral(a) && isIntegral(b))
            return a.asInt() * b.asInt();
        if (isNumeric(a) && isNumeric(b))
            return a.asNumber() * b.asNumber();
        if ((a.isString() || a.isList()) && isIntegral(b))
            return repeat(a, b.asInt());
        if (isIntegral(a) && (b.isString() || b.isList()))
            return repeat(b, a.asInt());
        unsupported(op, a, b);
    }
    // Past this point only numeric operators remain; '%' with a string on the left gets its own
    // message because in Python it would be printf-style formatting.
    if (!isNumeric(a) || !isNumeric(b)) {
        if (op == u"%" && a.isString())
            throw TemplateError("string formatting with '%' is not supported");
        unsupported(op, a, b);
    }
    const bool integers = isIntegral(a) && isIntegral(b);
    if (op == u"-")
        return integers ? Value(a.asInt() - b.asInt()) : Value(a.asNumber() - b.asNumber());
    // A non-negative integer exponent multiplies in a loop so that integer powers stay exact: 2 **
    // 10 gives 1024, while 2 ** -1 and 2.0 ** 3 go through std::pow and give 0.5 and 8.0.
    if (op == u"**") {
        if (integers && b.asInt() >= 0) {
            qint64 result = 1;
            for (qint64 i = 0; i < b.asInt(); ++i)
                result *= a.asInt();
            return result;
        }
        return std::pow(a.asNumber(), b.asNumber());
    }
    // Guards only /, // and %, since - and ** have already returned; a zero float divisor is
    // caught too, because asNumber turns ints into doubles.
    if (b.asNumber() == 0)
        throw TemplateError("division by zero");
    // True division always yields a float, so 4 / 2 is 2.0.
    if (op == u"/")
        return a.asNumber() / b.asNumber();
    if (op == u"//") {
        if (integers) {
            const qint64 x = a.asInt(), y = b.asInt();
            // C++ division truncates toward zero but Python floors: for -7 // 2 the quotient is
            // -3, with a remainder of -1 and operand signs that differ, so it is lowered to -4.
            qint64 q = x / y;
            if ((x % y != 0) && ((x < 0) != (y < 0)))
                --q;
            return q;
        }
        return std::floor(a.asNumber() / b.asNumber());
    }
    if (op == u"%") {
        if (integers) {
            const qint64 y = b.asInt();
            // C++'s remainder takes the dividend's sign while Python's takes the divisor's: -7 % 3
            // gives -1 here, which differs in sign from 3, so 3 is added to make 2.
            qint64 r = a.asInt() % y;
            if (r != 0 && ((r < 0) != (y < 0)))
                r += y;
            return r;
        }
        const double y = b.asNumber();
        // The same sign correction is applied to std::fmod, so -1.5 % 1.0 gives -0.5 and then 0.5.
        double r = std::fmod(a.asNumber(), y);
        if (r != 0 && ((r < 0) != (y < 0)))
            r += y;
        return r;
    }
    unsupported(op, a, b);
}

// -1, 0 or 1, for the ordering comparisons.
int order(const Value& a, const Value& b, const QString& op) {
    if (a.isUndefined())
        throwUndefined(a);
    if (b.isUndefined())
        throwUndefined(b);
    if (isNumeric(a) && isNumeric(b)) {
        if (isIntegral(a) && isIntegral(b))
            return a.asInt() < b.asInt() ? -1 : a.asInt() > b.asInt() ? 1 : 0;
        return a.asNumber() < b.asNumber() ? -1 : a.asNumber() > b.asNumber() ? 1 : 0;
    }
    if (a.isString() && b.isString()) {
        // By code point, as Python compares strings.
        const std::u32string x = codePoints(a.asString()), y = codePoints(b.asString());
        return x < y ? -1 : x > y ? 1 : 0;
    }
    throw TemplateError(QStringLiteral("'%1' is not supported between %2 and %3")
                            .arg(op, quoted(a.typeName()), quoted(b.typeName()))
                            .toStdString());
}

// Python's in: a substring test for strings, where the item must be a string; an == search through
// a list, so 1 in [1.0] is true; and a key test for dicts and namespaces, where a non-string item
// is simply absent. An undefined container raises the undefined error, and numbers and the other
// kinds are not iterable.
bool contains(const Value& container, const Value& item) {
    switch (container.kind()) {
    case Value::Kind::String:
        if (!item.isString())
            throw TemplateError(QStringLiteral("'in <string>' needs a string on the left, not %1")
                                    .arg(quoted(item.typeName()))
                                    .toStdString());
        return container.asString().contains(item.asString());
    case Value::Kind::List:
        for (const Value& element : container.asList())
            if (element == item)
                return true;
        return false;
    case Value::Kind::Dict:
    case Value::Kind::Namespace:
        return item.isString() && container.asDict().contains(item.asString());
    case Value::Kind::Undefined:
        throwUndefined(container);
    default:
        throw TemplateError(QStringLiteral("argument of type %1 is not iterable")
                                .arg(quoted(container.typeName()))
                                .toStdString());
    }
}

// Equality never throws, even for undefined operands, because it uses operator==. Membership swaps
// the operands because the container is on the right, and the four orderings all share one call to
// order().
Value compare(const QString& op, const Value& a, const Value& b) {
    if (op == u"==")
        return a == b;
    if (op == u"!=")
        return !(a == b);
    if (op == u"in")
        return contains(b, a);
    if (op == u"not in")
        return !contains(b, a);
    const int c = order(a, b, op);
    if (op == u"<")
        return c < 0;
    if (op == u"<=")
        return c <= 0;
    if (op == u">")
        return c > 0;
    // Any operator not matched above is treated as >=.
    return c >= 0;
}

// Python's slice of a sequence of `length` items: the indices it selects.
std::vector<qint64> sliceIndices(qint64 length, const Value& startValue, const Value& stopValue,
                                 const Value& stepValue) {
    // Undefined and none both mean an omitted bound, so a[:2] and a[None:2] agree; bools are
    // accepted as 0 and 1.
    const auto integer = [](const Value& v, const char* what) -> std::optional<qint64> {
        if (v.isUndefined() || v.isNone())
            return std::nullopt;
        if (!isIntegral(v))
            throw TemplateError(std::string("slice ") + what + " must be an integer, not " +
                                v.typeName().toStdString());
        return v.asInt();
    };
    const qint64 step = integer(stepValue, "step").value_or(1);
    if (step == 0)
        throw TemplateError("slice step cannot be zero");
    // Clamps a given index as Python does: negative values count from the end, and out-of-range
    // values are pinned at an edge that depends on the direction. With length 5 and step 1, start
    // -2 becomes 3 and the default stop is 5, selecting 3 and 4. With step -1 the defaults are 4
    // and -1, selecting 4 down to 0.
    const auto adjust = [&](std::optional<qint64> index, qint64 fallback) {
        if (!index)
            return fallback;
        qint64 i = *index;
        if (i < 0) {
            i += length;
            if (i < 0)
                i = step < 0 ? -1 : 0;
        } else if (i >= length) {
            i = step < 0 ? length - 1 : length;
        }
        return i;
    };
    const qint64 start = adjust(integer(startValue, "start"), step < 0 ? length - 1 : 0);
    const qint64 stop = adjust(integer(stopValue, "stop"), step < 0 ? -1 : length);
    std::vector<qint64> indices;
    for (qint64 i = start; step > 0 ? i < stop : i > stop; i += step)
        indices.push_back(i);
    return indices;
}

// Holds the mutable state of one render: the scope stack, the loop and macro depths, and an
// iteration count shared across every loop in the render, whether nested or inside macros. It
// keeps a reference to the caller's variables, so it must not outlive the Dict it was built from.
class Renderer {
public:
    explicit Renderer(const Dict& variables)
        : m_variables(variables) {
        // The base frame receives top-level set statements and macro definitions, and it is never
        // popped.
        m_frames.emplace_back();
    }

    QString run(const Body& body) {
        QString out;
        render(body, out);
        return out;
    }

private:
    // Stops at the first node that returns Break or Continue and hands that flow to the caller, so
    // a break inside an if inside a loop skips the rest of the if body and reaches renderFor.
    Flow render(const Body& body, QString& out) {
        for (const NodePtr& node : body) {
            const Flow flow = render(*node, out);
            if (flow != Flow::Normal)
                return flow;
        }
        return Flow::Normal;
    }

    Flow render(const Node& node, QString& out) {
        switch (node.type) {
        case Node::Type::Text:
            out += node.text;
            checkLength(out, node.line);
            return Flow::Normal;
        case Node::Type::Output:
            // str() of an undefined value is empty, so {{ missing }} writes nothing, while none
            // writes None.
            out += eval(*node.expr).str();
            checkLength(out, node.line);
            return Flow::Normal;
        case Node::Type::If:
            // Runs the first branch whose condition is null (the else branch) or truthy. No frame
            // is pushed, so a set inside an if binds in the enclosing scope.
            for (const auto& [condition, body] : node.branches)
                if (!condition || eval(*condition).truthy())
                    return render(body, out);
            return Flow::Normal;
        case Node::Type::For:
            return renderFor(node, out);
        case Node::Type::Set:
            assign(node, eval(*node.expr));
            return Flow::Normal;
        // The block's output is captured into a separate string and bound as a string value; its
        // flow result is not used.
        case Node::Type::SetBlock: {
            QString captured;
            render(node.body, captured);
            assign(node, captured);
            return Flow::Normal;
        }
        case Node::Type::Macro:
            // The macro is bound in the current frame only when rendering reaches it, so a call
            // earlier in the template finds an undefined name.
            m_frames.back().insert(node.targets.front(), macro(node));
            return Flow::Normal;
        case Node::Type::Break:
            // m_loopDepth is zero at top level and inside a macro body, because macro calls reset
            // it, so a break in a macro called from a loop fails here.
            if (m_loopDepth == 0)
                fail(node.line, QStringLiteral("'break' outside a loop"));
            return Flow::Break;
        case Node::Type::Continue:
            if (m_loopDepth == 0)
                fail(node.line, QStringLiteral("'continue' outside a loop"));
            return Flow::Continue;
        }
        return Flow::Normal;
    }

    static void checkLength(const QString& out, int line) {
        if (out.size() > maxOutputLength)
            fail(line, QStringLiteral("the template writes too much"));
    }

    // Dicts iterate over their keys, strings over their code points, and undefined as empty;
    // anything else, such as a number or none, fails with the loop's line.
    List iterate(const Value& value, int line) {
        if (std::optional<List> items = iterationItems(value))
            return std::move(*items);
        fail(line, QStringLiteral("%1 is not iterable").arg(quoted(value.typeName())));
    }

    // A single target takes the whole value. Several targets need a list of exactly that many
    // items, so for k, v over ['a', 1] binds k to 'a' and v to 1, while a three-item list raises.
    void bind(QHash<QString, Value>& frame, const std::vector<QString>& targets, const Value& value,
              int line) {
        if (targets.size() == 1) {
            frame.insert(targets.front(), value);
            return;
        }
        if (!value.isList())
            fail(line, QStringLiteral("cannot unpack %1 into %2 names")
                           .arg(quoted(value.typeName()))
                           .arg(targets.size()));
        const List& items = value.asList();
        if (items.size() != targets.size())
            fail(line, QStringLiteral("cannot unpack %1 values into %2 names")
                           .arg(items.size())
                           .arg(targets.size()));
        for (std::size_t i = 0; i < targets.size(); ++i)
            frame.insert(targets[i], items[i]);
    }

    // Evaluates the iterable once, drops the items the filter rejects, then renders the body for
    // each kept item in a fresh frame holding the targets and loop. loop.length and the index
    // fields count only kept items, and the else body runs when nothing is left after filtering.
    Flow renderFor(const Node& node, QString& out) {
        List items = iterate(eval(*node.expr), node.line);
        if (node.filter) {
            List kept;
            for (const Value& item : items) {
                // The filter sees the targets through a temporary frame that is popped right
                // after, so its bindings never leak; loop is not bound while filtering.
                m_frames.emplace_back();
                bind(m_frames.back(), node.targets, item, node.line);
                const bool keep = eval(*node.filter).truthy();
                m_frames.pop_back();
                if (keep)
                    kept.push_back(item);
            }
            items = std::move(kept);
        }
        if (items.empty())
            return render(node.elseBody, out);
        const qint64 length = qint64(items.size());
        ++m_loopDepth;
        Flow result = Flow::Normal;
        for (qint64 i = 0; i < length; ++i) {
            // Counts against a budget shared by all loops in this render, so nested loops of 1,000
            // by 1,001 items already exceed it.
            if (++m_iterations > maxLoopIterations)
                fail(node.line, QStringLiteral("the template loops too long"));
            Dict loop;
            loop.set(QStringLiteral("index"), i + 1);
            loop.set(QStringLiteral("index0"), i);
            loop.set(QStringLiteral("revindex"), length - i);
            loop.set(QStringLiteral("revindex0"), length - i - 1);
            loop.set(QStringLiteral("first"), i == 0);
            loop.set(QStringLiteral("last"), i == length - 1);
            loop.set(QStringLiteral("length"), length);
            // At the first and last items these are undefined values named after the field, so
            // they print as empty text.
            loop.set(QStringLiteral("previtem"),
                     i > 0 ? items[i - 1] : Value::undefined(QStringLiteral("previtem")));
            loop.set(QStringLiteral("nextitem"),
                     i + 1 < length ? items[i + 1] : Value::undefined(QStringLiteral("nextitem")));
            loop.set(
                QStringLiteral("cycle"),
                Value::function(QStringLiteral("cycle"), [i](const std::vector<Value>& args, const Kwargs&) {
                    if (args.empty())
                        throw TemplateError("loop.cycle() needs at least one value");
                    return args[std::size_t(i) % args.size()];
                }));
            // Each iteration gets a new frame, and that frame is popped after the iteration, so a
            // plain set inside the body is dropped. Values that must outlive an iteration have to
            // go through a namespace attribute.
            m_frames.emplace_back();
            bind(m_frames.back(), node.targets, items[i], node.line);
            m_frames.back().insert(QStringLiteral("loop"), Value(std::move(loop)));
            const Flow flow = render(node.body, out);
            m_frames.pop_back();
            // Continue needs no handling here: the body has already stopped, and the loop moves on
            // to the next item.
            if (flow == Flow::Break)
                break;
        }
        --m_loopDepth;
        return result;
    }

    // Attribute assignment writes through the namespace's shared Dict, so every Value holding that
    // namespace sees the change, even after the frame that ran the set is popped. Any other
    // assignment binds in the innermost frame.
    void assign(const Node& node, const Value& value) {
        if (!node.attribute.isEmpty()) {
            const Value target = lookup(node.targets.front());
            if (!target.isNamespace())
                fail(node.line,
                     QStringLiteral(
                         "cannot set an attribute of %1 '%2'; only namespace() objects can be changed")
                         .arg(target.typeName(), node.targets.front()));
            target.namespaceAttributes().set(node.attribute, value);
            return;
        }
        bind(m_frames.back(), node.targets, value, node.line);
    }

    // Returns a callable that closes over this renderer and the definition node. Its frame is
    // pushed on top of the caller's frames, and lookup walks every frame, so names other than the
    // parameters resolve through the caller's scopes.
    Value macro(const Node& node) {
        const Node* definition = &node;
        return Value::function(
            node.targets.front(), [this, definition](const std::vector<Value>& args, const Kwargs& kwargs) {
                const auto& parameters = definition->parameters;
                if (args.size() > parameters.size())
                    throw TemplateError(QStringLiteral("macro '%1' takes %2 arguments, %3 given")
                                            .arg(definition->targets.front())
                                            .arg(parameters.size())
                                            .arg(args.size())
                                            .toStdString());
                if (m_macroDepth >= maxMacroDepth)
                    throw TemplateError("macros nest too deeply");
                QHash<QString, Value> frame;
                for (std::size_t i = 0; i < parameters.size(); ++i) {
                    const auto& [name, defaultValue] = parameters[i];
                    // Defaults are evaluated at call time, before the macro frame is pushed, so
                    // they see the caller's scope. A parameter with neither an argument nor a
                    // default becomes an undefined value carrying its name.
                    if (i < args.size())
                        frame.insert(name, args[i]);
                    else
                        frame.insert(name, defaultValue ? eval(*defaultValue) : Value::undefined(name));
                }
                // Keyword arguments are inserted after the positional ones and replace them, so
                // m(1, a=2) with first parameter a binds a to 2; an unknown keyword throws.
                for (const auto& [key, value] : kwargs) {
                    const bool known = std::any_of(parameters.begin(), parameters.end(),
                                                   [&](const auto& p) { return p.first == key; });
                    if (!known)
                        throw TemplateError(QStringLiteral("macro '%1' has no parameter '%2'")
                                                .arg(definition->targets.front(), key)
                                                .toStdString());
                    frame.insert(key, value);
                }
                m_frames.push_back(std::move(frame));
                ++m_macroDepth;
                // The loop depth is reset so that break and continue inside the macro body cannot
                // reach the caller's loop. It is restored on both the normal and the exception
                // path, together with the macro depth and the frame.
                const int loopDepth = std::exchange(m_loopDepth, 0);
                QString out;
                try {
                    render(definition->body, out);
                } catch (...) {
                    m_loopDepth = loopDepth;
                    --m_macroDepth;
                    m_frames.pop_back();
                    throw;
                }
                m_loopDepth = loopDepth;
                --m_macroDepth;
                m_frames.pop_back();
                // The body's text becomes the macro's return value; its flow result is discarded.
                return Value(out);
            });
    }

    // Searches the innermost frame first, then the caller's variables, then the built-in globals.
    // A miss becomes an undefined value carrying the name for later error messages.
    Value lookup(const QString& name) const {
        for (auto frame = m_frames.rbegin(); frame != m_frames.rend(); ++frame) {
            const auto found = frame->constFind(name);
            if (found != frame->constEnd())
                return found.value();
        }
        if (const Value* value = m_variables.find(name))
            return *value;
        Value builtin = builtinGlobal(name);
        if (!builtin.isUndefined())
            return builtin;
        return Value::undefined(name);
    }

    // A plain TemplateError from an operator, a built-in or a called function gets this
    // expression's line. A LocatedError already has one, so nested evals rethrow it unchanged and
    // the innermost expression's line wins.
    Value eval(const Expr& expr) {
        try {
            return evalUnlocated(expr);
        } catch (const LocatedError&) {
            throw;
        } catch (const TemplateError& error) {
            fail(expr.line, QString::fromUtf8(error.what()));
        }
    }

    Value evalUnlocated(const Expr& expr) {
        switch (expr.type) {
        case Expr::Type::Literal:
            return expr.value;
        case Expr::Type::Name:
            return lookup(expr.name);
        case Expr::Type::ListLit: {
            List list;
            for (const ExprPtr& item : expr.items)
                list.push_back(eval(*item));
            return list;
        }
        case Expr::Type::DictLit: {
            Dict dict;
            // Items alternate between key and value, and keys must evaluate to strings. A repeated
            // key replaces the earlier value but keeps its position, because Dict::set updates in
            // place.
            for (std::size_t i = 0; i + 1 < expr.items.size(); i += 2) {
                const Value key = eval(*expr.items[i]);
                if (!key.isString())
                    throw TemplateError("dict keys must be strings, not " + key.typeName().toStdString());
                dict.set(key.asString(), eval(*expr.items[i + 1]));
            }
            return dict;
        }
        case Expr::Type::Attr:
            return getAttribute(eval(*expr.items[0]), expr.name);
        case Expr::Type::Item:
            // Missing keys and out-of-range indexes come back as undefined rather than throwing.
            return item(eval(*expr.items[0]), eval(*expr.items[1]));
        case Expr::Type::Slice: {
            const Value object = eval(*expr.items[0]);
            // An omitted part becomes the default Value, which is undefined, and sliceIndices
            // treats it like none.
            const auto part = [&](std::size_t i) { return expr.items[i] ? eval(*expr.items[i]) : Value(); };
            return slice(object, part(1), part(2), part(3));
        }
        case Expr::Type::Call: {
            const Value callee = eval(*expr.items[0]);
            // An undefined callee raises the undefined error for its name instead of the generic
            // not-callable message.
            if (callee.isUndefined())
                throwUndefined(callee);
            if (!callee.isCallable())
                throw TemplateError(quoted(callee.typeName()).toStdString() + " object is not callable");
            std::vector<Value> args;
            Kwargs kwargs;
            arguments(expr, 1, args, kwargs);
            return callee.asFunction()(args, kwargs);
        }
        case Expr::Type::Filter: {
            const Value value = eval(*expr.items[0]);
            std::vector<Value> args;
            Kwargs kwargs;
            arguments(expr, 1, args, kwargs);
            return applyFilter(expr.name, value, args, kwargs);
        }
        case Expr::Type::Test: {
            const Value value = eval(*expr.items[0]);
            std::vector<Value> args;
            Kwargs kwargs;
            arguments(expr, 1, args, kwargs);
            if (!kwargs.empty())
                throw TemplateError("tests take no keyword arguments");
            // Comparing with negate flips the result for the "is not" form.
            return applyTest(expr.name, value, args) != expr.negate;
        }
        case Expr::Type::Unary: {
            const Value value = eval(*expr.items[0]);
            if (value.isUndefined())
                throwUndefined(value);
            if (!isNumeric(value))
                throw TemplateError(QStringLiteral("bad operand type for unary %1: %2")
                                        .arg(expr.op, quoted(value.typeName()))
                                        .toStdString());
            // Unary plus turns a bool into an int, so +True is 1; minus does the same, so -True is
            // -1, while floats keep their type.
            if (expr.op == u"+")
                return value.isFloat() ? value : Value(value.asInt());
            return value.isFloat() ? Value(-value.asNumber()) : Value(-value.asInt());
        }
        case Expr::Type::Not:
            return !eval(*expr.items[0]).truthy();
        // And/or return one of their operand values rather than a bool, as in Python: '' or 'x'
        // gives 'x'. The right side is evaluated only when it is needed.
        case Expr::Type::And: {
            Value left = eval(*expr.items[0]);
            return left.truthy() ? eval(*expr.items[1]) : left;
        }
        case Expr::Type::Or: {
            Value left = eval(*expr.items[0]);
            return left.truthy() ? left : eval(*expr.items[1]);
        }
        case Expr::Type::Ternary:
            // items[1] is the condition, items[0] the value when it holds and items[2] the
            // optional else value; without an else the result is undefined and renders as empty
            // text.
            if (eval(*expr.items[1]).truthy())
                return eval(*expr.items[0]);
            return expr.items[2] ? eval(*expr.items[2]) : Value::undefined();
        case Expr::Type::Binary: {
            const Value left = eval(*expr.items[0]);
            const Value right = eval(*expr.items[1]);
            // ~ joins the str() forms, so undefined adds nothing and none adds "None": 1 ~ none
            // gives '1None'.
            if (expr.op == u"~")
                return left.str() + right.str();
            return arithmetic(expr.op, left, right);
        }
        case Expr::Type::Compare: {
            // a < b < c means a < b and b < c, each operand evaluated once.
            Value left = eval(*expr.items[0]);
            // Stops at the first false link without evaluating later operands, so in 1 < 0 < f()
            // the call to f never happens.
            for (std::size_t i = 0; i < expr.ops.size(); ++i) {
                Value right = eval(*expr.items[i + 1]);
                if (!compare(expr.ops[i], left, right).truthy())
                    return false;
                left = std::move(right);
            }
            return true;
        }
        }
        return {};
    }

    // Positional arguments are the items from index first onward, then the keyword arguments
    // follow in source order; all of them are evaluated before the call.
    void arguments(const Expr& expr, std::size_t first, std::vector<Value>& args, Kwargs& kwargs) {
        for (std::size_t i = first; i < expr.items.size(); ++i)
            args.push_back(eval(*expr.items[i]));
        for (const auto& [key, value] : expr.kwargs)
            kwargs.emplace_back(key, eval(*value));
    }

    // Indexes lists and strings by integer, with strings counted by code point, and dicts and
    // namespaces by string key; [-1] on 'abc' gives 'c'. A non-integer index on a sequence, a
    // missing key, an index out of range, or an index into any other kind yields undefined rather
    // than an error. Only an undefined object throws.
    static Value item(const Value& object, const Value& key) {
        switch (object.kind()) {
        case Value::Kind::Undefined:
            throwUndefined(object);
        case Value::Kind::List:
        case Value::Kind::String: {
            if (!isIntegral(key))
                return Value::undefined(key.str());
            const bool isString = object.isString();
            const std::u32string points = isString ? codePoints(object.asString()) : std::u32string();
            const qint64 length = isString ? qint64(points.size()) : qint64(object.asList().size());
            qint64 index = key.asInt();
            if (index < 0)
                index += length;
            if (index < 0 || index >= length)
                return Value::undefined(QStringLiteral("[%1]").arg(key.asInt()));
            if (isString)
                return fromCodePoints(std::u32string(1, points[std::size_t(index)]));
            return object.asList()[std::size_t(index)];
        }
        case Value::Kind::Dict:
        case Value::Kind::Namespace:
            if (key.isString()) {
                if (const Value* value = object.asDict().find(key.asString()))
                    return *value;
                return Value::undefined(key.asString());
            }
            return Value::undefined(key.str());
        default:
            return Value::undefined(key.str());
        }
    }

    // Strings slice by code point, so surrogate pairs are never split; lists slice by item, and
    // every other kind throws.
    static Value slice(const Value& object, const Value& start, const Value& stop, const Value& step) {
        if (object.isUndefined())
            throwUndefined(object);
        if (object.isString()) {
            const std::u32string points = codePoints(object.asString());
            std::u32string out;
            for (qint64 i : sliceIndices(qint64(points.size()), start, stop, step))
                out.push_back(points[std::size_t(i)]);
            return fromCodePoints(out);
        }
        if (object.isList()) {
            List out;
            for (qint64 i : sliceIndices(qint64(object.asList().size()), start, stop, step))
                out.push_back(object.asList()[std::size_t(i)]);
            return out;
        }
        throw TemplateError(quoted(object.typeName()).toStdString() + " object cannot be sliced");
    }

    const Dict& m_variables;
    // The scope stack, innermost last; the constructor creates the base frame.
    std::vector<QHash<QString, Value>> m_frames;
    int m_loopDepth = 0;
    int m_macroDepth = 0;
    // Total iterations across all loops in this render, checked against maxLoopIterations.
    qint64 m_iterations = 0;
};

} // namespace

Template::Template(const QString& source)
    : Template(source, Options{}) {}

// Parses once into a shared const tree, so copies of a Template share it and each render walks the
// same nodes.
Template::Template(const QString& source, Options options)
    : m_body(std::make_shared<const Body>(
          parseTemplate(source, ParseOptions{options.trimBlocks, options.lstripBlocks}))) {}

// A fresh Renderer for each call keeps frames, depths and the iteration count from carrying over
// between renders, or between threads rendering the same template.
QString Template::render(const Dict& variables) const {
    Renderer renderer(variables);
    return renderer.run(*m_body);
}

} // namespace marlek::jinja
