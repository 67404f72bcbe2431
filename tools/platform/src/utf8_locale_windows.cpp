#include "platform/utf8_locale.hpp"

namespace platform {

// On Windows libarchive keeps every name as UTF-16 and converts it to UTF-8
// itself, whatever the thread's locale: nothing to change.
Utf8ThreadLocale::Utf8ThreadLocale() = default;
Utf8ThreadLocale::~Utf8ThreadLocale() = default;

}  // namespace platform
