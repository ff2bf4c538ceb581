#pragma once

// The real Qwen3 tokenizer files of the pinned reference package, and that package's own
// tokenizer run under node, which the tokenizer tests compare against.

#include "runtime/Tokenizer.h"

#include <QString>
#include <utility>
#include <vector>

namespace marlek::test {

// The folder holding the package's tokenizer.json and tokenizer_config.json.
QString qwen3TokenizerFolder();
// Our tokenizer built from that folder, loaded once per test process.
const Tokenizer& qwen3Tokenizer();

struct ReferenceRequest {
    std::vector<std::pair<QString, bool>> encode;          // text, add special tokens
    std::vector<std::pair<std::vector<int>, bool>> decode; // ids, skip special tokens
};

struct ReferenceAnswer {
    std::vector<std::vector<int>> encode;
    std::vector<QString> decode;
};

// Runs the reference package under node. Throws std::runtime_error with node's message when it
// fails.
ReferenceAnswer askReference(const ReferenceRequest& request);

} // namespace marlek::test
