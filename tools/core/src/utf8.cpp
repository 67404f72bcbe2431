#include "core/utf8.hpp"

#include <unicode/utf8.h>

#include "core/failure.hpp"

namespace core {

void require_utf8(std::string_view bytes, const std::string& source) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = std::int32_t(bytes.size());
    if (bytes.size() > std::size_t(INT32_MAX)) throw Failure(source + " is too large to read as text.");
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0)
            throw Failure(source + " is not valid UTF-8 text (bad byte at position " + std::to_string(start) + ").");
    }
}

}  // namespace core
