/*
 * Converts between bytes and hexadecimal text; decoding takes one pair of digits per step, and the
 * first bad one ends it with a Failure.
 */
#include "core/hex.hpp"

#include "core/failure.hpp"

namespace core {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

Bytes decode_hex(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        // White space may stand between pairs, not inside one: "4 1" fails below because its low
        // digit is -1, while "414" fails here.
        if (i + 1 >= text.size()) throw Failure("Hexadecimal byte text ends in the middle of a byte.");
        const int high = digit_value(text[i]);
        const int low = digit_value(text[i + 1]);
        if (high < 0 || low < 0) throw Failure("Byte text is not hexadecimal.");
        // "a3" gives 10 << 4 | 3, which is 163.
        out.push_back(std::uint8_t(high << 4 | low));
        i += 2;
    }
    return out;
}

std::string encode_hex(ByteView data) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0xF]);
    }
    return out;
}

}  // namespace core
