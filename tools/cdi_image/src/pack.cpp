/*
 * Moves the patched executable into the end of DUMMY.DAT and makes the disc refer to it there. All
 * checks come first: digests, free space, zero padding and the old loader size. Then the data is
 * written, followed by the loader size word and the two directory records, and at last every
 * touched sector is read again and checked. The Disc works on the one file opened here, which
 * stays open until that is done.
 */
#include "cdi_image/pack.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "cdi_image/disc.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "iso9660/layout.hpp"
#include "iso9660/relocate.hpp"
#include "platform/file.hpp"

namespace cdi_image {
namespace {

void repoint(Disc& disc, const RootRecord& record, std::uint32_t lba, std::uint32_t size) {
    iso9660::repoint_record(disc, {record.record_lba, record.record_offset}, lba, size);
}

}  // namespace

core::Json pack(const std::filesystem::path& image, core::ByteView data, const core::Manifest& manifest,
                std::string_view original_sha256, const core::CancelFlag* cancel, const core::Progress& progress,
                platform::Durability durability) {
    const std::string& output_sha256 = manifest.output_sha256();
    if (core::sha256_hex(data) != output_sha256) throw core::Failure("Patched executable hash mismatch.");

    platform::File file(image, platform::File::Mode::read_write);
    Disc disc(file);
    const Directory directory = disc.directory();
    // Both records are copies, so they keep the old location and size after the directory sectors
    // are rewritten.
    const RootRecord boot = root_record(directory, "1ST_READ.BIN");
    const RootRecord dummy = root_record(directory, "DUMMY.DAT");

    if (core::sha256_hex(disc.read(boot.extent_lba, boot.data_length)) != original_sha256)
        throw core::Failure("Unsupported CDI executable.");

    const auto blocks = std::int64_t(core::blocks_for(data.size(), cd_sector::USER_BYTES));
    // The division drops a partly filled last sector. With DUMMY.DAT at 45200 and 40,960 bytes
    // long (20 sectors), a payload of 5,000 bytes takes 3 sectors and starts at 45217. A payload
    // larger than the file gives an LBA before its extent, which is refused below.
    const std::int64_t new_lba = std::int64_t(dummy.extent_lba) + dummy.data_length / cd_sector::USER_BYTES - blocks;
    // The system area (IP.BIN) and the volume descriptor are no file's extent,
    // yet the executable must not land on them either.
    const bool overlaps = new_lba < std::int64_t(dummy.extent_lba) ||
                          (new_lba < PVD_LBA + 1 && BASE < new_lba + blocks) ||
                          std::any_of(directory.extents.begin(), directory.extents.end(), [&](const Extent& extent) {
                              // Both ranges are half-open, so a file that starts right where the
                              // payload ends does not overlap it.
                              return extent.name != "DUMMY.DAT" && std::int64_t(extent.lo) < new_lba + blocks &&
                                     new_lba < std::int64_t(extent.hi);
                          });
    if (overlaps) throw core::Failure("CDI payload overlaps a game asset.");

    for (std::int64_t i = 0; i < blocks; ++i) {
        // Cancelling in this loop leaves the image unchanged.
        core::checkpoint(cancel);
        const core::Bytes user = disc.read(new_lba + i, cd_sector::USER_BYTES);
        if (std::any_of(user.begin(), user.end(), [](std::uint8_t b) { return b != 0; }))
            throw core::Failure("CDI padding is not empty.");
    }

    // This copy is patched and written back after the payload. It cannot go stale in between,
    // since the overlap check keeps the payload out of the system area where this sector lies.
    core::Bytes loader = disc.read(LOADER_LBA, cd_sector::USER_BYTES);
    if (core::read_le32(loader, LOADER_AT) != boot.data_length) throw core::Failure("Unsupported CDI bootstrap size.");

    // From here on the image changes.
    iso9660::write_extent(disc, data,
                          {.lba = new_lba,
                           .readback_failed = "CDI executable readback failed.",
                           .cancel = cancel,
                           .progress = progress,
                           .progress_message = PROGRESS_WRITING,
                           .progress_interval = PROGRESS_INTERVAL});

    // The cast loses nothing: the payload fits in the whole sectors of DUMMY.DAT, whose length is
    // itself 32 bits.
    const auto size = std::uint32_t(data.size());
    core::write_le32(loader, LOADER_AT, size);
    disc.write(LOADER_LBA, loader);
    std::vector<std::int64_t> changed = {LOADER_LBA};
    repoint(disc, boot, std::uint32_t(new_lba), size);
    changed.push_back(boot.record_lba);
    // DUMMY.DAT keeps its start and now ends where the payload begins; in the example above it
    // shrinks to 17 sectors, 34,816 bytes.
    repoint(disc, dummy, dummy.extent_lba, std::uint32_t(new_lba - dummy.extent_lba) * cd_sector::USER_BYTES);
    // Both records may lie in the same directory sector, which is then merely verified twice.
    changed.push_back(dummy.record_lba);

    // Every written sector must be its own repaired form.
    auto verify = [&](std::int64_t lba) {
        core::checkpoint(cancel);
        const core::Bytes first = disc.raw(lba);
        const core::Bytes second = disc.raw(lba);
        // Comparing two separate reads catches wrong codes as well as a sector that does not read
        // the same twice.
        if (cd_sector::repair(first) != second) throw core::Failure("CDI error correction verification failed.");
    };
    for (std::int64_t i = 0; i < blocks; ++i) verify(new_lba + i);
    for (const std::int64_t lba : changed) verify(lba);
    // Once, after every sector: the image is on storage before anyone takes its digest.
    if (durability == platform::Durability::on_storage) file.flush();
    file.close();

    core::Json record;
    record["original_lba"] = boot.extent_lba;
    record["patched_lba"] = new_lba;
    record["bytes"] = data.size();
    record["output_sha256"] = output_sha256;
    record["format"] = "CDI";
    record["runtime_validation"] = "pending cold boot";
    return record;
}

}  // namespace cdi_image
