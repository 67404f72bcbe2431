// The ISO 9660 (ECMA-119) structures that the tools read and write: where the
// primary volume descriptor lies, and the fields of it and of a directory record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"

namespace iso9660 {

// Logical block size of every volume here; a track's user data comes in blocks of it.
inline constexpr std::size_t SECTOR = 2048;

// A both-endian field (ECMA-119 7.2.3, 7.3.3) holds the little-endian copy, then the big-endian one.
inline constexpr std::size_t BOTH16_BYTES = 4;
inline constexpr std::size_t BOTH32_BYTES = 8;
inline constexpr std::size_t BIG_ENDIAN_COPY = BOTH32_BYTES / 2;

// Directory record (ECMA-119 9.1).
inline constexpr std::size_t RECORD_LENGTH = 0;
inline constexpr std::size_t RECORD_EXTENT = 2;
inline constexpr std::size_t RECORD_SIZE = RECORD_EXTENT + BOTH32_BYTES;
inline constexpr std::size_t RECORD_DATE = RECORD_SIZE + BOTH32_BYTES;
inline constexpr std::size_t RECORD_DATE_BYTES = 7;
inline constexpr std::size_t RECORD_FLAGS = RECORD_DATE + RECORD_DATE_BYTES;
inline constexpr std::size_t RECORD_VOLUME_SEQUENCE = RECORD_FLAGS + 3;  // after the unit size and gap size
inline constexpr std::size_t RECORD_NAME_LENGTH = RECORD_VOLUME_SEQUENCE + BOTH16_BYTES;
inline constexpr std::size_t RECORD_NAME = RECORD_NAME_LENGTH + 1;
// A record holds at least one identifier byte.
inline constexpr std::size_t RECORD_MIN_LENGTH = RECORD_NAME + 1;
static_assert(RECORD_SIZE == 10 && RECORD_FLAGS == 25 && RECORD_NAME_LENGTH == 32 && RECORD_MIN_LENGTH == 34);

inline constexpr std::uint8_t FLAG_DIRECTORY = 0x02;
// The one-byte identifiers of a directory's own record (".") and its parent's ("..").
inline constexpr std::uint8_t NAME_SELF = 0x00;
inline constexpr std::uint8_t NAME_PARENT = 0x01;
// Separates a file identifier from its version number.
inline constexpr char VERSION_SEPARATOR = ';';

// Volume descriptors (ECMA-119 8) start after the 16 sectors of the system area.
inline constexpr std::int64_t DESCRIPTOR_LBA = 16;
inline constexpr std::size_t DESCRIPTOR_TYPE = 0;
inline constexpr std::size_t DESCRIPTOR_IDENTIFIER = 1;
inline constexpr std::string_view STANDARD_IDENTIFIER = "CD001";
inline constexpr std::size_t DESCRIPTOR_VERSION = DESCRIPTOR_IDENTIFIER + STANDARD_IDENTIFIER.size();
inline constexpr std::uint8_t TYPE_PRIMARY = 1;
inline constexpr std::uint8_t TYPE_TERMINATOR = 255;
// Type, standard identifier and version: what makes a sector a primary volume descriptor.
inline constexpr std::array<std::uint8_t, DESCRIPTOR_VERSION + 1> PRIMARY_SIGNATURE = {TYPE_PRIMARY, 'C', 'D', '0',
                                                                                       '0',          '1', 1};

// Primary volume descriptor fields (ECMA-119 8.4).
inline constexpr std::size_t PVD_SYSTEM_ID = 8;
inline constexpr std::size_t PVD_SYSTEM_ID_BYTES = 32;
inline constexpr std::size_t PVD_VOLUME_ID = PVD_SYSTEM_ID + PVD_SYSTEM_ID_BYTES;
inline constexpr std::size_t PVD_VOLUME_ID_BYTES = 32;
inline constexpr std::size_t PVD_VOLUME_SPACE = 80;
inline constexpr std::size_t PVD_VOLUME_SET_SIZE = 120;
inline constexpr std::size_t PVD_VOLUME_SEQUENCE = PVD_VOLUME_SET_SIZE + BOTH16_BYTES;
inline constexpr std::size_t PVD_BLOCK_SIZE = PVD_VOLUME_SEQUENCE + BOTH16_BYTES;
inline constexpr std::size_t PVD_ROOT_RECORD = 156;
inline constexpr std::size_t PVD_ROOT_RECORD_BYTES = RECORD_MIN_LENGTH;
inline constexpr std::size_t PVD_ROOT_EXTENT = PVD_ROOT_RECORD + RECORD_EXTENT;
inline constexpr std::size_t PVD_ROOT_SIZE = PVD_ROOT_RECORD + RECORD_SIZE;
inline constexpr std::size_t PVD_VOLUME_SET_ID = PVD_ROOT_RECORD + PVD_ROOT_RECORD_BYTES;
inline constexpr std::size_t PVD_TEXT_ID_BYTES = 128;  // volume set, publisher, preparer and application
inline constexpr std::size_t PVD_PUBLISHER_ID = PVD_VOLUME_SET_ID + PVD_TEXT_ID_BYTES;
inline constexpr std::size_t PVD_PREPARER_ID = PVD_PUBLISHER_ID + PVD_TEXT_ID_BYTES;
inline constexpr std::size_t PVD_APPLICATION_ID = PVD_PREPARER_ID + PVD_TEXT_ID_BYTES;
inline constexpr std::size_t PVD_FILE_STRUCTURE_VERSION = 881;
static_assert(PVD_ROOT_EXTENT == 158 && PVD_ROOT_SIZE == 166 && PVD_VOLUME_SET_ID == 190 && PVD_APPLICATION_ID == 574);

// One past the last block of an extent of `size` bytes from `lba`.
constexpr std::uint64_t extent_end(std::uint32_t lba, std::uint32_t size) {
    return std::uint64_t(lba) + core::blocks_for(size, SECTOR);
}

// The both-endian 32-bit field at `at` of `data`, which holds all eight bytes;
// fails with `mismatch` when its two copies differ.
std::uint32_t read_both32(core::ByteView data, std::size_t at, std::string_view mismatch);

}  // namespace iso9660
