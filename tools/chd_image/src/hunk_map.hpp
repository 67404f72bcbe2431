// The compressed hunk map of a version 5 CHD: each hunk's type, compressed
// length, offset and CRC-16, packed as its readers unpack it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.hpp"

namespace chd_image {

struct HunkEntry {
    std::uint8_t type = 0;     // layout::HUNK_CODEC_0 + slot, HUNK_STORED or HUNK_SELF
    std::uint32_t length = 0;  // stored bytes of a compressed or stored hunk
    std::uint64_t offset = 0;  // in the file; for a copy, the hunk it copies
    std::uint16_t crc = 0;     // of the hunk's bytes; none for a copy
};

// The CRC-16 (CCITT, initial value 0xFFFF) that the map keeps of each hunk and of itself.
std::uint16_t crc16(core::ByteView data);

// The map with its header, for hunks stored one after the other from
// `first_offset` in their order.
core::Bytes encode_map(const std::vector<HunkEntry>& hunks, std::uint64_t first_offset);

}  // namespace chd_image
