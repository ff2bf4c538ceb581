#pragma once

#include <stdexcept>

namespace marlek {

// The tokenizer files of a model folder could not be read or hold something this tokenizer cannot
// follow. The message names the file and what is wrong with it.
class TokenizerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The model folder has no chat template: neither "chat_template" in tokenizer_config.json nor a
// chat_template.jinja file. The engine turns this into the runtime's own error.
class NoChatTemplateError : public TokenizerError {
public:
    NoChatTemplateError()
        : TokenizerError("the model folder has no chat template") {}
};

// A chat template could not be parsed or rendered (including the template's own
// raise_exception). The message names the template line.
class ChatTemplateError : public TokenizerError {
public:
    using TokenizerError::TokenizerError;
};

} // namespace marlek
