#pragma once

#include <stdexcept>
#include <string>

namespace marlek::runtime {

// A model folder or one of its files cannot be used: missing or malformed files, tensors that
// disagree with the configuration, an architecture or quantization this runtime does not run.
// The message names the file or tensor and what is wrong with it.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace marlek::runtime
