// The zip central directory, as the zip application note lays it out. With a
// seekable archive libarchive reads the whole directory before the first
// member, entry after entry from the offset that the end record gives, until
// the next record is no entry; it is walked here the same way, and held to
// limits.hpp, and each entry's method is checked: libarchive cannot unpack
// Deflate64 (which Windows uses for large files) nor several rarer methods,
// and the LZMA and PPMd methods state their decoder's memory at their data's start.
#include <algorithm>
#include <array>
#include <optional>

#include "disc_archive/limits.hpp"
#include "disc_archive/refusals.hpp"
#include "survey_formats.hpp"

namespace disc_archive {

namespace {

constexpr std::array<std::uint8_t, 4> END_RECORD = {'P', 'K', 5, 6};
constexpr std::array<std::uint8_t, 4> ZIP64_END_RECORD = {'P', 'K', 6, 6};
constexpr std::array<std::uint8_t, 4> ZIP64_LOCATOR = {'P', 'K', 6, 7};
constexpr std::array<std::uint8_t, 4> DIRECTORY_ENTRY = {'P', 'K', 1, 2};
constexpr std::array<std::uint8_t, 4> LOCAL_HEADER = {'P', 'K', 3, 4};

constexpr std::size_t END_RECORD_SIZE = 22;
constexpr std::size_t LONGEST_COMMENT = 65'535;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_RECORD_SIZE = 56;
constexpr std::size_t DIRECTORY_ENTRY_SIZE = 46;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;

// Fields of the end record.
constexpr std::size_t END_DISK_AT = 4, END_DIRECTORY_DISK_AT = 6, END_DISK_ENTRIES_AT = 8, END_ENTRIES_AT = 10,
                      END_DIRECTORY_SIZE_AT = 12, END_DIRECTORY_OFFSET_AT = 16;
constexpr std::size_t LOCATOR_END_RECORD_AT = 8;
constexpr std::size_t ZIP64_DIRECTORY_SIZE_AT = 40, ZIP64_DIRECTORY_OFFSET_AT = 48;
// Fields of a directory entry.
constexpr std::size_t ENTRY_FLAGS_AT = 8, ENTRY_METHOD_AT = 10, ENTRY_PACKED_SIZE_AT = 20, ENTRY_SIZE_AT = 24,
                      ENTRY_NAME_SIZE_AT = 28, ENTRY_EXTRA_SIZE_AT = 30, ENTRY_COMMENT_SIZE_AT = 32,
                      ENTRY_LOCAL_OFFSET_AT = 42;
constexpr std::size_t LOCAL_NAME_SIZE_AT = 26, LOCAL_EXTRA_SIZE_AT = 28;
constexpr std::uint16_t ENCRYPTED_FLAG = 0x0001;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
constexpr std::uint32_t ZIP64_MARK = 0xFFFF'FFFF;

// Methods that libarchive unpacks.
enum : std::uint16_t { STORED = 0, DEFLATED = 8, BZIP2 = 12, LZMA = 14, PPMD = 98, AES = 99 };
// LZMA's data begins with a version, the properties' size, then lc/lp/pb and the dictionary size.
constexpr std::size_t LZMA_DICTIONARY_AT = 5;
// PPMd's data begins with a word whose bits 4 to 11 are the model's memory in MiB, less one.
constexpr unsigned PPMD_MEMORY_SHIFT = 4;
constexpr unsigned PPMD_MEMORY_MASK = 0xFF;
constexpr std::size_t ENTRIES_PER_CHECKPOINT = 256;

std::uint64_t field(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
    HeaderReader in(bytes.subspan(at));
    return in.little_endian(size);
}

template <std::size_t N>
bool is(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& signature) {
    return bytes.size() >= N && std::equal(signature.begin(), signature.end(), bytes.begin());
}

struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t end_record = 0;  // where the end record (or the zip64 one) begins
};

// The end record nearest the end of the file that libarchive accepts, with
// the zip64 record it points at when there is one.
std::optional<Directory> find_directory(platform::File& file) {
    const std::uint64_t size = file.size();
    const std::uint64_t tail_start =
        size > END_RECORD_SIZE + LONGEST_COMMENT ? size - END_RECORD_SIZE - LONGEST_COMMENT : 0;
    const std::vector<std::uint8_t> tail = bytes_at(file, tail_start, std::size_t(size - tail_start));
    for (std::size_t at = tail.size() >= END_RECORD_SIZE ? tail.size() - END_RECORD_SIZE + 1 : 0; at-- > 0;) {
        const auto record = std::span(tail).subspan(at, END_RECORD_SIZE);
        if (!is(record, END_RECORD)) continue;
        if (field(record, END_DISK_AT, 2) != 0 || field(record, END_DIRECTORY_DISK_AT, 2) != 0 ||
            field(record, END_DISK_ENTRIES_AT, 2) != field(record, END_ENTRIES_AT, 2))
            continue;
        Directory directory{field(record, END_DIRECTORY_OFFSET_AT, 4), field(record, END_DIRECTORY_SIZE_AT, 4),
                            tail_start + at};
        if (saturated_sum(directory.offset, directory.size) > directory.end_record) continue;
        if (directory.end_record >= ZIP64_LOCATOR_SIZE) {
            const auto locator = bytes_at(file, directory.end_record - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIZE);
            if (is(std::span<const std::uint8_t>(locator), ZIP64_LOCATOR)) {
                const std::uint64_t at64 = field(locator, LOCATOR_END_RECORD_AT, 8);
                const auto record64 = bytes_at(file, at64, ZIP64_END_RECORD_SIZE);
                if (record64.size() == ZIP64_END_RECORD_SIZE &&
                    is(std::span<const std::uint8_t>(record64), ZIP64_END_RECORD))
                    directory = {field(record64, ZIP64_DIRECTORY_OFFSET_AT, 8),
                                 field(record64, ZIP64_DIRECTORY_SIZE_AT, 8), at64};
            }
        }
        return directory;
    }
    return std::nullopt;
}

// Where an entry's local header is: its directory field, or its zip64 extra field when that is full.
std::uint64_t local_offset(std::span<const std::uint8_t> entry, std::span<const std::uint8_t> extra) {
    const std::uint64_t offset = field(entry, ENTRY_LOCAL_OFFSET_AT, 4);
    if (offset != ZIP64_MARK) return offset;
    HeaderReader in(extra);
    while (in.left() >= 4) {
        const std::uint64_t id = in.little_endian(2);
        HeaderReader data(in.take(in.little_endian(2)));
        if (id != ZIP64_EXTRA) continue;
        // The zip64 fields present are those whose directory field is full, in this order.
        if (field(entry, ENTRY_SIZE_AT, 4) == ZIP64_MARK) data.little_endian(8);
        if (field(entry, ENTRY_PACKED_SIZE_AT, 4) == ZIP64_MARK) data.little_endian(8);
        return data.little_endian(8);
    }
    return offset;
}

// The memory that the decoder of an LZMA or PPMd entry takes, read from its data's start.
std::uint64_t decoder_memory(platform::File& file, std::uint16_t method, std::uint64_t local) {
    const std::vector<std::uint8_t> header = bytes_at(file, local, LOCAL_HEADER_SIZE);
    if (header.size() < LOCAL_HEADER_SIZE || !is(std::span<const std::uint8_t>(header), LOCAL_HEADER))
        return 0;  // libarchive finds the damage in its own words
    const std::uint64_t data =
        local + LOCAL_HEADER_SIZE + field(header, LOCAL_NAME_SIZE_AT, 2) + field(header, LOCAL_EXTRA_SIZE_AT, 2);
    const std::vector<std::uint8_t> start = bytes_at(file, data, LZMA_DICTIONARY_AT + 4);
    if (method == LZMA && start.size() >= LZMA_DICTIONARY_AT + 4) return field(start, LZMA_DICTIONARY_AT, 4);
    if (method == PPMD && start.size() >= 2)
        return ((field(start, 0, 2) >> PPMD_MEMORY_SHIFT & PPMD_MEMORY_MASK) + 1) * MIB;
    return 0;
}

void check_method(platform::File& file, std::span<const std::uint8_t> entry, std::span<const std::uint8_t> extra) {
    const auto method = std::uint16_t(field(entry, ENTRY_METHOD_AT, 2));
    const bool encrypted = (field(entry, ENTRY_FLAGS_AT, 2) & ENCRYPTED_FLAG) != 0;
    switch (method) {
        case STORED:
        case DEFLATED:
        case BZIP2:
        case AES:
            return;
        case LZMA:
        case PPMD:
            // Encrypted data starts with no readable properties; libarchive refuses it as encrypted.
            if (!encrypted && decoder_memory(file, method, local_offset(entry, extra)) > DECODER_MEMORY_LIMIT)
                throw core::Failure(TOO_MUCH_MEMORY);
            return;
        default:
            throw core::Failure(UNSUPPORTED_METHOD);
    }
}

}  // namespace

void survey_zip(platform::File& file, const core::CancelFlag* cancel) {
    const auto directory = find_directory(file);
    if (!directory) return;  // read, if at all, as a stream: Archive counts its members as they come
    std::uint64_t at = directory->offset;
    // An archive with bytes before it (a self-extracting one) states offsets
    // from its own start; libarchive then looks where the directory ends at the end record.
    if (!is(std::span<const std::uint8_t>(bytes_at(file, at, 4)), DIRECTORY_ENTRY) &&
        directory->end_record >= directory->size)
        at = directory->end_record - directory->size;
    std::uint64_t entries = 0;
    std::uint64_t name_bytes = 0;
    for (;;) {
        if (entries % ENTRIES_PER_CHECKPOINT == 0) core::checkpoint(cancel);
        const std::vector<std::uint8_t> entry = bytes_at(file, at, DIRECTORY_ENTRY_SIZE);
        if (!is(std::span<const std::uint8_t>(entry), DIRECTORY_ENTRY) || entry.size() < DIRECTORY_ENTRY_SIZE) return;
        if (++entries > MEMBER_LIMIT) throw core::Failure(TOO_MANY_MEMBERS);
        const std::uint64_t name_size = field(entry, ENTRY_NAME_SIZE_AT, 2);
        const std::uint64_t extra_size = field(entry, ENTRY_EXTRA_SIZE_AT, 2);
        name_bytes += name_size;
        if (name_bytes > NAME_BYTES_LIMIT) throw core::Failure(TOO_MANY_MEMBERS);
        const std::vector<std::uint8_t> extra = bytes_at(file, at + DIRECTORY_ENTRY_SIZE + name_size, extra_size);
        check_method(file, entry, extra);
        at += DIRECTORY_ENTRY_SIZE + name_size + extra_size + field(entry, ENTRY_COMMENT_SIZE_AT, 2);
    }
}

}  // namespace disc_archive
