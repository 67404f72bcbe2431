/*
 * Turns a Chd description into the bytes of a complete CHD file, in memory. The description can
 * start from layout_of, which reads an existing file's header fields and metadata through libchdr,
 * and zero_hunks can supply hunks for its sizes. file_bytes then picks one of two writers, which
 * append to a single growing buffer and patch offsets into the header once each part's position is
 * known. Digests, sizes and hunk CRCs are written as the description gives them, never checked
 * against the hunks, so a file may contradict itself. Only the CRC of the version 5 map is
 * computed while writing.
 */
#include "crafted_chd.hpp"

#include <libchdr/chd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace fixtures::crafted {

// The header spells the tag as a number of its own; a mismatch with the library's constant stops
// the build here.
static_assert(ZSTD_CODEC == CHD_CODEC_ZSTD);

namespace {

constexpr std::array<std::uint8_t, 8> TAG = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
constexpr std::size_t SHA1_BYTES = 20;

// A version 5 header: 124 bytes, its fields big-endian.
namespace v5 {
constexpr std::size_t HEADER_BYTES = 124;
constexpr std::size_t COMPRESSORS_AT = 16;
constexpr std::size_t LOGICAL_BYTES_AT = 32;
constexpr std::size_t MAP_OFFSET_AT = 40;
constexpr std::size_t META_OFFSET_AT = 48;
constexpr std::size_t HUNK_BYTES_AT = 56;
constexpr std::size_t UNIT_BYTES_AT = 60;
constexpr std::size_t RAW_SHA1_AT = 64;
constexpr std::size_t SHA1_AT = 84;
constexpr std::size_t PARENT_SHA1_AT = 104;
// The hunk types are Huffman-coded; a tree giving all 16 types 4-bit codes makes each type's code the type itself.
constexpr int TYPE_CODES = 16;
constexpr int TYPE_CODE_BITS = 4;
constexpr int CRC_BITS = 16;
// Types 0 to 3 name one of the four 4-byte compressor slots at 16 to 31. The writer fills only the
// first slot and leaves the others zero.
constexpr std::uint8_t LAST_CODEC = 3;
}  // namespace v5

// A version 4 header: 108 bytes; its map follows, 16 bytes a hunk, then a cookie.
namespace v4 {
constexpr std::size_t HEADER_BYTES = 108;
constexpr std::size_t TOTAL_HUNKS_AT = 24;
constexpr std::size_t LOGICAL_BYTES_AT = 28;
constexpr std::size_t META_OFFSET_AT = 36;
constexpr std::size_t HUNK_BYTES_AT = 44;
constexpr std::size_t SHA1_AT = 48;
constexpr std::size_t PARENT_SHA1_AT = 68;
constexpr std::size_t RAW_SHA1_AT = 88;
constexpr std::uint32_t HAS_PARENT = 1;
constexpr std::uint8_t UNCOMPRESSED = 2;
constexpr std::uint8_t SELF_HUNK = 4;
constexpr std::uint8_t PARENT_HUNK = 5;
// A flag above the type's low four bits: a stored hunk's type byte becomes 0x12.
constexpr std::uint8_t NO_CRC = 0x10;
// Fifteen letters and the terminating zero fill exactly the 16 bytes of one map entry, so the
// array is written whole.
constexpr char END_OF_MAP[16] = "EndOfListCookie";
}  // namespace v4

constexpr std::size_t TAG_AT = 0;
constexpr std::size_t LENGTH_AT = 8;
constexpr std::size_t VERSION_AT = 12;

// Overwrites bytes that already exist; `at` throws when the field runs past the end. Value bytes
// above `width` are dropped: 0x1234 in width 3 gives 00 12 34, in width 1 just 34.
void put_be(core::Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.at(at + std::size_t(i)) = std::uint8_t(value >> (8 * (width - 1 - i)));
}

void append_be(core::Bytes& bytes, std::uint64_t value, int width) {
    bytes.resize(bytes.size() + std::size_t(width));
    put_be(bytes, bytes.size() - std::size_t(width), value, width);
}

void append(core::Bytes& bytes, core::ByteView more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

// The least width that holds the value, and 1 even for zero: 255 gives 8, 256 gives 9. The test
// against 64 comes first because a shift by the full width is undefined.
int bits_for(std::uint64_t value) {
    int bits = 1;
    while (bits < 64 && value >> bits) ++bits;
    return bits;
}

// Bits written most significant first, as the map's reader takes them.
class BitWriter {
public:
    // Takes the low `bits` bits of the value. Putting 5 in 3 bits into an empty writer gives the
    // byte 0xA0; the unused low bits of the last byte stay zero.
    void put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ == 0) bytes_.push_back(0);
            if (value >> i & 1) bytes_.back() |= std::uint8_t(0x80 >> used_);
            used_ = (used_ + 1) % 8;
        }
    }
    const core::Bytes& bytes() const { return bytes_; }

private:
    core::Bytes bytes_;
    // Bits taken in the last byte; 0 means that the next bit needs a new byte.
    int used_ = 0;
};

void check(chd_error error, const char* what) {
    if (error != CHDERR_NONE) throw std::runtime_error(std::string(what) + ": " + chd_error_string(error));
}

// The metadata entries, chained in their order from the file's end: tag,
// flags, 24-bit length, the next entry's offset, then the value. Returns
// where the first one starts.
std::uint64_t append_metadata(core::Bytes& file, const std::vector<Metadata>& metadata) {
    const std::uint64_t first = file.size();
    // Where the previous entry's next-offset field lies. Zero can stand for "no previous entry"
    // because the header already occupies the file's start.
    std::size_t previous_next = 0;
    for (const Metadata& entry : metadata) {
        if (previous_next != 0) put_be(file, previous_next, file.size(), 8);
        append_be(file, entry.tag, 4);
        append_be(file, entry.flags, 1);
        append_be(file, entry.value.size(), 3);
        previous_next = file.size();
        // Zero ends the chain; it stays only in the last entry, since each following entry
        // overwrites it with its own offset.
        append_be(file, 0, 8);
        append(file, entry.value);
    }
    return metadata.empty() ? 0 : first;
}

// Lays out header, metadata, hunks and map in that order. The map comes last because its field
// widths and offsets depend on all the hunks.
core::Bytes version5(const Chd& chd) {
    core::Bytes file(v5::HEADER_BYTES, 0);
    std::copy(TAG.begin(), TAG.end(), file.begin() + TAG_AT);
    put_be(file, LENGTH_AT, v5::HEADER_BYTES, 4);
    put_be(file, VERSION_AT, chd.version, 4);
    put_be(file, v5::COMPRESSORS_AT, chd.codec, 4);
    put_be(file, v5::LOGICAL_BYTES_AT, chd.logical_bytes, 8);
    put_be(file, v5::HUNK_BYTES_AT, chd.hunk_bytes, 4);
    put_be(file, v5::UNIT_BYTES_AT, chd.unit_bytes, 4);
    std::copy(chd.raw_sha1.begin(), chd.raw_sha1.end(), file.begin() + v5::RAW_SHA1_AT);
    std::copy(chd.sha1.begin(), chd.sha1.end(), file.begin() + v5::SHA1_AT);
    std::copy(chd.parent_sha1.begin(), chd.parent_sha1.end(), file.begin() + v5::PARENT_SHA1_AT);
    // The metadata is appended while the arguments are evaluated, before put_be touches the
    // buffer, so its growth cannot invalidate the write.
    put_be(file, v5::META_OFFSET_AT, append_metadata(file, chd.metadata), 8);

    const std::uint64_t first_hunk = file.size();
    for (const Hunk& hunk : chd.hunks) append(file, hunk.data);

    // The map: a Huffman tree of the types, each hunk's type, then each hunk's
    // fields: a compressed hunk's length and CRC, a stored one's CRC, a
    // reference's hunk or unit. Its header gives the map's length, the first
    // hunk's offset, the CRC of the entries it stands for (type, 24-bit length,
    // 48-bit offset, CRC) and the widths of its fields.
    std::uint64_t longest = 0, furthest_self = 0, furthest_parent = 0;
    // Each width must fit the largest value of its kind. Stored hunks don't count towards the
    // longest, as the map gives no length for them.
    for (const Hunk& hunk : chd.hunks) {
        if (hunk.type <= v5::LAST_CODEC) longest = std::max<std::uint64_t>(longest, hunk.data.size());
        if (hunk.type == SELF) furthest_self = std::max(furthest_self, hunk.reference);
        if (hunk.type == PARENT) furthest_parent = std::max(furthest_parent, hunk.reference);
    }
    const int length_bits = bits_for(longest), self_bits = bits_for(furthest_self);
    const int parent_bits = bits_for(furthest_parent);
    BitWriter bits;
    for (int code = 0; code < v5::TYPE_CODES; ++code) bits.put(v5::TYPE_CODE_BITS, 4);
    for (const Hunk& hunk : chd.hunks) bits.put(hunk.type, v5::TYPE_CODE_BITS);
    core::Bytes entries;
    std::uint64_t offset = first_hunk;
    for (const Hunk& hunk : chd.hunks) {
        // These start as the entry of a hunk without data: length 0, CRC 0, at the current offset.
        // A type above PARENT keeps them and gets no fields in the map.
        std::uint64_t length = 0, at = offset;
        std::uint16_t crc = 0;
        if (hunk.type <= v5::LAST_CODEC || hunk.type == STORED) {
            if (hunk.type != STORED) bits.put(hunk.data.size(), length_bits);
            bits.put(hunk.crc, v5::CRC_BITS);
            // A stored hunk's length is implied to be the header's hunk size. Its data should have
            // that size, or the offsets of later hunks part from those a reader adds up.
            length = hunk.type == STORED ? chd.hunk_bytes : hunk.data.size();
            crc = hunk.crc;
        } else if (hunk.type == SELF || hunk.type == PARENT) {
            bits.put(hunk.reference, hunk.type == SELF ? self_bits : parent_bits);
            at = hunk.reference;
        }
        // Twelve bytes a hunk, used for the CRC below and not written to the file.
        append_be(entries, hunk.type, 1);
        append_be(entries, length, 3);
        append_be(entries, at, 6);
        append_be(entries, crc, 2);
        offset += hunk.data.size();
    }
    // Must precede the appends below, while the file's size is still the map's offset.
    put_be(file, v5::MAP_OFFSET_AT, file.size(), 8);
    // Counts the bit stream alone, not the 16 bytes of this map header.
    append_be(file, bits.bytes().size(), 4);
    append_be(file, first_hunk, 6);
    append_be(file, crc16(entries), 2);
    append_be(file, std::uint64_t(length_bits), 1);
    append_be(file, std::uint64_t(self_bits), 1);
    append_be(file, std::uint64_t(parent_bits), 1);
    append_be(file, 0, 1);
    append(file, bits.bytes());
    return file;
}

// The map has a fixed size, so its room is reserved right after the header and filled in as the
// hunks are appended behind the metadata. The codec, unit size and hunk CRCs of the description
// are not used.
core::Bytes version4(const Chd& chd) {
    core::Bytes file(v4::HEADER_BYTES, 0);
    std::copy(TAG.begin(), TAG.end(), file.begin() + TAG_AT);
    put_be(file, LENGTH_AT, v4::HEADER_BYTES, 4);
    put_be(file, VERSION_AT, 4, 4);
    // A parent is declared when its digest has a nonzero byte.
    const bool has_parent = std::any_of(chd.parent_sha1.begin(), chd.parent_sha1.end(), [](auto b) { return b; });
    put_be(file, 16, has_parent ? v4::HAS_PARENT : 0, 4);  // flags; no codec at 20
    put_be(file, v4::TOTAL_HUNKS_AT, chd.hunks.size(), 4);
    put_be(file, v4::LOGICAL_BYTES_AT, chd.logical_bytes, 8);
    put_be(file, v4::HUNK_BYTES_AT, chd.hunk_bytes, 4);
    std::copy(chd.sha1.begin(), chd.sha1.end(), file.begin() + v4::SHA1_AT);
    std::copy(chd.parent_sha1.begin(), chd.parent_sha1.end(), file.begin() + v4::PARENT_SHA1_AT);
    std::copy(chd.raw_sha1.begin(), chd.raw_sha1.end(), file.begin() + v4::RAW_SHA1_AT);

    // Each map entry: the hunk's offset (or the hunk it refers to), a CRC-32
    // left out, its 24-bit length in two parts, and its type.
    constexpr std::size_t ENTRY_BYTES = 16;
    const std::size_t map_at = file.size();
    // The new bytes are zero, which leaves each CRC-32 field at entry + 8 zero; NO_CRC in the type
    // byte says so.
    file.resize(map_at + chd.hunks.size() * ENTRY_BYTES);
    append(file, core::ByteView(reinterpret_cast<const std::uint8_t*>(v4::END_OF_MAP), sizeof v4::END_OF_MAP));
    put_be(file, v4::META_OFFSET_AT, append_metadata(file, chd.metadata), 8);
    for (std::size_t i = 0; i < chd.hunks.size(); ++i) {
        const Hunk& hunk = chd.hunks[i];
        const std::size_t entry = map_at + i * ENTRY_BYTES;
        // The version 5 type numbers cannot be copied over: STORED 4 becomes 2, SELF 5 becomes 4
        // and PARENT 6 becomes 5.
        std::uint8_t type = v4::UNCOMPRESSED;
        // Taken before the hunk's data is appended, so it is where that data will start.
        std::uint64_t at = file.size();
        if (hunk.type == SELF || hunk.type == PARENT) {
            type = hunk.type == SELF ? v4::SELF_HUNK : v4::PARENT_HUNK;
            at = hunk.reference;
        } else if (hunk.type != STORED) {
            throw std::logic_error("A version 4 CHD is written here with stored hunks and references only.");
        }
        append(file, hunk.data);
        put_be(file, entry, at, 8);
        // The low 16 bits come first, then the high 8: a length of 0x12345 is written as 23 45 01.
        put_be(file, entry + 12, hunk.data.size() & 0xFFFF, 2);
        put_be(file, entry + 14, hunk.data.size() >> 16, 1);
        put_be(file, entry + 15, type | v4::NO_CRC, 1);
    }
    return file;
}

}  // namespace

// Works bit by bit from the top with polynomial 0x1021; the casts drop the bit shifted out. Empty
// input gives 0xFFFF, and the ASCII digits 1 to 9 give 0x29B1.
std::uint16_t crc16(core::ByteView data) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : data) {
        crc ^= std::uint16_t(byte << 8);
        for (int bit = 0; bit < 8; ++bit) crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Leaves the version at 5 and the codec and parent digest at zero, whatever the source has. Throws
// if the file cannot be opened or its metadata read.
Chd layout_of(const std::filesystem::path& from) {
    chd_file* opened = nullptr;
    check(chd_open(from.string().c_str(), CHD_OPEN_READ, nullptr, &opened), "opening the CHD");
    // Owns the handle only after the open succeeded, and closes it on return and on any throw
    // below.
    const std::unique_ptr<chd_file, decltype(&chd_close)> source(opened, chd_close);
    const chd_header& header = *chd_get_header(source.get());
    Chd chd;
    chd.logical_bytes = header.logicalbytes;
    chd.hunk_bytes = header.hunkbytes;
    chd.unit_bytes = header.unitbytes;
    std::copy(header.rawsha1, header.rawsha1 + SHA1_BYTES, chd.raw_sha1.begin());
    std::copy(header.sha1, header.sha1 + SHA1_BYTES, chd.sha1.begin());
    core::Bytes value(65536);
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t length = 0, tag = 0;
        std::uint8_t flags = 0;
        const chd_error error = chd_get_metadata(source.get(), CHDMETATAG_WILDCARD, index, value.data(),
                                                 std::uint32_t(value.size()), &length, &tag, &flags);
        // Running out of entries is the normal end of the loop; any other error throws.
        if (error == CHDERR_METADATA_NOT_FOUND) break;
        check(error, "reading the metadata");
        // The length is the entry's own and may exceed the buffer; without this test the copy
        // below would read past its end. Exactly 65536 bytes still fit.
        if (length > value.size()) throw std::runtime_error("metadata too long");
        chd.metadata.push_back({tag, flags, core::Bytes(value.begin(), value.begin() + length)});
    }
    return chd;
}

// Rounds up, so a partial last hunk counts: 10000 bytes in hunks of 4096 give 3. The hunk size
// must not be zero. Zero logical bytes give no hunks.
std::vector<Hunk> zero_hunks(const Chd& chd) {
    const std::uint64_t count = (chd.logical_bytes + chd.hunk_bytes - 1) / chd.hunk_bytes;
    const core::Bytes zeros(chd.hunk_bytes, 0);
    // Every hunk starts as a reference to hunk 0, which the next line replaces with real data.
    std::vector<Hunk> hunks(count, Hunk{SELF, {}, 0, 0});
    if (!hunks.empty()) hunks.front() = Hunk{STORED, zeros, crc16(zeros), 0};
    return hunks;
}

// Any version but 4 takes the version 5 layout, with the number given written in its header.
core::Bytes file_bytes(const Chd& chd) {
    return chd.version == 4 ? version4(chd) : version5(chd);
}

}  // namespace fixtures::crafted
