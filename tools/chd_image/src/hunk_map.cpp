#include "hunk_map.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "layout.hpp"

namespace chd_image {

namespace {

// Bits written most significant first, as the readers' bit stream takes them.
class BitWriter {
public:
    void write(std::uint64_t value, int bits) {
        for (int bit = bits - 1; bit >= 0; --bit) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> bit) & 1) bytes_.back() |= std::uint8_t(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    const core::Bytes& bytes() const { return bytes_; }

private:
    core::Bytes bytes_;
    std::uint64_t used_ = 0;
};

// The Huffman tree of the hunk types, written as code lengths: every one of
// the 16 type codes 4 bits long, so that each type is written as its number.
constexpr int TYPE_BITS = 4;
// Each code length takes 4 bits in the tree of a map whose codes are at most 8 bits long.
constexpr int TREE_LENGTH_BITS = 4;

// The bits needed to write every value up to `largest`.
int bits_for(std::uint64_t largest) {
    return largest == 0 ? 0 : int(std::bit_width(largest));
}

}  // namespace

std::uint16_t crc16(core::ByteView data) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : data) {
        crc ^= std::uint16_t(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

core::Bytes encode_map(const std::vector<HunkEntry>& hunks, std::uint64_t first_offset) {
    std::uint32_t longest = 0;
    std::uint64_t last_copied = 0;
    for (const HunkEntry& hunk : hunks) {
        if (hunk.type < layout::HUNK_STORED) longest = std::max(longest, hunk.length);
        if (hunk.type == layout::HUNK_SELF) last_copied = std::max(last_copied, hunk.offset);
    }
    const int length_bits = bits_for(longest);
    const int self_bits = bits_for(last_copied);

    BitWriter bits;
    for (std::uint32_t code = 0; code < layout::MAP_TYPE_CODES; ++code) bits.write(TYPE_BITS, TREE_LENGTH_BITS);
    for (const HunkEntry& hunk : hunks) bits.write(hunk.type, TYPE_BITS);
    // The map as its readers expand it, 12 bytes a hunk, which its CRC covers.
    core::Bytes expanded(hunks.size() * 12);
    std::uint64_t offset = first_offset;
    for (std::size_t i = 0; i < hunks.size(); ++i) {
        const HunkEntry& hunk = hunks[i];
        std::uint64_t at = offset;
        std::uint32_t length = 0;
        if (hunk.type < layout::HUNK_STORED) {
            bits.write(hunk.length, length_bits);
            bits.write(hunk.crc, 16);
            length = hunk.length;
        } else if (hunk.type == layout::HUNK_STORED) {
            bits.write(hunk.crc, 16);
            length = layout::HUNK_BYTES;
        } else if (hunk.type == layout::HUNK_SELF) {
            bits.write(hunk.offset, self_bits);
            at = hunk.offset;
        } else {
            throw std::logic_error("A CHD hunk of an unknown type is mapped.");
        }
        offset += length;
        const std::size_t entry = i * 12;
        expanded[entry] = hunk.type;
        core::write_be(expanded, entry + 1, length, 3);
        core::write_be(expanded, entry + 4, at, 6);
        core::write_be(expanded, entry + 10, hunk.type == layout::HUNK_SELF ? 0 : hunk.crc, 2);
    }

    core::Bytes map(layout::MAP_HEADER_BYTES + bits.bytes().size());
    core::write_be(map, 0, bits.bytes().size(), 4);
    core::write_be(map, 4, first_offset, 6);
    core::write_be(map, 10, crc16(expanded), 2);
    map[12] = std::uint8_t(length_bits);
    map[13] = std::uint8_t(self_bits);
    map[14] = 0;  // no parent
    std::copy(bits.bytes().begin(), bits.bytes().end(), map.begin() + layout::MAP_HEADER_BYTES);
    return map;
}

}  // namespace chd_image
