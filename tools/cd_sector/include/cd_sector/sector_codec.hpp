// The Mode 2 Form 1 sector codec: regenerates the EDC and the P and Q parity
// of a 2,336-byte stored sector (the 2,352-byte sector of ECMA-130 without its
// 12 sync bytes and 4 header bytes). Nothing here corrects errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"

namespace cd_sector {

// Field layout of a stored sector; each field stands 16 bytes later in the full sector.
inline constexpr std::size_t SUBHEADER_OFFSET = 0;
inline constexpr std::size_t SUBHEADER_BYTES = 4;
inline constexpr std::size_t SUBHEADER_COPY_OFFSET = SUBHEADER_OFFSET + SUBHEADER_BYTES;
inline constexpr std::size_t SUBMODE_OFFSET = SUBHEADER_OFFSET + 2;
inline constexpr std::size_t USER_OFFSET = SUBHEADER_COPY_OFFSET + SUBHEADER_BYTES;
inline constexpr std::size_t USER_BYTES = 2048;
inline constexpr std::size_t EDC_OFFSET = USER_OFFSET + USER_BYTES;
inline constexpr std::size_t EDC_BYTES = 4;
inline constexpr std::size_t ECC_P_OFFSET = EDC_OFFSET + EDC_BYTES;
inline constexpr std::size_t ECC_P_BYTES = 172;
inline constexpr std::size_t ECC_Q_OFFSET = ECC_P_OFFSET + ECC_P_BYTES;
inline constexpr std::size_t ECC_Q_BYTES = 104;
inline constexpr std::size_t SECTOR_BYTES = ECC_Q_OFFSET + ECC_Q_BYTES;
static_assert(EDC_OFFSET == 2056 && ECC_P_OFFSET == 2060 && ECC_Q_OFFSET == 2232 && SECTOR_BYTES == 2336);

// Form 1 parity treats the 4-byte header (address and mode) as zero.
inline constexpr std::size_t HEADER_BYTES = 4;
// Submode bit that marks a Form 2 sector.
inline constexpr std::uint8_t FORM2_FLAG = 0x20;

// CRC table of the ECMA-130 EDC, polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1) reflected.
inline constexpr std::array<std::uint32_t, 256> EDC = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t value = 0; value < 256; ++value) {
        std::uint32_t crc = value;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
        table[value] = crc;
    }
    return table;
}();

// Multiplication by alpha in GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1.
inline constexpr std::array<std::uint8_t, 256> FORWARD = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value)
        table[value] = std::uint8_t((value << 1) ^ ((value & 0x80) ? 0x11D : 0));
    return table;
}();

// Division by alpha + 1: inverts value -> value XOR FORWARD[value], a bijection on bytes.
inline constexpr std::array<std::uint8_t, 256> BACKWARD = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) table[value ^ FORWARD[value]] = std::uint8_t(value);
    return table;
}();

// The 32-bit EDC of `data`: initial value 0, no final inversion.
std::uint32_t edc(core::ByteView data);

// One parity block of the Reed-Solomon product-like code: 2 * major_count bytes
// for `data` of at least major_count * minor_count bytes.
core::Bytes parity(core::ByteView data, std::size_t major_count, std::size_t minor_count, std::size_t major_mult,
                   std::size_t minor_inc);

// What the parity covers and holds: the 4-byte header, then a stored sector.
inline constexpr std::size_t PARITY_BLOCK_BYTES = HEADER_BYTES + SECTOR_BYTES;
// The P and Q parity's place in a parity block.
inline constexpr std::size_t PARITY_AT = HEADER_BYTES + ECC_P_OFFSET;

// Computes the P parity of `block`'s bytes before it, then the Q parity of
// those and P, and writes both in place (ECMA-130 Annex A).
void write_parity(std::span<std::uint8_t, PARITY_BLOCK_BYTES> block);

// True for exactly 2,336 bytes whose subheader copies agree and whose submode has no Form 2 flag.
bool is_form1(core::ByteView raw);

// `raw` with its EDC, P and Q recomputed; fails with "Expected MODE2/2336 Form 1 sector."
// for anything that is not a Form 1 sector.
core::Bytes repair(core::ByteView raw);

}  // namespace cd_sector
