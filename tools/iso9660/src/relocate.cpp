/*
 * Copies data into whole sectors of a SectorStore and rewrites the extent and size in a directory
 * record. The two functions share no state and do not call each other: a caller that moves a file
 * gives both the same first LBA, and repoint_record the byte size, not the padded one.
 */
#include "iso9660/relocate.hpp"

#include <algorithm>
#include <string>

#include "core/failure.hpp"
#include "iso9660/layout.hpp"

namespace iso9660 {

void write_extent(SectorStore& store, core::ByteView data, const Relocation& relocation) {
    const auto blocks = std::int64_t(core::blocks_for(data.size(), SECTOR));
    for (std::int64_t i = 0; i < blocks; ++i) {
        core::checkpoint(relocation.cancel);
        if (std::size_t(i) % relocation.progress_interval == 0)
            core::report(relocation.progress, std::string(relocation.progress_message),
                         double(i) * 100.0 / double(blocks));
        core::Bytes sector(SECTOR, 0);
        const std::size_t from = std::size_t(i) * SECTOR;
        // 4097 bytes make 3 blocks, and the last copies 4097 - 4096 = 1 byte; the other 2047 stay
        // zero.
        const std::size_t count = std::min(SECTOR, data.size() - from);
        std::copy_n(data.begin() + std::ptrdiff_t(from), count, sector.begin());
        store.write(relocation.lba + i, sector);
    }
    // Only data.size() bytes are read back, so the padding is not compared.
    const core::Bytes written = store.read(relocation.lba, std::int64_t(data.size()));
    if (!std::equal(written.begin(), written.end(), data.begin(), data.end()))
        throw core::Failure(std::string(relocation.readback_failed));
}

void repoint_record(SectorStore& store, RecordPlace place, std::uint32_t extent, std::uint32_t size) {
    // Read afresh, so that two records in one sector both keep their updates.
    core::Bytes sector = store.read(place.lba, std::int64_t(SECTOR));
    core::write_both32(sector, place.offset + RECORD_EXTENT, extent);
    core::write_both32(sector, place.offset + RECORD_SIZE, size);
    store.write(place.lba, sector);
}

}  // namespace iso9660
