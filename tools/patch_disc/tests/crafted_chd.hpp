// CHDs written byte by byte, for what the CHD tool does not write: any codec
// for the hunks, any hunk type in the map (references to other hunks and to a
// parent included), a parent's digest, a version 4 file, and headers that
// state sizes no disc has. The track metadata is another CHD's, or any text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/bytes.hpp"

namespace fixtures::crafted {

// The hunk types of a version 5 map.
inline constexpr std::uint8_t FIRST_CODEC = 0;  // compressed with the header's first codec
inline constexpr std::uint8_t STORED = 4;
inline constexpr std::uint8_t SELF = 5;    // the same as the earlier hunk `reference`
inline constexpr std::uint8_t PARENT = 6;  // the same as unit `reference` of the parent

// The tag of the Zstandard codec in a version 5 header, which every crafted
// CHD may name: the library reads it on every system.
inline constexpr std::uint32_t ZSTD_CODEC = 0x7a737464;  // "zstd"

struct Hunk {
    std::uint8_t type = STORED;
    core::Bytes data;       // what the file holds for it: none for a reference
    std::uint16_t crc = 0;  // of the hunk's decompressed bytes
    std::uint64_t reference = 0;
};

struct Metadata {
    std::uint32_t tag = 0;
    std::uint8_t flags = 0;
    core::Bytes value;
};

struct Chd {
    std::uint32_t version = 5;
    std::uint32_t codec = 0;  // the first codec's tag, for FIRST_CODEC hunks (version 5)
    std::uint64_t logical_bytes = 0;
    std::uint32_t hunk_bytes = 0;
    std::uint32_t unit_bytes = 0;
    std::array<std::uint8_t, 20> raw_sha1{};
    std::array<std::uint8_t, 20> sha1{};
    std::array<std::uint8_t, 20> parent_sha1{};
    std::vector<Metadata> metadata;
    std::vector<Hunk> hunks;
};

// CRC-16/CCITT (initial value 0xFFFF), as the CHD map and hunks carry it.
std::uint16_t crc16(core::ByteView data);

// The header fields and metadata of the CHD at `from`, with no hunks.
Chd layout_of(const std::filesystem::path& from);

// Hunks that hold zeros throughout: the first one stored, every other one the same as it.
std::vector<Hunk> zero_hunks(const Chd& chd);

// The file's bytes: version 5 with a compressed map, or version 4 (stored
// hunks and references to hunks, no codec).
core::Bytes file_bytes(const Chd& chd);

}  // namespace fixtures::crafted
