// What a test most often asks of code that must refuse: the one sentence it refused with.
#pragma once

#include <string>

#include "core/cancel.hpp"
#include "core/failure.hpp"

namespace test_kit {

// The message of what `run` throws (a Failure or a cancellation), or "" when it returns.
template <class Run>
std::string failure_of(Run&& run) {
    try {
        run();
    } catch (const core::Failure& failure) {
        return failure.what();
    } catch (const core::CancelledError& cancelled) {
        return cancelled.what();
    }
    return "";
}

}  // namespace test_kit
