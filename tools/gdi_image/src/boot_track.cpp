#include "gdi_image/boot_track.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "iso9660/layout.hpp"
#include "iso9660/relocate.hpp"
#include "iso9660/walk.hpp"
#include "platform/file.hpp"

namespace gdi_image {
namespace {

using core::Bytes;

static_assert(SECTOR == iso9660::SECTOR);

// The track tool's wording. The big-endian copies of the volume descriptor's
// root fields are not read; an empty directory is walked as empty.
constexpr iso9660::Rules RULES = {
    .not_a_volume = "Not the supported ISO track",
    .mismatched_fields = "Mismatched ISO fields",
    .bad_directory_size = "Oversized directory",
    .bad_record = "Invalid directory record",
    .too_deep = "Directory tree too deep",
    .check_root_copies = false,
    .refuse_empty_directory = false,
    .refuse_long_name = false,
    // No real disc nests this deep; ISO 9660 itself allows only eight levels.
    .max_depth = 64,
};

constexpr std::string_view EXECUTABLE_NAME = "1ST_READ.BIN";

// What the walk keeps of the root's 1ST_READ.BIN record.
struct ExecutableRecord {
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
    std::uint32_t directory_lba = 0;
    std::uint64_t offset = 0;  // from the first byte of the directory's data
    Bytes bytes;
};

// The open track file, read only within its bounds.
class Track final : public iso9660::SectorStore {
public:
    explicit Track(const std::filesystem::path& path) : file_(path, platform::File::Mode::read_write) {}

    // `size` bytes from `lba`, all of which must lie in the file; nothing at all
    // is a read of no bytes, wherever it stands.
    Bytes read(std::int64_t lba, std::int64_t size) override {
        if (lba < TRACK_BASE || size < 0) throw core::Failure("Invalid extent");
        if (size == 0) return {};
        const std::uint64_t position = std::uint64_t(lba - TRACK_BASE) * SECTOR;
        // Known before allocating, so a record's length cannot make us reserve memory for bytes that are not there.
        const std::uint64_t file_size = file_.size();
        if (position > file_size || std::uint64_t(size) > file_size - position) throw core::Failure("Truncated track");
        Bytes data(static_cast<std::size_t>(size));
        if (file_.read_at(position, data) != data.size()) throw core::Failure("Truncated track");
        return data;
    }

    void write(std::int64_t lba, core::ByteView user) override {
        file_.write_at(std::uint64_t(lba - TRACK_BASE) * SECTOR, user);
    }

    platform::File& file() { return file_; }

private:
    platform::File file_;
};

// Every directory and file range is tested against the reserved extent as the
// walk meets it, so the walk's failures keep their order and the ranges need no list.
class Survey final : public iso9660::Visitor {
public:
    explicit Survey(std::uint64_t reserved_blocks) : reserved_end_(NEW_LBA + reserved_blocks) {}

    void directory(std::uint32_t lba, std::uint32_t size) override { note(lba, size); }

    void file(const iso9660::Record& record) override {
        note(record.extent, record.size);
        if (!record.in_root || record.name != EXECUTABLE_NAME) return;
        if (executable) throw core::Failure("Duplicate executable");
        executable = ExecutableRecord{record.extent, record.size, record.directory, record.offset,
                                      Bytes(record.bytes.begin(), record.bytes.end())};
    }

    std::optional<ExecutableRecord> executable;
    bool reserved_extent_used = false;

private:
    void note(std::uint32_t lba, std::uint32_t size) {
        if (lba < reserved_end_ && NEW_LBA < iso9660::extent_end(lba, size)) reserved_extent_used = true;
    }

    std::uint64_t reserved_end_;
};

}  // namespace

core::Json pack(const std::filesystem::path& track_path, core::ByteView executable, const core::Manifest& manifest,
                std::string_view supported_sha256, platform::Durability durability) {
    const std::string& output_sha256 = manifest.output_sha256();
    if (core::sha256_hex(executable) != output_sha256) throw core::Failure("Patched executable hash mismatch");
    // Directory records hold 32-bit lengths.
    if (executable.size() > std::numeric_limits<std::uint32_t>::max())
        throw core::Failure("Patched executable is too large for an ISO 9660 track");
    const std::uint64_t blocks = core::blocks_for(executable.size(), SECTOR);

    Track track(track_path);
    Survey survey(blocks);
    iso9660::walk(track, TRACK_BASE, RULES, survey);
    if (!survey.executable) throw core::Failure("Missing executable");
    const ExecutableRecord& old = *survey.executable;
    if (core::sha256_hex(track.read(old.lba, old.size)) != supported_sha256)
        throw core::Failure("Unsupported or already patched disc");

    if (survey.reserved_extent_used) throw core::Failure("Reserved payload extent overlaps a disc file");
    const Bytes reserved = track.read(NEW_LBA, std::int64_t(blocks * SECTOR));
    if (std::any_of(reserved.begin(), reserved.end(), [](std::uint8_t byte) { return byte != 0; }))
        throw core::Failure("Reserved payload extent is not empty");

    iso9660::write_extent(track, executable, {.lba = NEW_LBA, .readback_failed = "Executable readback failed"});
    if (durability == platform::Durability::on_storage) track.file().flush();

    // Only the extent and the data length change; every other byte of the record stays.
    const iso9660::RecordPlace place = {old.directory_lba + std::int64_t(old.offset / SECTOR), old.offset % SECTOR};
    iso9660::repoint_record(track, place, NEW_LBA, std::uint32_t(executable.size()));
    if (durability == platform::Durability::on_storage) track.file().flush();
    Bytes record = old.bytes;
    core::write_both32(record, iso9660::RECORD_EXTENT, NEW_LBA);
    core::write_both32(record, iso9660::RECORD_SIZE, std::uint32_t(executable.size()));
    const Bytes sector = track.read(place.lba, std::int64_t(SECTOR));
    if (!std::equal(record.begin(), record.end(), sector.begin() + std::ptrdiff_t(place.offset)))
        throw core::Failure("Directory readback failed");
    track.file().close();

    core::Json result;
    result["original_lba"] = old.lba;
    result["patched_lba"] = NEW_LBA;
    result["bytes"] = executable.size();
    result["directory_lba"] = old.directory_lba;
    result["directory_offset"] = old.offset;
    result["output_sha256"] = output_sha256;
    result["runtime_validation"] = "pending cold boot";
    return result;
}

}  // namespace gdi_image
