// Fuzzes the hexadecimal byte text decoder: it either decodes or refuses with a Failure.
#include <cctype>
#include <string>

#include "core/failure.hpp"
#include "core/hex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const core::Bytes bytes = core::decode_hex(text);
        // Whatever decodes must encode back to the same digits, white space aside.
        std::string digits;
        for (char c : text)
            if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(char(std::tolower(c)));
        if (core::encode_hex(bytes) != digits) __builtin_trap();
    } catch (const core::Failure&) {
    }
    return 0;
}
