/*
 * Compares the little-endian word with the big-endian one four bytes later: 01 00 00 00 00 00 00
 * 01 gives 1.
 */
#include "iso9660/layout.hpp"

#include <string>

#include "core/failure.hpp"

namespace iso9660 {

std::uint32_t read_both32(core::ByteView data, std::size_t at, std::string_view mismatch) {
    const std::uint32_t little = core::read_le32(data, at);
    if (little != core::read_be32(data, at + BIG_ENDIAN_COPY)) throw core::Failure(std::string(mismatch));
    return little;
}

}  // namespace iso9660
