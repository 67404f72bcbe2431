/*
 * Turns LBAs of the data track into sectors of the image file and builds the ISO 9660 view on top.
 * raw() checks the range and the Form 1 layout; read() and write() go through it, so both inherit
 * these checks. directory() hands the Disc itself to the ISO walk, which calls back into a
 * Listing, and executable() looks up its file in that result.
 */
#include "cdi_image/disc.hpp"

#include <algorithm>

#include "core/failure.hpp"

namespace cdi_image {
namespace {

constexpr iso9660::Rules RULES = {
    .not_a_volume = "Missing CDI ISO volume.",
    .mismatched_fields = "Mismatched ISO fields.",
    .bad_directory_size = "Invalid directory size.",
    .bad_record = "Malformed ISO directory record.",
    .refuse_empty_directory = true,
    .refuse_long_name = true,
};

// Needs an LBA of at least BASE, because a negative difference would wrap when made unsigned;
// raw() checks this first. LBA 45020 lies 20 * 2,336 = 46,720 bytes past DATA_OFFSET.
std::uint64_t sector_offset(std::int64_t lba) {
    return DATA_OFFSET + std::uint64_t(lba - BASE) * SECTOR;
}

// Lists every extent the walk meets and keeps the root's file records.
class Listing final : public iso9660::Visitor {
public:
    void directory(std::uint32_t lba, std::uint32_t size) override {
        result.extents.push_back({lba, iso9660::extent_end(lba, size), "directory"});
    }

    void file(const iso9660::Record& record) override {
        const std::string name(record.name);
        result.extents.push_back({record.extent, iso9660::extent_end(record.extent, record.size), name});
        // Files below the root still count as occupied extents but get no record.
        if (!record.in_root) return;
        if (result.records.contains(name)) throw core::Failure("Duplicate ISO filename.");
        constexpr auto sector = std::uint32_t(cd_sector::USER_BYTES);
        // The walk's offset counts from the start of the directory, so it is split into sector and
        // remainder: 2,130 gives the second sector, offset 82.
        result.records[name] = {record.extent, record.size, record.directory + record.offset / sector,
                                record.offset % sector};
    }

    Directory result;
};

}  // namespace

core::Bytes Disc::raw(std::int64_t lba) {
    if (lba < BASE || lba >= END) throw core::Failure("CDI extent outside data track.");
    core::Bytes sector(SECTOR);
    if (file_.read_at(sector_offset(lba), sector) != SECTOR || !cd_sector::is_form1(sector))
        throw core::Failure("Invalid CDI data sector.");
    return sector;
}

core::Bytes Disc::read(std::int64_t lba, std::int64_t size) {
    if (size < 0) throw core::Failure("Invalid CDI extent size.");
    const auto sectors = std::int64_t(core::blocks_for(std::uint64_t(size), cd_sector::USER_BYTES));
    // Subtracting from END avoids overflow in lba + sectors. A read of 2,049 bytes needs two
    // sectors and so fails at the last LBA, 354,527, while an empty read at END passes.
    if (lba > END - sectors) throw core::Failure("Invalid CDI extent size.");
    core::Bytes data;
    data.reserve(std::size_t(sectors) * cd_sector::USER_BYTES);
    for (std::int64_t i = 0; i < sectors; ++i) {
        const core::Bytes sector = raw(lba + i);
        data.insert(data.end(), sector.begin() + cd_sector::USER_OFFSET,
                    sector.begin() + cd_sector::USER_OFFSET + cd_sector::USER_BYTES);
    }
    data.resize(std::size_t(size));
    return data;
}

void Disc::write(std::int64_t lba, core::ByteView data) {
    if (data.size() != cd_sector::USER_BYTES) throw core::Failure("Expected one complete ISO sector.");
    // Reading first refuses a bad LBA or sector before anything is written, and supplies the
    // subheader to keep.
    core::Bytes sector = raw(lba);
    std::copy(data.begin(), data.end(), sector.begin() + cd_sector::USER_OFFSET);
    const core::Bytes repaired = cd_sector::repair(sector);
    file_.write_at(sector_offset(lba), repaired);
    if (raw(lba) != repaired) throw core::Failure("CDI sector readback failed.");
}

Directory Disc::directory() {
    Listing listing;
    iso9660::walk(*this, BASE, RULES, listing);
    // A member of a local is not moved implicitly, so without std::move the map and vector would
    // be copied.
    return std::move(listing.result);
}

const RootRecord& root_record(const Directory& directory, const std::string& name) {
    const auto found = directory.records.find(name);
    if (found == directory.records.end())
        throw core::Failure("The CDI image has no " + name + " in its root directory.");
    // The reference points into `directory`, which must outlive it.
    return found->second;
}

core::Bytes executable(const std::filesystem::path& image) {
    platform::File file(image, platform::File::Mode::read);
    return executable(file);
}

core::Bytes executable(platform::File& image) {
    Disc disc(image);
    const Directory directory = disc.directory();
    const RootRecord& boot = root_record(directory, "1ST_READ.BIN");
    return disc.read(boot.extent_lba, boot.data_length);
}

}  // namespace cdi_image
