// Byte strings and the fixed-width integer helpers that every disc layout uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Callers check bounds before reading; these only assemble the bytes.
inline std::uint32_t read_le32(ByteView data, std::size_t at) {
    return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
           std::uint32_t(data[at + 3]) << 24;
}
inline std::uint32_t read_be32(ByteView data, std::size_t at) {
    return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 | std::uint32_t(data[at + 2]) << 8 |
           std::uint32_t(data[at + 3]);
}
inline std::uint16_t read_le16(ByteView data, std::size_t at) {
    return std::uint16_t(data[at] | data[at + 1] << 8);
}
inline void write_le32(std::span<std::uint8_t> data, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) data[at + i] = std::uint8_t(value >> (8 * i));
}
inline void write_be32(std::span<std::uint8_t> data, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) data[at + i] = std::uint8_t(value >> (8 * (3 - i)));
}
// `value` as `width` bytes, most significant first: the 16-, 24-, 32-, 48- and 64-bit fields of big-endian formats.
inline void write_be(std::span<std::uint8_t> data, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) data[at + i] = std::uint8_t(value >> (8 * (width - 1 - i)));
}
inline void write_le16(std::span<std::uint8_t> data, std::size_t at, std::uint16_t value) {
    data[at] = std::uint8_t(value);
    data[at + 1] = std::uint8_t(value >> 8);
}
// ISO 9660 both-endian 32-bit field: little-endian copy, then big-endian copy.
inline void write_both32(std::span<std::uint8_t> data, std::size_t at, std::uint32_t value) {
    write_le32(data, at, value);
    write_be32(data, at + 4, value);
}

// ceil(size / unit) for a positive unit.
constexpr std::uint64_t blocks_for(std::uint64_t size, std::uint64_t unit) {
    return (size + unit - 1) / unit;
}

}  // namespace core
