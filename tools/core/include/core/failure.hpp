// The two ways an operation ends without a result: a refusal carrying one
// finished sentence for the user, or a cancellation.
#pragma once

#include <stdexcept>
#include <string>

namespace core {

// Every refusal. Its what() is shown to the user unchanged.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// Raised when the cancel flag is found set; deliberately not a Failure, so
// callers can tell a cancellation from a refusal.
class CancelledError : public std::runtime_error {
public:
    static constexpr const char* MESSAGE = "Cancelled. No output image was created.";
    CancelledError() : std::runtime_error(MESSAGE) {}
};

}  // namespace core
