// Random access by LBA to the data track of the supported CDI image, and the
// ISO 9660 (ECMA-119) file system on it. The container's own descriptors are
// never parsed: the track lies at fixed offsets, which hold once the whole
// file has been identified by size and digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cd_sector/sector_codec.hpp"
#include "core/bytes.hpp"
#include "iso9660/layout.hpp"
#include "iso9660/relocate.hpp"
#include "iso9660/walk.hpp"
#include "platform/file.hpp"

namespace cdi_image {

// Size in bytes of the supported CDI image; with its digest it vouches for the layout below.
inline constexpr std::uint64_t SOURCE_SIZE = 802'788'780;
// LBA of the data track's first sector; ISO 9660 extents on the track are absolute.
inline constexpr std::int64_t BASE = 45'000;
// Byte offset in the image file of the stored sector for LBA BASE.
inline constexpr std::uint64_t DATA_OFFSET = 79'730'400;
inline constexpr std::size_t SECTOR = cd_sector::SECTOR_BYTES;
inline constexpr std::int64_t SECTORS = 309'528;
// One past the last LBA of the data track.
inline constexpr std::int64_t END = BASE + SECTORS;
// The loader size word in IP.BIN, counted in user bytes from the start of the track.
inline constexpr std::uint32_t LOADER_SIZE_OFFSET = 25'500;
inline constexpr std::int64_t LOADER_LBA = BASE + LOADER_SIZE_OFFSET / cd_sector::USER_BYTES;
inline constexpr std::size_t LOADER_AT = LOADER_SIZE_OFFSET % cd_sector::USER_BYTES;
// The primary volume descriptor, after the system area that holds IP.BIN.
inline constexpr std::int64_t PVD_LBA = BASE + iso9660::DESCRIPTOR_LBA;
static_assert(cd_sector::USER_BYTES == iso9660::SECTOR);

// Where a root file's data and its directory record lie.
struct RootRecord {
    std::uint32_t extent_lba = 0;
    std::uint32_t data_length = 0;
    std::uint32_t record_lba = 0;     // the directory sector that holds the record
    std::uint32_t record_offset = 0;  // the record's offset within that sector's user data
    bool operator==(const RootRecord&) const = default;
};

// A half-open LBA range [lo, hi) of a file (its name) or a directory ("directory").
struct Extent {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::string name;
    bool operator==(const Extent&) const = default;
};

struct Directory {
    // Root files only, keyed by identifier without its version suffix.
    std::map<std::string, RootRecord> records;
    // Every directory walked and every file met, depth-first in record order.
    std::vector<Extent> extents;
};

// The data track of an open image file. Keeps no state besides the file; the
// caller opens and closes it and chooses its mode. A failure of the file itself
// is worded by platform::File and names it.
class Disc final : public iso9660::SectorStore {
public:
    explicit Disc(platform::File& file) : file_(file) {}

    // The 2,336 stored bytes of one sector, which must be a Form 1 sector.
    core::Bytes raw(std::int64_t lba);
    // `size` user bytes from the first user byte of `lba` on.
    core::Bytes read(std::int64_t lba, std::int64_t size) override;
    // Replaces the user data of one sector, regenerating its EDC and ECC, and reads it back.
    void write(std::int64_t lba, core::ByteView data) override;
    Directory directory();

private:
    platform::File& file_;
};

// The bytes of 1ST_READ.BIN in the root of the CDI image at `image`.
core::Bytes executable(const std::filesystem::path& image);
// The same in an image file already open for reading.
core::Bytes executable(platform::File& image);

// The root record of `name`; fails naming the file when the root lacks it.
const RootRecord& root_record(const Directory& directory, const std::string& name);

}  // namespace cdi_image
