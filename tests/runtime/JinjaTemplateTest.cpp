/*
 * Checks a Jinja template engine against exact expected text. Each parameterised render case turns
 * a source string into output using one shared set of variables. Each error case checks that a
 * TemplateError's message contains a given fragment. The variables hold nested dicts, lists, none,
 * strings and numbers, so cases can probe attribute access, filters, tests, loops, scope and
 * whitespace control. Two plain tests check Python-style float printing and how QVariant values
 * become template values.
 */
#include "runtime/JinjaTemplate.h"

#include <QPoint>
#include <gtest/gtest.h>

using namespace marlek::jinja;

namespace {

// Parses and renders in one call, so parse-time and render-time TemplateErrors both reach the
// caller, and ErrorTest can catch either.
QString render(const QString& source, const Dict& variables = {}) {
    return Template(source).render(variables);
}

// name becomes the test instance's name, so it must be unique and use only letters, digits and
// underscores; expected is compared byte for byte as UTF-8.
struct RenderCase {
    const char* name;
    const char* source;
    const char* expected;
};

// Variables every case may use.
Dict sampleVariables() {
    // Two spaces on each side of content let trim and strip cases show what they remove.
    Dict message{{"role", "user"}, {"content", "  Hello World  "}};
    // Key order matters: loop_unpacking, keys(), values() and tojson expect city, days, metric in
    // insertion order, and days is an int while metric is a bool.
    Dict tool{{"type", "function"},
              {"function", Dict{{"name", "get_weather"},
                                {"parameters", Dict{{"city", "string"}, {"days", 3}, {"metric", true}}}}}};
    // text holds an empty field between commas for split; nothing is a real none, unlike missing,
    // which is simply absent and so undefined.
    return Dict{{"messages", List{Value(message), Value(Dict{{"role", "assistant"}, {"content", "Hi"}})}},
                {"tool", Value(tool)},
                {"words", List{"a", "b", "c", "d"}},
                {"empty", List{}},
                {"nothing", Value::none()},
                {"text", "a,b,,c"},
                {"n", 7},
                {"x", 2.5}};
}

// Each renderCases entry runs as one instance of RendersAsJinjaDoes.
class RenderTest : public testing::TestWithParam<RenderCase> {};

// The expected strings follow Jinja, not Python, where the two differ: 2 ** 3 ** 2 gives 64 and -2
// ** 2 gives 4. In loop_variables, the first word yields 104104: index 1, index0 0, revindex 4,
// first 1, last 0, length 4.
TEST_P(RenderTest, RendersAsJinjaDoes) {
    const RenderCase& c = GetParam();
    // Output goes through toStdString as UTF-8, so literals such as é or 中文 compare as bytes; the
    // source is printed when they differ.
    EXPECT_EQ(render(QString::fromUtf8(c.source), sampleVariables()).toStdString(), std::string(c.expected))
        << c.source;
}

// clang-format off
const RenderCase renderCases[] = {
    // Text, output and literals.
    {"text", "plain text", "plain text"},
    {"string_escapes", R"({{ 'a\nb\t' ~ "q\"uote" ~ '\u00e9' }})", "a\nb\tq\"uote\u00e9"},
    {"numbers", "{{ 1 + 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 1 / 4 }} {{ 2 ** 10 }} {{ 3 * 1.5 }}", "3 3 -4 1 2 0.25 1024 4.5"},
    {"python_str", "{{ none }} {{ true }} {{ False }} {{ [1, 'a', none] }} {{ {'k': 'v'} }} {{ 1e-05 }} {{ 10.0 }}", "None True False [1, 'a', None] {'k': 'v'} 1e-05 10.0"},
    {"undefined_prints_nothing", "[{{ missing }}]", "[]"},
    {"precedence", "{{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }} {{ 2 ** 3 ** 2 }} {{ -2 ** 2 }} {{ words|length - 1 }}", "7 9 64 4 3"},
    {"concat_tilde", "{{ 'n=' ~ n ~ ', x=' ~ x ~ missing }}", "n=7, x=2.5"},
    // Attribute and index access, slices.
    {"attribute_and_index", "{{ messages[0].role }} {{ messages[-1]['content'] }} {{ tool.function.parameters.days }}", "user Hi 3"},
    {"out_of_range_is_undefined", "{{ words[10] is defined }} {{ messages[0].missing is defined }}", "False False"},
    {"slices", "{{ words[::-1]|join }} {{ words[1:3]|join }} {{ words[:-1]|join }} {{ words[::2]|join }} {{ 'héllo'[1:4] }} {{ words[5:]|length }}", "dcba bc abc ac éll 0"},
    {"string_index_by_code_point", "{{ '😀x'[1] }} {{ '😀x'|length }}", "x 2"},
    // Conditions.
    {"if_elif_else", "{% for i in [1, 2, 3] %}{% if i == 1 %}one{% elif i == 2 %}two{% else %}many{% endif %};{% endfor %}", "one;two;many;"},
    {"and_or_not", "{{ 0 or 'x' }} {{ 'a' and 'b' }} {{ not empty }} {{ not (1 and 0) }} {{ nothing or [] }}", "x b True True []"},
    {"in_and_not_in", "{{ 'b' in words }} {{ 'z' not in words }} {{ 'ell' in 'hello' }} {{ 'role' in messages[0] }} {{ 'x' in messages[0] }}", "True True True True False"},
    {"comparisons", "{{ 1 < 2 <= 2 }} {{ 1 < 3 > 2 }} {{ 'a' < 'b' }} {{ 1 == 1.0 }} {{ true == 1 }} {{ [1, 2] == [1, 2] }} {{ none == none }} {{ 'a' != 'a' }}", "True True True True True True True False"},
    {"ternary", "{{ 'yes' if n > 5 else 'no' }} {{ 'a' if false else 'b' if true else 'c' }} [{{ 'x' if false }}]", "yes b []"},
    // Loops.
    {"loop_variables", "{% for w in words %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.first|int }}{{ loop.last|int }}{{ loop.length }} {% endfor %}", "104104 213004 322004 431014 "},
    {"loop_over_reversed_messages", "{% for m in messages[::-1] %}{{ (messages|length - 1) - loop.index0 }}:{{ m.role }} {% endfor %}", "1:assistant 0:user "},
    {"loop_else_and_filter", "{% for w in empty %}x{% else %}none{% endfor %} {% for w in words if w != 'b' %}{{ w }}{{ loop.index }}{% endfor %}", "none a1c2d3"},
    {"loop_break_continue", "{% for w in words %}{% if w == 'b' %}{% continue %}{% endif %}{% if w == 'd' %}{% break %}{% endif %}{{ w }}{% endfor %}", "ac"},
    {"loop_unpacking", "{% for k, v in tool.function.parameters.items() %}{{ k }}={{ v }};{% endfor %}", "city=string;days=3;metric=True;"},
    {"loop_over_dict_and_string", "{% for k in tool %}{{ k }},{% endfor %} {% for c in 'héy' %}[{{ c }}]{% endfor %}", "type,function, [h][é][y]"},
    {"loop_cycle_and_neighbours", "{% for w in words %}{{ loop.cycle('+', '-') }}{{ loop.previtem|default('^') }}{% endfor %}", "+^-a+b-c"},
    // Assignment and scope.
    {"set_and_loop_scope", "{% set a = 1 %}{% for w in words %}{% set a = 2 %}{% endfor %}{{ a }}", "1"},
    {"namespace_crosses_loops", "{% set ns = namespace(count=0, found=false) %}{% for w in words %}{% set ns.count = ns.count + 1 %}{% if w == 'c' %}{% set ns.found = true %}{% endif %}{% endfor %}{{ ns.count }} {{ ns.found }}", "4 True"},
    {"set_tuple_and_block", "{% set a, b = 1, 2 %}{% set body %}<{{ a + b }}>{% endset %}{{ body }}", "<3>"},
    {"set_loop_variable_inside_loop", "{% for t in [tool] %}{% if t.function %}{% set t = t.function %}{% endif %}{{ t.name }}{% endfor %}", "get_weather"},
    {"macro", "{% macro greet(name, punctuation='!') %}Hi {{ name }}{{ punctuation }}{% endmacro %}{{ greet('Ann') }} {{ greet('Bo', punctuation='?') }}", "Hi Ann! Hi Bo?"},
    // String methods.
    {"string_methods", "{{ 'Abc'.upper() }} {{ 'Abc'.lower() }} {{ 'abc'.startswith('ab') }} {{ 'abc'.endswith(('x', 'c')) }} {{ 'a-b'.replace('-', '+') }} {{ 'aaa'.replace('a', 'b', 2) }} {{ 'hello world'.title() }} {{ 'hELLO'.capitalize() }}", "ABC abc True True a+b bba Hello World Hello"},
    {"split", "{{ text.split(',') }} {{ '  a  b '.split() }} {{ text.split(',', 1) }} {{ 'x</think>y</think>z'.split('</think>')[-1] }}", "['a', 'b', '', 'c'] ['a', 'b'] ['a', 'b,,c'] z"},
    {"strip_family", "[{{ messages[0].content.strip() }}] [{{ '\n\nx\n'.lstrip('\n') }}] [{{ 'x\n\n'.rstrip('\n') }}] [{{ 'xxaxx'.strip('x') }}] [{{ '\u3000a\u00a0'.strip() }}]", "[Hello World] [x\n] [x] [a] [a]"},
    // Filters.
    {"length_and_count", "{{ words|length }} {{ 'héllo'|length }} {{ tool|count }} {{ missing|length }}", "4 5 2 0"},
    {"trim_join_default", "[{{ messages[0].content|trim }}] {{ words|join(', ') }} {{ missing|default('dflt') }} {{ ''|default('e', true) }} {{ nothing|default('kept') }}", "[Hello World] a, b, c, d dflt e None"},
    {"case_filters", "{{ 'MiXed'|upper }} {{ 'MiXed'|lower }} {{ 'word'|capitalize }}", "MIXED mixed Word"},
    {"conversion_filters", "{{ '42'|int + 1 }} {{ 'x'|int }} {{ 3.9|int }} {{ '2.5'|float }} {{ 5|string ~ '!' }} {{ 'ab'|list }}", "43 0 3 2.5 5! ['a', 'b']"},
    {"sequence_filters", "{{ words|first }} {{ words|last }} {{ words|reverse|join }} {{ tool.function.parameters|items|first }}", "a d dcba ['city', 'string']"},
    {"map_select", "{{ messages|map(attribute='role')|join(',') }} {{ messages|selectattr('role', 'equalto', 'user')|map(attribute='content')|map('trim')|join }} {{ [0, 1, 2, 3]|select('odd')|list }} {{ [1, none, 2]|reject('none')|list }}", "user,assistant Hello World [1, 3] [1, 2]"},
    {"tojson", "{{ tool|tojson }}", R"({"type": "function", "function": {"name": "get_weather", "parameters": {"city": "string", "days": 3, "metric": true}}})"},
    {"tojson_escapes_and_indent", R"({{ {'q': 'say "hi"\n', 'u': '中文', 'n': none, 'l': [1.5, false]}|tojson }}|{{ {'a': [1], 'b': {}}|tojson(indent=2) }})",
     "{\"q\": \"say \\\"hi\\\"\\n\", \"u\": \"中文\", \"n\": null, \"l\": [1.5, false]}|{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}"},
    // Tests.
    {"tests", "{{ missing is defined }} {{ n is defined }} {{ nothing is none }} {{ text is string }} {{ n is string }} {{ false is false }} {{ 0 is false }} {{ true is true }} {{ tool is mapping }} {{ words is mapping }} {{ words is iterable }} {{ n is iterable }}",
     "False True True True False True False True True False True False"},
    {"negated_and_argument_tests", "{{ nothing is not none }} {{ n is not string }} {{ 6 is divisibleby 3 }} {{ n is odd }} {{ n is even }} {{ x is number }} {{ n is integer }} {{ x is float }}", "False True True True False True True True"},
    {"dict_methods", "{{ tool.get('type') }} {{ tool.get('nope', 'fallback') }} {{ tool.get('nope') }} {{ tool.function.parameters.keys()|list }} {{ tool.function.parameters.values()|list }}", "function fallback None ['city', 'days', 'metric'] ['string', 3, True]"},
    {"globals", "{{ range(3)|list }} {{ range(1, 7, 2)|list }} {{ dict(a=1)|tojson }}", "[0, 1, 2] [1, 3, 5] {\"a\": 1}"},
    // Whitespace control.
    {"strip_markers", "a  {{- 'b' -}}  c\n  {%- if true -%}\n  d  {%- endif %}", "abcd"},
    {"trim_and_lstrip_blocks", "<ul>\n  {% for w in ['x', 'y'] %}\n  <li>{{ w }}</li>\n  {% endfor %}\n</ul>", "<ul>\n  <li>x</li>\n  <li>y</li>\n</ul>"},
    {"plus_keeps_whitespace", "a\n  {%+ if true %}b{% endif +%}\nc", "a\n  b\nc"},
    {"comments", "a{# a comment with {{ braces }} #}b\n  {#- stripped -#}\n c", "abc"},
    {"braces_inside_tags", "{{ {'a': {'b': 1}}['a']['b'] }} {{ '}}' }} {% set s = '%}' %}{{ s }}", "1 }} %}"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Jinja, RenderTest, testing::ValuesIn(renderCases),
                         [](const testing::TestParamInfo<RenderCase>& info) {
                             // Names each instance after its case, which gives readable test names
                             // such as Jinja/RenderTest.slices.
                             return std::string(info.param.name);
                         });

// message only has to appear somewhere in the error's text, so prefixes such as the line number
// can be checked or left out.
struct ErrorCase {
    const char* name;
    const char* source;
    const char* message; // a part of the error's text
};

// Covers parse errors and render-time guards. range(100000000) is refused, 2000 × 2000 = 4,000,000
// nested iterations trip the loop budget, 100 writes of a 1,000,000-character string (100,000,000
// characters) trip the output budget, and a macro calling itself trips the nesting limit.
class ErrorTest : public testing::TestWithParam<ErrorCase> {};

// FAIL() ends the test if render returns normally; an exception other than TemplateError escapes
// the catch and gtest reports it as a failure.
TEST_P(ErrorTest, FailsWithAClearMessage) {
    const ErrorCase& c = GetParam();
    try {
        render(QString::fromUtf8(c.source), sampleVariables());
        FAIL() << "no error for " << c.source;
    } catch (const TemplateError& error) {
        // Searches by substring, so the error text may carry more context than the fragment
        // checked.
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

// clang-format off
const ErrorCase errorCases[] = {
    // Malformed templates fail while parsing, naming the line.
    {"unclosed_if", "line one\n{% if true %}x", "line 2: 'if' is never closed by 'endif'"},
    {"unclosed_for", "{% for x in words %}", "'for' is never closed by 'endfor'"},
    {"stray_end", "{% endfor %}", "'endfor' without a matching opening tag"},
    {"unknown_tag", "{% include 'x' %}", "unknown tag 'include'"},
    {"unclosed_expression", "{{ 1 + ", "never closed"},
    {"unclosed_string", "{{ 'abc }}", "a string opened here is never closed"},
    {"unclosed_comment", "{# note", "a comment opened here is never closed"},
    {"bad_token", "\n\n{{ a $ b }}", "line 3: unexpected character '$'"},
    {"trailing_tokens", "{{ a b }}", "unexpected 'b'"},
    {"unknown_filter", "{{ words|shuffle }}", "unknown filter 'shuffle'"},
    {"unknown_test", "{{ n is prime }}", "unknown test 'prime'"},
    {"missing_in", "{% for x words %}{% endfor %}", "expected 'in'"},
    {"empty_expression", "{{ }}", "an empty expression"},
    // Faults met while rendering name the line too.
    {"raise_exception", "a\n{{ raise_exception('No user query found in messages.') }}", "line 2: No user query found in messages."},
    {"attribute_of_undefined", "{{ missing.attr }}", "'missing' is undefined"},
    {"arithmetic_on_undefined", "{{ missing + 1 }}", "'missing' is undefined"},
    {"type_mismatch", "{{ 'a' + 1 }}", "unsupported operand types for +: 'string' and 'integer'"},
    {"division_by_zero", "{{ 1 / 0 }}", "division by zero"},
    {"set_attribute_of_non_namespace", "{% set d = {} %}{% set d.x = 1 %}", "only namespace() objects can be changed"},
    {"not_callable", "{{ n() }}", "is not callable"},
    {"not_iterable", "{% for x in n %}{% endfor %}", "'integer' is not iterable"},
    {"bad_unpack", "{% for a, b in words %}{% endfor %}", "cannot unpack"},
    {"tojson_of_undefined", "{{ missing|tojson }}", "cannot be written as JSON"},
    {"wrong_argument", "{{ words|join(sep=',') }}", "join has no argument 'sep'"},
    {"huge_range", "{{ range(100000000)|length }}", "range() is too long"},
    {"runaway_loops", "{% for a in range(2000) %}{% for b in range(2000) %}{% endfor %}{% endfor %}", "the template loops too long"},
    {"runaway_output", "{% set s = 'x' * 1000000 %}{% for a in range(100) %}{{ s }}{% endfor %}", "the template writes too much"},
    {"runaway_macro", "{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}", "macros nest too deeply"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Jinja, ErrorTest, testing::ValuesIn(errorCases),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                             // Same naming as the render cases, which gives instances such as
                             // Jinja/ErrorTest.unclosed_if.
                             return std::string(info.param.name);
                         });

// Expects Python's repr: the shortest digits that round-trip, and always a decimal point or an
// exponent, as in 1.0. Exponent form is used below 1e-4 and from 1e16 up, with a sign and at least
// two digits: 1e-05, 1e+16, 1.5e+300.
TEST(JinjaValueTest, FloatsPrintAsPythonDoes) {
    const std::pair<double, const char*> cases[] = {{0.1, "0.1"},
                                                    {1.0, "1.0"},
                                                    {-0.0, "-0.0"},
                                                    {1e-05, "1e-05"},
                                                    {0.0001, "0.0001"},
                                                    {1e16, "1e+16"},
                                                    {123456789012345.6, "123456789012345.6"},
                                                    {1.5e300, "1.5e+300"},
                                                    {2.0 / 3.0, "0.6666666666666666"}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(pythonFloatRepr(value).toStdString(), expected);
}

TEST(JinjaValueTest, VariantsBecomeTemplateValues) {
    // QVariantMap sorts its keys, so toJson shows content, count, role, score, tags alphabetically
    // whatever order the literal uses.
    QVariantMap message{
        {"role", "user"}, {"content", "hi"}, {"count", 2}, {"score", 0.5}, {"tags", QStringList{"a", "b"}}};
    const Value value = Value::fromVariant(message);
    ASSERT_TRUE(value.isDict());
    // The numeric kind survives conversion: 2 stays Int and 0.5 becomes Float, so tojson prints 2
    // rather than 2.0.
    EXPECT_EQ(value.asDict().find("count")->kind(), Value::Kind::Int);
    EXPECT_EQ(value.asDict().find("score")->kind(), Value::Kind::Float);
    EXPECT_EQ(value.toJson().toStdString(),
              R"({"content": "hi", "count": 2, "role": "user", "score": 0.5, "tags": ["a", "b"]})");
    // A null-pointer variant becomes none, while an invalid QVariant becomes undefined, the same
    // split as nothing versus missing in the render cases.
    EXPECT_TRUE(Value::fromVariant(QVariant::fromValue(nullptr)).isNone());
    EXPECT_TRUE(Value::fromVariant(QVariant()).isUndefined());
    // A QPoint has no template counterpart, so the conversion throws TemplateError.
    EXPECT_THROW(Value::fromVariant(QVariant::fromValue(QPoint(1, 2))), TemplateError);
}

} // namespace
