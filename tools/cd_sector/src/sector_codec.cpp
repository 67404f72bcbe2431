/*
 * Byte-wise table loops produce the EDC and the parity, and repair chains them. It checks the
 * sector, copies it, stores the EDC, then lays the copy behind a zero header so that write_parity
 * can run parity twice. The order is fixed because each stage covers the one before: P reads the
 * stored EDC, and Q reads P.
 */
#include "cd_sector/sector_codec.hpp"

#include <algorithm>

#include "core/failure.hpp"

namespace cd_sector {
namespace {

// Geometry of the two parity blocks (ECMA-130 Annex A): P covers the header and
// bytes up to the EDC as 43 columns of 24 words; Q covers that plus P as 26
// diagonals of 43 words.
constexpr std::size_t P_INPUT = HEADER_BYTES + ECC_P_OFFSET;
constexpr std::size_t Q_INPUT = HEADER_BYTES + ECC_Q_OFFSET;
constexpr std::size_t P_MAJOR = 86, P_MINOR = 24, P_MULT = 2, P_INC = 86;
constexpr std::size_t Q_MAJOR = 52, Q_MINOR = 43, Q_MULT = 86, Q_INC = 88;
static_assert(P_INPUT == PARITY_AT && Q_INPUT + ECC_Q_BYTES == PARITY_BLOCK_BYTES);
static_assert(P_MAJOR * P_MINOR == P_INPUT && 2 * P_MAJOR == ECC_P_BYTES);
static_assert(Q_MAJOR * Q_MINOR == Q_INPUT && 2 * Q_MAJOR == ECC_Q_BYTES);

}  // namespace

std::uint32_t edc(core::ByteView data) {
    std::uint32_t crc = 0;
    for (const std::uint8_t value : data) crc = (crc >> 8) ^ EDC[(crc ^ value) & 0xFF];
    return crc;
}

core::Bytes parity(core::ByteView data, std::size_t major_count, std::size_t minor_count, std::size_t major_mult,
                   std::size_t minor_inc) {
    const std::size_t size = major_count * minor_count;
    core::Bytes result(2 * major_count, 0);
    for (std::size_t major = 0; major < major_count; ++major) {
        // Majors come in pairs, one for each byte of a 16-bit word: major / 2 picks the word and
        // major & 1 the byte. Major 3 starts at 1 * 2 + 1 = 3 for P and at 1 * 86 + 1 = 87 for Q.
        std::size_t index = (major / 2) * major_mult + (major & 1);
        std::uint8_t a = 0, b = 0;
        for (std::size_t minor = 0; minor < minor_count; ++minor) {
            const std::uint8_t value = data[index];
            index += minor_inc;
            // One subtraction is enough, because index was below size and minor_inc is smaller
            // than size in both geometries.
            if (index >= size) index -= size;
            a = FORWARD[a ^ value];
            b ^= value;
        }
        // The parity bytes p0 and p1 must satisfy p0 ^ p1 = b and alpha * (a ^ p0) ^ p1 = 0.
        // Adding the two gives p0 * (alpha + 1) = alpha * a ^ b, which BACKWARD divides out.
        a = BACKWARD[FORWARD[a] ^ b];
        result[major] = a;
        result[major + major_count] = a ^ b;
    }
    return result;
}

void write_parity(std::span<std::uint8_t, PARITY_BLOCK_BYTES> block) {
    // P reads the bytes before it; Q reads them again with P in place.
    const core::Bytes p = parity(core::ByteView(block.data(), P_INPUT), P_MAJOR, P_MINOR, P_MULT, P_INC);
    std::copy(p.begin(), p.end(), block.begin() + P_INPUT);
    const core::Bytes q = parity(core::ByteView(block.data(), Q_INPUT), Q_MAJOR, Q_MINOR, Q_MULT, Q_INC);
    std::copy(q.begin(), q.end(), block.begin() + Q_INPUT);
}

bool is_form1(core::ByteView raw) {
    return raw.size() == SECTOR_BYTES &&
           std::equal(raw.begin() + SUBHEADER_OFFSET, raw.begin() + SUBHEADER_OFFSET + SUBHEADER_BYTES,
                      raw.begin() + SUBHEADER_COPY_OFFSET) &&
           (raw[SUBMODE_OFFSET] & FORM2_FLAG) == 0;
}

core::Bytes repair(core::ByteView raw) {
    if (!is_form1(raw)) throw core::Failure("Expected MODE2/2336 Form 1 sector.");
    core::Bytes sector(raw.begin(), raw.end());
    const std::uint32_t code = edc(core::ByteView(sector.data(), EDC_OFFSET));
    core::write_le32(sector, EDC_OFFSET, code);

    // Form 1 parity treats the header as zero.
    std::array<std::uint8_t, PARITY_BLOCK_BYTES> block{};
    std::copy(sector.begin(), sector.end(), block.begin() + HEADER_BYTES);
    write_parity(block);
    std::copy(block.begin() + PARITY_AT, block.end(), sector.begin() + ECC_P_OFFSET);
    return sector;
}

}  // namespace cd_sector
