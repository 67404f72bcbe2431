// The directory walk of an ISO 9660 volume, over any store of its sectors.
//
// The track file of a GDI image and the Form 1 sectors of a CDI image hold the
// same file system; each caller supplies how sectors are read, what it words
// its refusals and the few limits in which the two tools differ, and learns
// the tree through a visitor. The checks themselves and their order are one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"

namespace iso9660 {

// Largest directory that is walked: a directory is read whole before its records are used.
inline constexpr std::uint32_t MAX_DIRECTORY_SIZE = 1'048'576;

// User data of a track by absolute LBA.
class SectorReader {
public:
    virtual ~SectorReader() = default;
    // `size` bytes of user data from the first byte of `lba` on; a reader
    // refuses what it cannot read in its own words.
    virtual core::Bytes read(std::int64_t lba, std::int64_t size) = 0;
};

// One caller's refusals and limits.
struct Rules {
    std::string_view not_a_volume;        // no primary volume descriptor where it belongs
    std::string_view mismatched_fields;   // the two copies of a both-endian field differ
    std::string_view bad_directory_size;  // a directory over MAX_DIRECTORY_SIZE, or an empty one if refused
    std::string_view bad_record;          // a record too short, across a sector's end or past the directory's
    std::string_view too_deep = {};       // more than max_depth directories on one path, the root counted
    bool check_root_copies = true;        // false: the descriptor's root fields are read little-endian only
    bool refuse_empty_directory = false;
    bool refuse_long_name = false;  // false: an identifier running past its record is cut at its end
    std::size_t max_depth = 0;      // 0: no bound
};

// A file's record as the walk meets it; valid for the visitor's call only.
struct Record {
    std::uint32_t extent = 0;     // first LBA
    std::uint32_t size = 0;       // data length in bytes
    std::string_view name;        // identifier without its version
    core::ByteView bytes;         // the whole record
    std::uint32_t directory = 0;  // first LBA of the directory that holds the record
    std::uint32_t offset = 0;     // the record's offset from the directory's first byte
    bool in_root = false;
};

class Visitor {
public:
    virtual ~Visitor() = default;
    // A directory that passed its checks, before any of it is read; once per extent.
    virtual void directory(std::uint32_t lba, std::uint32_t size) = 0;
    // A file, in record order; a subdirectory is walked to its end before its parent's next record.
    virtual void file(const Record& record) = 0;
};

// Walks the volume whose track starts at `track_lba` (ISO 9660 extents on it
// are absolute LBAs). "." and ".." records are checked like any other and then
// passed over; a directory met again is not walked again, so loops end.
// The walk keeps its own stack, so a deep chain cannot exhaust the call stack,
// and holds the bytes of the innermost directory only: an outer one re-reads
// the sector it stands in when the walk returns to it.
void walk(SectorReader& reader, std::int64_t track_lba, const Rules& rules, Visitor& visitor);

}  // namespace iso9660
