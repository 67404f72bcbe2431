#include <locale.h>

#include <initializer_list>

#include "platform/utf8_locale.hpp"

namespace platform {

namespace {

// Made once and kept for the life of the process; (locale_t)0 when the system has no UTF-8 locale,
// and then names that are not ASCII are refused by the reader with libarchive's own text.
locale_t utf8_locale() {
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
            if (const locale_t made = ::newlocale(LC_CTYPE_MASK, name, locale_t(0))) return made;
        return locale_t(0);
    }();
    return locale;
}

}  // namespace

Utf8ThreadLocale::Utf8ThreadLocale() {
    if (const locale_t locale = utf8_locale()) previous_ = ::uselocale(locale);
}

Utf8ThreadLocale::~Utf8ThreadLocale() {
    if (previous_ != nullptr) ::uselocale(static_cast<locale_t>(previous_));
}

}  // namespace platform
