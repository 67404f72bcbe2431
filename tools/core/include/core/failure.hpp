// The two ways an operation ends without a result: a refusal carrying one
// finished sentence for the user, or a cancellation.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/failure.hpp"

namespace core {

// Every refusal: the system's calls below this layer raise the same type.
using platform::Failure;

// Raised when the cancel flag is found set; deliberately not a Failure, so
// callers can tell a cancellation from a refusal.
class CancelledError : public std::runtime_error {
public:
    static constexpr const char* MESSAGE = "Cancelled. No output image was created.";
    CancelledError() : std::runtime_error(MESSAGE) {}
};

}  // namespace core
