#include "disc_archive/utf8_names.hpp"

namespace disc_archive {

// On Windows libarchive keeps every name as UTF-16 and converts it to UTF-8
// itself, whatever the thread's locale: nothing to change.
Utf8Names::Utf8Names() = default;
Utf8Names::~Utf8Names() = default;

}  // namespace disc_archive
