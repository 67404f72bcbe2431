// Moving a file's data to a new extent of its volume and pointing its
// directory record there: the step both packers share. How a sector's user
// data is kept (a plain block of a track file, or a Mode 2 sector with its
// error correction) is the store's; what is checked before and after is the
// caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"
#include "core/cancel.hpp"
#include "iso9660/walk.hpp"

namespace iso9660 {

// User data of a track by absolute LBA, read and written a sector at a time.
class SectorStore : public SectorReader {
public:
    // Replaces the SECTOR bytes of user data of the sector at `lba`.
    virtual void write(std::int64_t lba, core::ByteView user) = 0;
};

// Where the data goes and what the caller words and reports meanwhile.
struct Relocation {
    std::int64_t lba = 0;                      // the new extent's first sector
    std::string_view readback_failed;          // the data read back is not what was written
    const core::CancelFlag* cancel = nullptr;  // tested before every sector
    core::Progress progress = {};              // told `progress_message` every `progress_interval` sectors
    std::string_view progress_message = {};
    std::size_t progress_interval = 1;
};

// Writes `data` into the sectors from `relocation.lba` on, the last one padded
// with zeros, and reads the data back.
void write_extent(SectorStore& store, core::ByteView data, const Relocation& relocation);

// Where a directory record lies: the sector that holds it (records never
// cross a sector's end) and its offset in that sector's user data.
struct RecordPlace {
    std::int64_t lba = 0;
    std::size_t offset = 0;
};

// Points the record at `extent` and `size`, both fields in both byte orders;
// no other byte of the sector changes.
void repoint_record(SectorStore& store, RecordPlace place, std::uint32_t extent, std::uint32_t size);

}  // namespace iso9660
