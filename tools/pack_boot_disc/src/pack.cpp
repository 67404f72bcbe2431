#include "pack_boot_disc/pack_boot_disc.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/bytes.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/package.hpp"
#include "patch_transport/patch_transport.hpp"

namespace pack_boot_disc {
namespace {

using core::Bytes;
using core::ByteView;

// Primary volume descriptor (ECMA-119 8.4): type 1, "CD001", version 1, 16 sectors into the track.
constexpr std::uint32_t PVD_LBA = TRACK_BASE + 16;
constexpr std::array<std::uint8_t, 7> PVD_SIGNATURE{0x01, 'C', 'D', '0', '0', '1', 0x01};
constexpr std::size_t PVD_ROOT_LBA = 158;   // root directory record's extent, little-endian copy
constexpr std::size_t PVD_ROOT_SIZE = 166;  // root directory record's data length, little-endian copy

// Directory record fields (ECMA-119 9.1); both-endian fields hold the little-endian copy first.
constexpr std::size_t RECORD_LBA_LE = 2;
constexpr std::size_t RECORD_LBA_BE = 6;
constexpr std::size_t RECORD_SIZE_LE = 10;
constexpr std::size_t RECORD_SIZE_BE = 14;
constexpr std::size_t RECORD_FLAGS = 25;
constexpr std::size_t RECORD_NAME_LENGTH = 32;
constexpr std::size_t RECORD_NAME = 33;
constexpr std::size_t RECORD_MIN_LENGTH = RECORD_NAME + 1;  // a record holds at least one name byte
constexpr std::uint8_t FLAG_DIRECTORY = 0x02;
constexpr std::uint8_t NAME_SELF = 0x00;    // the "." entry
constexpr std::uint8_t NAME_PARENT = 0x01;  // the ".." entry

constexpr std::uint64_t MAX_DIRECTORY_SIZE = 1'048'576;
// Every directory on the walk's path stays in memory, so the nesting is bounded;
// ISO 9660 itself allows only eight levels.
constexpr std::size_t MAX_DIRECTORY_DEPTH = 64;
constexpr std::string_view EXECUTABLE_NAME = "1ST_READ.BIN";
constexpr std::uint64_t NEW_POSITION = std::uint64_t(NEW_LBA - TRACK_BASE) * SECTOR;

std::uint64_t sectors_for(std::uint64_t size) {
    return core::blocks_for(size, SECTOR);
}

// What the walk keeps of the root's 1ST_READ.BIN record.
struct ExecutableRecord {
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
    std::uint32_t directory_lba = 0;
    std::uint64_t offset = 0;  // from the first byte of the directory's data
    Bytes bytes;
};

// The open track and the state of one pack call.
class Track {
public:
    Track(const std::filesystem::path& path, std::uint64_t reserved_blocks)
        : file_(path, core::File::Mode::read_write), reserved_end_(NEW_LBA + reserved_blocks) {}

    // The bounded read: `size` bytes from `lba`, all of which must lie in the file.
    Bytes read(std::int64_t lba, std::int64_t size) {
        if (lba < TRACK_BASE || size < 0) throw core::Failure("Invalid extent");
        const std::uint64_t position = std::uint64_t(lba - TRACK_BASE) * SECTOR;
        // Known before allocating, so a record's length cannot make us reserve memory for bytes that are not there.
        const std::uint64_t file_size = file_.size();
        if (position > file_size || std::uint64_t(size) > file_size - position) throw core::Failure("Truncated track");
        Bytes data(static_cast<std::size_t>(size));
        if (file_.read_at(position, data) != data.size()) throw core::Failure("Truncated track");
        return data;
    }

    void walk_root() {
        const Bytes descriptor = read(PVD_LBA, SECTOR);
        if (!std::equal(PVD_SIGNATURE.begin(), PVD_SIGNATURE.end(), descriptor.begin()))
            throw core::Failure("Not the supported ISO track");
        // The big-endian copies of the root's fields are not read.
        walk(core::read_le32(descriptor, PVD_ROOT_LBA), core::read_le32(descriptor, PVD_ROOT_SIZE), true, 1);
    }

    const std::optional<ExecutableRecord>& executable() const { return executable_; }
    bool reserved_extent_used() const { return reserved_extent_used_; }
    core::File& file() { return file_; }

private:
    // Every directory and file range is tested against the reserved extent as it
    // is met: the walk's failures keep their order, and the ranges need no list.
    void add_extent(std::uint64_t first, std::uint64_t end) {
        if (first < reserved_end_ && NEW_LBA < end) reserved_extent_used_ = true;
    }

    // Depth first in record order: a subdirectory is walked to its end before the
    // next record of its parent.
    void walk(std::uint32_t lba, std::uint32_t size, bool root, std::size_t depth) {
        if (!seen_.insert(lba).second) return;  // each directory is walked once; loops end here
        if (size > MAX_DIRECTORY_SIZE) throw core::Failure("Oversized directory");
        if (depth > MAX_DIRECTORY_DEPTH) throw core::Failure("Directory tree too deep");
        add_extent(lba, std::uint64_t(lba) + sectors_for(size));
        const Bytes data = read(lba, size);

        std::size_t i = 0;
        while (i < data.size()) {
            const std::size_t length = data[i];
            if (length == 0) {  // the rest of this sector is empty
                i = (i / SECTOR + 1) * SECTOR;
                continue;
            }
            if (length < RECORD_MIN_LENGTH || i % SECTOR + length > SECTOR || length > data.size() - i)
                throw core::Failure("Invalid directory record");
            const ByteView record = ByteView(data).subspan(i, length);
            const std::size_t name_length = std::min<std::size_t>(record[RECORD_NAME_LENGTH], length - RECORD_NAME);
            const std::string_view name(reinterpret_cast<const char*>(record.data()) + RECORD_NAME, name_length);
            const std::uint32_t extent = core::read_le32(record, RECORD_LBA_LE);
            const std::uint32_t extent_size = core::read_le32(record, RECORD_SIZE_LE);
            if (extent != core::read_be32(record, RECORD_LBA_BE) ||
                extent_size != core::read_be32(record, RECORD_SIZE_BE))
                throw core::Failure("Mismatched ISO fields");

            const bool self_or_parent =
                name.size() == 1 && (std::uint8_t(name[0]) == NAME_SELF || std::uint8_t(name[0]) == NAME_PARENT);
            if (self_or_parent) {
                // "." and ".." add nothing.
            } else if (record[RECORD_FLAGS] & FLAG_DIRECTORY) {
                walk(extent, extent_size, false, depth + 1);
            } else {
                add_extent(extent, std::uint64_t(extent) + sectors_for(extent_size));
                if (root && name.substr(0, name.find(';')) == EXECUTABLE_NAME) {
                    if (executable_) throw core::Failure("Duplicate executable");
                    executable_ = ExecutableRecord{extent, extent_size, lba, i, Bytes(record.begin(), record.end())};
                }
            }
            i += length;
        }
    }

    core::File file_;
    std::uint64_t reserved_end_;
    std::unordered_set<std::uint32_t> seen_;
    bool reserved_extent_used_ = false;
    std::optional<ExecutableRecord> executable_;
};

}  // namespace

core::Json pack(const std::filesystem::path& track, const std::filesystem::path& executable,
                const core::Json& manifest) {
    return pack_with_identity(patch_transport::SUPPORTED_SHA256, track, executable, manifest);
}

core::Json pack_with_identity(std::string_view supported_sha256, const std::filesystem::path& track_path,
                              const std::filesystem::path& executable_path, const core::Json& manifest) {
    const Bytes executable = core::read_file(executable_path);
    const std::string output_sha256 = core::text_member(manifest, "output_sha256");
    if (core::sha256_hex(executable) != output_sha256) throw core::Failure("Patched executable hash mismatch");
    // Directory records hold 32-bit lengths.
    if (executable.size() > std::numeric_limits<std::uint32_t>::max())
        throw core::Failure("Patched executable is too large for an ISO 9660 track");
    const std::uint64_t blocks = sectors_for(executable.size());

    Track track(track_path, blocks);
    track.walk_root();
    if (!track.executable()) throw core::Failure("Missing executable");
    const ExecutableRecord& old = *track.executable();
    if (core::sha256_hex(track.read(old.lba, old.size)) != supported_sha256)
        throw core::Failure("Unsupported or already patched disc");

    if (track.reserved_extent_used()) throw core::Failure("Reserved payload extent overlaps a disc file");
    const Bytes reserved = track.read(NEW_LBA, std::int64_t(blocks * SECTOR));
    if (std::any_of(reserved.begin(), reserved.end(), [](std::uint8_t byte) { return byte != 0; }))
        throw core::Failure("Reserved payload extent is not empty");

    // Only the extent and the data length change; every other byte of the record stays.
    Bytes record = old.bytes;
    core::write_both32(record, RECORD_LBA_LE, NEW_LBA);
    core::write_both32(record, RECORD_SIZE_LE, std::uint32_t(executable.size()));

    Bytes padded = executable;
    padded.resize(blocks * SECTOR, 0);
    track.file().write_at(NEW_POSITION, padded);
    track.file().flush();
    if (track.read(NEW_LBA, std::int64_t(executable.size())) != executable)
        throw core::Failure("Executable readback failed");

    const std::uint64_t record_position = std::uint64_t(old.directory_lba - TRACK_BASE) * SECTOR + old.offset;
    track.file().write_at(record_position, record);
    track.file().flush();
    const Bytes directory = track.read(old.directory_lba, std::int64_t(old.offset + record.size()));
    if (!std::equal(record.begin(), record.end(), directory.end() - std::ptrdiff_t(record.size())))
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

}  // namespace pack_boot_disc
