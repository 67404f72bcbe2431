// A refusal: the one way an operation, from a system call up to the engine,
// ends without a result other than a cancellation.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Every refusal. Its what() is one finished sentence, shown to the user unchanged.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace platform
