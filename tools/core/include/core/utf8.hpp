// Strict UTF-8 for text read from files, and Unicode white space.
#pragma once

#include <string>
#include <string_view>

namespace core {

// What some editors put before UTF-8 text: U+FEFF encoded.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The code points of `bytes`; fails with a sentence naming `source` and the
// first bad byte unless `bytes` is well-formed UTF-8.
std::u32string decode_utf8(std::string_view bytes, const std::string& source);

// Fails like decode_utf8 unless `bytes` is well-formed UTF-8.
void require_utf8(std::string_view bytes, const std::string& source);

// Unicode white space of any kind: a tab, a no-break space, an ideographic space.
bool is_white_space(char32_t c);

// True when `utf8` is well-formed and holds nothing but white space.
bool is_blank(std::string_view utf8);

}  // namespace core
