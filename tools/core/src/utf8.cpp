/*
 * Checks and decodes UTF-8 with ICU's macros and answers questions about white space. The other
 * text functions go through decode_utf8, whose Failure names the source and the position of the
 * bad sequence.
 */
#include "core/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "core/failure.hpp"

namespace core {

std::u32string decode_utf8(std::string_view bytes, const std::string& source) {
    // U8_NEXT is given 32-bit signed indexes here, so a longer text could not be addressed.
    if (bytes.size() > std::size_t(INT32_MAX)) throw Failure(source + " is too large to read as text.");
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = std::int32_t(bytes.size());
    std::u32string text;
    text.reserve(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        // U8_NEXT moves i past what it read, so the start is kept for the message: "a" followed by
        // a stray 0xFF reports position 1.
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0)
            throw Failure(source + " is not valid UTF-8 text (bad byte at position " + std::to_string(start) + ").");
        text.push_back(char32_t(c));
    }
    return text;
}

void require_utf8(std::string_view bytes, const std::string& source) {
    decode_utf8(bytes, source);
}

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(UChar32(c));
}

bool is_blank(std::string_view utf8) {
    try {
        const std::u32string text = decode_utf8(utf8, "text");
        return std::all_of(text.begin(), text.end(), is_white_space);
    } catch (const Failure&) {
        // Malformed text counts as not blank, while empty text is blank.
        return false;
    }
}

}  // namespace core
