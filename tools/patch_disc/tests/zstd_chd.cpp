#include "zstd_chd.hpp"

#include <libchdr/chd.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/bytes.hpp"
#include "platform/file.hpp"

namespace fixtures {

namespace {

// A version 5 CHD: its header, and what its compressed hunk map holds.
constexpr std::size_t HEADER_BYTES = 124;
constexpr std::uint32_t VERSION = 5;
constexpr std::size_t COMPRESSORS_AT = 16;
constexpr std::size_t LOGICAL_BYTES_AT = 32;
constexpr std::size_t MAP_OFFSET_AT = 40;
constexpr std::size_t META_OFFSET_AT = 48;
constexpr std::size_t HUNK_BYTES_AT = 56;
constexpr std::size_t UNIT_BYTES_AT = 60;
constexpr std::size_t RAW_SHA1_AT = 64;
constexpr std::size_t SHA1_AT = 84;
constexpr std::size_t SHA1_BYTES = 20;
// Hunk types: compressed with the header's first codec, or stored as it is.
constexpr std::uint8_t COMPRESSED_WITH_FIRST_CODEC = 0;
constexpr std::uint8_t STORED = 4;
// The hunk types are Huffman-coded; a tree giving all 16 types 4-bit codes makes each type's code the type itself.
constexpr int TYPE_CODES = 16;
constexpr int TYPE_CODE_BITS = 4;
constexpr int CRC_BITS = 16;
constexpr int ZSTD_LEVEL = 3;

void put_be(core::Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.at(at + std::size_t(i)) = std::uint8_t(value >> (8 * (width - 1 - i)));
}

void append_be(core::Bytes& bytes, std::uint64_t value, int width) {
    bytes.resize(bytes.size() + std::size_t(width));
    put_be(bytes, bytes.size() - std::size_t(width), value, width);
}

// CRC-16/CCITT (initial value 0xFFFF), as the CHD map and hunks carry it.
std::uint16_t crc16(core::ByteView data) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : data) {
        crc ^= std::uint16_t(byte << 8);
        for (int bit = 0; bit < 8; ++bit) crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Bits written most significant first, as the map's reader takes them.
class BitWriter {
public:
    void put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ == 0) bytes_.push_back(0);
            if (value >> i & 1) bytes_.back() |= std::uint8_t(0x80 >> used_);
            used_ = (used_ + 1) % 8;
        }
    }
    const core::Bytes& bytes() const { return bytes_; }

private:
    core::Bytes bytes_;
    int used_ = 0;
};

struct Hunk {
    std::uint8_t type;
    core::Bytes data;
    std::uint16_t crc;
};

void check(chd_error error, const char* what) {
    if (error != CHDERR_NONE) throw std::runtime_error(std::string(what) + ": " + chd_error_string(error));
}

}  // namespace

void write_zstd_chd(const std::filesystem::path& from, const std::filesystem::path& to) {
    chd_file* opened = nullptr;
    check(chd_open(from.string().c_str(), CHD_OPEN_READ, nullptr, &opened), "opening the CHD");
    const std::unique_ptr<chd_file, decltype(&chd_close)> chd(opened, chd_close);
    const chd_header& source = *chd_get_header(chd.get());

    core::Bytes file(HEADER_BYTES, 0);
    const char tag[] = "MComprHD";
    std::copy(tag, tag + 8, file.begin());
    put_be(file, 8, HEADER_BYTES, 4);
    put_be(file, 12, VERSION, 4);
    put_be(file, COMPRESSORS_AT, CHD_CODEC_ZSTD, 4);
    put_be(file, LOGICAL_BYTES_AT, source.logicalbytes, 8);
    put_be(file, HUNK_BYTES_AT, source.hunkbytes, 4);
    put_be(file, UNIT_BYTES_AT, source.unitbytes, 4);
    // The same logical bytes and metadata: the same digests.
    std::copy(source.rawsha1, source.rawsha1 + SHA1_BYTES, file.begin() + RAW_SHA1_AT);
    std::copy(source.sha1, source.sha1 + SHA1_BYTES, file.begin() + SHA1_AT);

    // The metadata entries, chained in their order: tag, flags, 24-bit length,
    // the next entry's offset, then the value.
    put_be(file, META_OFFSET_AT, file.size(), 8);
    std::size_t previous_next = 0;
    core::Bytes value(65536);
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t length = 0, found_tag = 0;
        std::uint8_t flags = 0;
        const chd_error error = chd_get_metadata(chd.get(), CHDMETATAG_WILDCARD, index, value.data(),
                                                 std::uint32_t(value.size()), &length, &found_tag, &flags);
        if (error == CHDERR_METADATA_NOT_FOUND) break;
        check(error, "reading the metadata");
        if (length > value.size()) throw std::runtime_error("metadata too long");
        if (previous_next != 0) put_be(file, previous_next, file.size(), 8);
        append_be(file, found_tag, 4);
        append_be(file, flags, 1);
        append_be(file, length, 3);
        previous_next = file.size();
        append_be(file, 0, 8);
        file.insert(file.end(), value.begin(), value.begin() + length);
    }

    // The hunks, each compressed on its own, or stored when that is no smaller.
    const std::uint64_t first_hunk = file.size();
    std::vector<Hunk> hunks;
    core::Bytes raw(source.hunkbytes);
    for (std::uint32_t i = 0; i < source.hunkcount; ++i) {
        check(chd_read(chd.get(), i, raw.data()), "reading a hunk");
        core::Bytes packed(ZSTD_compressBound(raw.size()));
        const std::size_t size = ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), ZSTD_LEVEL);
        if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
        packed.resize(size);
        if (packed.size() < raw.size())
            hunks.push_back({COMPRESSED_WITH_FIRST_CODEC, std::move(packed), crc16(raw)});
        else
            hunks.push_back({STORED, raw, crc16(raw)});
        file.insert(file.end(), hunks.back().data.begin(), hunks.back().data.end());
    }

    // Stored hunks alone would not exercise the codec.
    if (std::none_of(hunks.begin(), hunks.end(),
                     [](const Hunk& hunk) { return hunk.type == COMPRESSED_WITH_FIRST_CODEC; }))
        throw std::runtime_error("no hunk of the CHD compresses");

    // The map: a Huffman tree of the types, each hunk's type, then each hunk's
    // length and CRC; its header gives the map's length, the first hunk's offset,
    // the CRC of the entries it stands for (type, 24-bit length, 48-bit offset,
    // CRC) and the widths of its fields.
    int length_bits = 1;
    for (const Hunk& hunk : hunks)
        while (hunk.data.size() >> length_bits) ++length_bits;
    BitWriter bits;
    for (int code = 0; code < TYPE_CODES; ++code) bits.put(TYPE_CODE_BITS, 4);
    for (const Hunk& hunk : hunks) bits.put(hunk.type, TYPE_CODE_BITS);
    core::Bytes entries;
    std::uint64_t offset = first_hunk;
    for (const Hunk& hunk : hunks) {
        if (hunk.type != STORED) bits.put(std::uint32_t(hunk.data.size()), length_bits);
        bits.put(hunk.crc, CRC_BITS);
        append_be(entries, hunk.type, 1);
        append_be(entries, hunk.data.size(), 3);
        append_be(entries, offset, 6);
        append_be(entries, hunk.crc, 2);
        offset += hunk.data.size();
    }
    put_be(file, MAP_OFFSET_AT, file.size(), 8);
    append_be(file, bits.bytes().size(), 4);
    append_be(file, first_hunk, 6);
    append_be(file, crc16(entries), 2);
    append_be(file, std::uint64_t(length_bits), 1);
    append_be(file, 0, 3);  // no hunk refers to another, nor to a parent
    file.insert(file.end(), bits.bytes().begin(), bits.bytes().end());
    platform::write_file(to, file);
}

}  // namespace fixtures
