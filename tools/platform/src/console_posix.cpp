// POSIX: a program always has the standard streams its starter gave it,
// and its failures stay there.
#include "platform/console.hpp"

namespace platform {

void attach_to_console() {}

bool standard_error_is_seen() {
    return true;
}

void show_failure_box(const std::string&, const std::string&) {}

}  // namespace platform
