#pragma once

#include "runtime/JinjaValue.h"

#include <QString>
#include <memory>

namespace marlek::jinja {

struct Node;

// A template in the subset of Jinja that model chat templates are written in: text, {{ }},
// {% if/elif/else %}, {% for %} (with loop.*, an item filter, else, break and continue),
// {% set %} (names, tuples, namespace attributes, blocks), {% macro %}, {# #}, whitespace
// control with "-" and "+", literals, attribute and index access, slices, calls, filters, tests
// and Python's operators. Parsing happens once; rendering is read-only and may run on any
// thread.
class Template {
public:
    struct Options {
        // Jinja's trim_blocks and lstrip_blocks, both on as model chat templates expect.
        bool trimBlocks = true;
        bool lstripBlocks = true;
    };

    // Parses the template. Throws TemplateError ("line N: ...") for a malformed one.
    explicit Template(const QString& source);
    Template(const QString& source, Options options);

    // Renders with the given variables. Throws TemplateError for a fault met while rendering and
    // for raise_exception() in the template.
    QString render(const Dict& variables) const;

private:
    std::shared_ptr<const std::vector<std::unique_ptr<Node>>> m_body;
};

} // namespace marlek::jinja
