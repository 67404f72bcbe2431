// The byte layout of a version 5 CHD of CD frames, as its readers expect it.
#pragma once

#include <array>
#include <cstdint>

namespace chd_image::layout {

// The header, big-endian throughout.
inline constexpr std::array<std::uint8_t, 8> TAG = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
inline constexpr std::uint32_t HEADER_BYTES = 124;
inline constexpr std::uint32_t VERSION = 5;
inline constexpr std::size_t LENGTH_AT = 8;
inline constexpr std::size_t VERSION_AT = 12;
inline constexpr std::size_t CODECS_AT = 16;  // four 32-bit codec tags, unused ones zero
inline constexpr std::size_t CODEC_SLOTS = 4;
inline constexpr std::size_t LOGICAL_BYTES_AT = 32;
inline constexpr std::size_t MAP_OFFSET_AT = 40;
inline constexpr std::size_t METADATA_OFFSET_AT = 48;
inline constexpr std::size_t HUNK_BYTES_AT = 56;
inline constexpr std::size_t UNIT_BYTES_AT = 60;
inline constexpr std::size_t RAW_SHA1_AT = 64;
inline constexpr std::size_t SHA1_AT = 84;
inline constexpr std::size_t SHA1_BYTES = 20;

// CD frames: the sector, then its subcode; a track is stored padded to a
// whole number of TRACK_PADDING frames.
inline constexpr std::uint32_t SECTOR_BYTES = 2352;
inline constexpr std::uint32_t SUBCODE_BYTES = 96;
inline constexpr std::uint32_t FRAME_BYTES = SECTOR_BYTES + SUBCODE_BYTES;
inline constexpr std::uint32_t FRAMES_PER_HUNK = 8;
inline constexpr std::uint32_t HUNK_BYTES = FRAME_BYTES * FRAMES_PER_HUNK;
inline constexpr std::uint32_t TRACK_PADDING = 4;

// A metadata entry: its tag, flags, 24-bit length and the next entry's offset, then its data.
inline constexpr std::size_t METADATA_HEADER_BYTES = 16;
inline constexpr std::uint8_t METADATA_CHECKSUMMED = 0x01;
inline constexpr std::uint32_t GD_ROM_TRACK_TAG = 0x43484744;  // "CHGD"

// The compressed map: its header, then the Huffman-coded hunk types and each hunk's fields.
inline constexpr std::size_t MAP_HEADER_BYTES = 16;
inline constexpr std::uint32_t MAP_TYPE_CODES = 16;

// A hunk's type in the map: compressed with the codec in slot 0 to 3, stored, or a copy.
inline constexpr std::uint8_t HUNK_CODEC_0 = 0;
inline constexpr std::uint8_t HUNK_STORED = 4;
inline constexpr std::uint8_t HUNK_SELF = 5;

}  // namespace chd_image::layout
