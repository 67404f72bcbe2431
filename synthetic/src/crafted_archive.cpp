/*
 * Assembles 7z and zip files byte by byte, taking some header values from the caller as they are,
 * so an archive can state a file count or a method that its data does not match. Small helpers
 * return pieces that joined() puts end to end. seven_zip_bytes() uses streams_info() for the
 * content block and again for a packed header, while zip_bytes() grows the local records and the
 * directory side by side. Offsets are read from the current length of these strings, so the order
 * of appending matters.
 */
#include "synthetic/crafted_archive.hpp"

#include <lzma.h>

#include <stdexcept>

namespace synthetic {

namespace {

void append(std::string& out, std::string_view text) {
    out.append(text);
}
// Takes single bytes, '\0' among them, which would end a C string early if passed as a literal.
void append(std::string& out, char byte) {
    out.push_back(byte);
}

// The parts (texts or single bytes) one after the other.
template <class... Parts>
std::string joined(const Parts&... parts) {
    std::string out;
    (append(out, parts), ...);
    return out;
}

// Lowest byte first, and bytes beyond `size` are dropped: 0x1234 in two bytes is 34 12.
std::string little_endian(std::uint64_t value, int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// 7z's NUMBER, in its longest form when short forms would not hold it.
std::string number(std::uint64_t value) {
    if (value < 0x80) return std::string(1, char(value));
    // The first byte holds the marker bit and the high bits, the second the low eight: 300 is
    // 0x12C and becomes 81 2C. The braces make a string of two characters; parentheses would mean
    // a count and a character.
    if (value < 0x4000) return std::string{char(0x80 | (value >> 8)), char(value & 0xFF)};
    return joined(char(0xFF), little_endian(value, 8));
}

std::uint32_t crc32(std::string_view bytes) {
    return lzma_crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
}

// `data` through a raw liblzma encoder with one filter.
std::string raw_packed(std::string_view data, lzma_vli filter_id) {
    // The stream has no header of its own, so the 7z header must describe these settings. The
    // dictionary size is set explicitly because seven_zip_bytes() spells out the same 1 MiB in its
    // LZMA1 properties.
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 1);
    options.dict_size = 1u << 20;
    const lzma_filter filters[] = {{filter_id, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder failed");
    // Room for data that does not compress, as the buffer is never enlarged. If it did fill up,
    // lzma_code() would end with a status other than LZMA_STREAM_END and the function would throw.
    std::string out(data.size() + data.size() / 2 + 65'536, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    stream.avail_in = data.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = out.size();
    lzma_ret status;
    while ((status = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK) {
    }
    out.resize(out.size() - stream.avail_out);
    // Comes before the status test so that the encoder's memory is released on failure as well.
    lzma_end(&stream);
    if (status != LZMA_STREAM_END) throw std::runtime_error("lzma_code failed");
    return out;
}

// The first byte holds the id's length in its low four bits, so an id may have at most 15 bytes,
// and 0x20 announces properties. The id 03 01 01 with five properties gives 23 03 01 01 05 and
// then the properties.
std::string coder(const std::vector<std::uint8_t>& id, const std::vector<std::uint8_t>& properties) {
    std::string out(1, char(id.size() | (properties.empty() ? 0 : 0x20)));
    out.append(id.begin(), id.end());
    if (!properties.empty())
        out += joined(number(properties.size()), std::string(properties.begin(), properties.end()));
    return out;
}

// Streams info of one packed stream and one block of one coder.
std::string streams_info(std::uint64_t pack_position, std::uint64_t packed, const std::string& coder_bytes,
                         std::uint64_t unpacked) {
    // Positions count from the end of the 32-byte start header. No checksum of the packed or
    // unpacked data is included.
    return joined(char(0x06), number(pack_position), number(1), char(0x09), number(packed), '\0',  // pack info
                  char(0x07), char(0x0B), number(1), '\0', number(1), coder_bytes, char(0x0C), number(unpacked),
                  '\0',              // unpack info
                  char(0x08), '\0',  // one file in the block
                  '\0');
}

// The highest bit of a byte comes first. Ten items with all but item 0 set give 7F C0, the unused
// low bits staying zero.
std::string bits(std::uint64_t count, bool (*set)(std::uint64_t)) {
    std::string out((count + 7) / 8, '\0');
    for (std::uint64_t i = 0; i < count; ++i)
        if (set(i)) out[i / 8] = char(out[i / 8] | (0x80 >> (i % 8)));
    return out;
}

}  // namespace

// The coder that describes this data in a Crafted7z has to name LZMA2 with a dictionary of at
// least 1 MiB.
std::string lzma2_packed(std::string_view data) {
    return raw_packed(data, LZMA_FILTER_LZMA2);
}

std::string seven_zip_bytes(const Crafted7z& archive) {
    // The number of names really written. `stated_files` replaces it only in the count field,
    // while the bit vectors and names below still follow this one.
    const std::uint64_t files = archive.names.size() + archive.repeated;
    const bool has_block = archive.unpacked_size > 0 || !archive.packed.empty();

    std::string header = "\x01";  // header
    if (has_block)
        header += joined(char(0x04), streams_info(0, archive.packed.size(), coder(archive.coder, archive.properties),
                                                  archive.unpacked_size));
    header += joined(char(0x05), number(archive.stated_files.value_or(files)));  // files info
    // Every file after the first (or every file, without a block) is an empty file, not a folder.
    const std::uint64_t empty = has_block ? files - 1 : files;
    // The first vector has a bit per file, the second a bit per empty file only. With a block and
    // three files, `empty` is 2 and the vectors are 60 and C0. A block needs at least one name,
    // since it belongs to the first file.
    if (empty > 0) {
        const std::string streams = has_block ? bits(files, [](std::uint64_t i) { return i > 0; })
                                              : bits(files, [](std::uint64_t) { return true; });
        header += joined(char(0x0E), number(streams.size()), streams);
        const std::string empty_files = bits(empty, [](std::uint64_t) { return true; });
        header += joined(char(0x0F), number(empty_files.size()), empty_files);
    }
    std::string names(1, '\0');  // not external
    const auto add = [&](const std::u16string& name) {
        for (const char16_t unit : name) names += little_endian(unit, 2);
        names += little_endian(0, 2);
    };
    for (const std::u16string& name : archive.names) add(name);
    // Encoded once and then copied, with the space reserved beforehand, so a very large repeat
    // count costs no conversion per name.
    std::string repeated;
    for (const char16_t unit : archive.repeated_name) repeated += little_endian(unit, 2);
    repeated += little_endian(0, 2);
    names.reserve(names.size() + repeated.size() * archive.repeated);
    for (std::uint64_t i = 0; i < archive.repeated; ++i) names += repeated;
    header += joined(char(0x11), number(names.size()), names);
    header += std::string(2, '\0');  // the end of the files info, then of the header

    std::string body = archive.packed;
    std::string next = header;
    if (archive.pack_header) {
        const std::string packed = raw_packed(header, LZMA_FILTER_LZMA1);
        // lc 3, lp 0, pb 2, and the encoder's 1 MiB dictionary.
        const std::vector<std::uint8_t> properties = {0x5D, 0x00, 0x00, 0x10, 0x00};
        // body.size() is where the packed header will start, so it must be read before `packed` is
        // appended. The outer header then holds only the streams info needed to unpack the real
        // one.
        next = joined(char(0x17),
                      streams_info(body.size(), packed.size(), coder({0x03, 0x01, 0x01}, properties), header.size()));
        body += packed;
    }
    // The next header's offset, size and checksum, 20 bytes in all. With the 8 bytes of signature
    // and version and this block's own checksum they make 32, the point the offset is counted
    // from.
    const std::string start =
        joined(little_endian(body.size(), 8), little_endian(next.size(), 8), little_endian(crc32(next), 4));
    return joined(std::string_view("7z\xBC\xAF\x27\x1C\x00\x04", 8), little_endian(crc32(start), 4), start, body, next);
}

std::string zip_bytes(const std::vector<CraftedZipEntry>& entries) {
    constexpr std::uint16_t UTF8_NAMES = 0x0800;
    std::string out, directory;
    for (const CraftedZipEntry& entry : entries) {
        // Shared by the local record and the directory, so the two always agree. The data is
        // stored as given whatever `method` says, with its length used for both the packed and the
        // unpacked size.
        const std::string fields = joined(little_endian(20, 2), little_endian(entry.utf8 ? UTF8_NAMES : 0, 2),
                                          little_endian(entry.method, 2), little_endian(0, 4),  // time and date
                                          little_endian(crc32(entry.data), 4), little_endian(entry.data.size(), 4),
                                          little_endian(entry.data.size(), 4), little_endian(entry.name.size(), 2),
                                          little_endian(0, 2));  // no extra field
        // out.size() is the offset of this entry's local record only until that record is appended
        // below. A first entry with a 5-byte name and 10 bytes of data puts the second at 30 + 5 +
        // 10 = 45.
        directory += joined(std::string_view("PK\x01\x02", 4), little_endian(20, 2), fields, little_endian(0, 2),
                            little_endian(0, 2), little_endian(0, 2),  // comment, disk, attributes
                            little_endian(0, 4), little_endian(out.size(), 4), entry.name);
        out += joined(std::string_view("PK\x03\x04", 4), fields, entry.name, entry.data);
    }
    // Written in two bytes with no zip64 record, so 65,535 is the highest count that can be
    // stated.
    const std::uint64_t count = entries.size();
    return joined(out, directory, std::string_view("PK\x05\x06", 4), little_endian(0, 4), little_endian(count, 2),
                  little_endian(count, 2), little_endian(directory.size(), 4), little_endian(out.size(), 4),
                  little_endian(0, 2));
}

}  // namespace synthetic
