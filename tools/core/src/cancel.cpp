/*
 * Turns a set cancel flag into an exception; null never cancels.
 */
#include "core/cancel.hpp"

#include "core/failure.hpp"

namespace core {

void checkpoint(const CancelFlag* cancel) {
    if (cancel != nullptr && cancel->is_set()) throw CancelledError();
}

}  // namespace core
