// POSIX: a program always has the standard streams its starter gave it.
#include "core/console.hpp"

namespace core {

void attach_to_console() {}

}  // namespace core
